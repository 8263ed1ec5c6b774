#!/usr/bin/env bash
# Builds the program and its whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in a tree of its own (build-sanitize/) and runs the suite
# there; the time-bound fuzzing (label "fuzz") runs in the ordinary suite only. Any
# sanitizer report ends its test with a failure. Leaks are not checked: the program keeps
# some objects until it exits on purpose (the fuzz targets check leaks where it does not).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing "${BASE_PACKAGES[@]}"
BUILD_DIR=${TANDREL_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}
build -DTANDREL_SANITIZE=ON

say "Running the test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 1800 -LE fuzz "$@"
