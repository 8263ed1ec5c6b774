#!/usr/bin/env bash
# Installs what is missing, builds the program and the stand-in for the video site, starts
# the stand-in in the background (throttled, so that download progress can be watched) and
# starts Tandrel on it. The stand-in's request log goes to a file, so that the terminal shows
# Tandrel's own lines; the stand-in stops when Tandrel exits.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing "${BASE_PACKAGES[@]}"
BUILD_TARGETS=(tandrel tandrel-localsite)
build

RATE=${TANDREL_STREAM_RATE:-2000000}
SITE_LOG=$BUILD_DIR/tandrel-localsite.log
say "Starting tandrel-localsite on a free loopback port (streams at $RATE bytes/s);" \
    "its request log: $SITE_LOG"
start_localsite "$BUILD_DIR/localsite/tandrel-localsite" --stream-rate "$RATE"
say "Starting Tandrel with http_proxy=$SITE_PROXY"
http_proxy="$SITE_PROXY" "$BUILD_DIR/app/tandrel" "$@"
