#!/usr/bin/env bash
# Builds the tests that run the program's threads with ThreadSanitizer in a tree of its own
# (build-tsan/), and only those, and runs them there; any report ends its test with a failure.
# Debian's Qt is not built for the sanitizer: what Qt's library hands between threads is marked
# by tools/tsanhandover.cpp, what Qt, glib and libproxy read and write themselves is not watched
# (ignore_noninstrumented_modules), and tools/tsan.supp names what is left inside them alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing "${BASE_PACKAGES[@]}"
BUILD_DIR=${TANDREL_TSAN_BUILD_DIR:-$ROOT/build-tsan}
tests=(tst_settingsstore tst_workerthreads tst_videocache tst_conversion tst_temporaryfile
       tst_downloaditem tst_downloadmanager)
BUILD_TARGETS=("${tests[@]}")
build -DTANDREL_TSAN=ON

say "Running ${tests[*]} under ThreadSanitizer"
# The tests start children of themselves, and ffmpeg, from threaded processes.
export TSAN_OPTIONS="suppressions=$ROOT/tools/tsan.supp ignore_noninstrumented_modules=1 halt_on_error=1 die_after_fork=0 second_deadlock_stack=1"
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 1800 \
    -R "^($(IFS='|'; echo "${tests[*]}"))\$" "$@"
