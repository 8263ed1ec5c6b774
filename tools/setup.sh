#!/usr/bin/env bash
# Shared by run.sh, test.sh and bench/localsite-throughput.sh: installs the Debian packages
# that are missing, configures and builds the project, and starts the stand-in for the site.
# Safe to run again: it only does what is needed.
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

# Builds the targets that BUILD_TARGETS names, or all of them when it names none.
BUILD_TARGETS=()

build() {
    say "Configuring in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${TANDREL_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    if [ ${#BUILD_TARGETS[@]} -eq 0 ]; then
        say "Building with $(nproc) jobs"
        cmake --build "$BUILD_DIR" --parallel "$(nproc)"
    else
        say "Building ${BUILD_TARGETS[*]} with $(nproc) jobs"
        cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${BUILD_TARGETS[@]}"
    fi
}

# Starts tandrel-localsite (the program $1, the options after it) in the background on a free
# loopback port and waits until it has written its port: SITE_PID is the process, SITE_PROXY
# the address to give http_proxy. With SITE_LOG set, what it prints goes to that file. It is
# stopped when the script exits.
start_localsite() {
    local program=$1
    shift
    SITE_PORT_FILE=$(mktemp)
    if [ -n "${SITE_LOG:-}" ]; then
        "$program" --port 0 --port-file "$SITE_PORT_FILE" "$@" >"$SITE_LOG" 2>&1 &
    else
        "$program" --port 0 --port-file "$SITE_PORT_FILE" "$@" &
    fi
    SITE_PID=$!
    trap 'kill "$SITE_PID" 2>/dev/null || true; wait "$SITE_PID" 2>/dev/null || true; rm -f "$SITE_PORT_FILE"' EXIT
    local _
    for _ in $(seq 1 100); do
        [ -s "$SITE_PORT_FILE" ] && break
        if ! kill -0 "$SITE_PID" 2>/dev/null; then
            echo "tandrel-localsite did not start${SITE_LOG:+; its output is in $SITE_LOG}" >&2
            exit 1
        fi
        sleep 0.1
    done
    SITE_PROXY="http://127.0.0.1:$(cat "$SITE_PORT_FILE")"
}
