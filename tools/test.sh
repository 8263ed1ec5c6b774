#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing "${BASE_PACKAGES[@]}" clang libclang-rt-14-dev
build
say "Running the test suite"
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
