#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs the Debian packages that are missing, then
# configures and builds the project. Safe to run again: it only does what is needed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${TANDREL_BUILD_DIR:-$ROOT/build}

say() { printf '\n==> %s\n' "$*"; }

install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        say "All needed Debian packages are installed"
        return
    fi
    say "Installing missing Debian packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building and running needs; the tests also need ffprobe (in ffmpeg).
BASE_PACKAGES=(cmake g++ make qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev qt6-qpa-plugins
               ffmpeg ca-certificates)

build() {
    say "Configuring in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${TANDREL_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    say "Building with $(nproc) jobs"
    cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}
