#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in for the video site in the
# background (throttled, so that download progress can be watched) and starts Tandrel
# on it. The stand-in stops when Tandrel exits.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing "${BASE_PACKAGES[@]}"
build

RATE=${TANDREL_STREAM_RATE:-2000000}
say "Starting tandrel-localsite on a free loopback port (streams at $RATE bytes/s)"
start_localsite "$BUILD_DIR/localsite/tandrel-localsite" --stream-rate "$RATE" \
    2> >(sed 's/^/[localsite] /' >&2)
say "Starting Tandrel with http_proxy=$SITE_PROXY"
http_proxy="$SITE_PROXY" "$BUILD_DIR/app/tandrel" "$@"
