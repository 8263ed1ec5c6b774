#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in for the video site in the
# background (throttled, so that download progress can be watched) and starts Tandrel
# on it. The stand-in stops when Tandrel exits.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

install_missing "${BASE_PACKAGES[@]}"
build

RATE=${TANDREL_STREAM_RATE:-2000000}
PORT_FILE=$(mktemp)
say "Starting tandrel-localsite on a free loopback port (streams at $RATE bytes/s)"
"$BUILD_DIR/localsite/tandrel-localsite" --port 0 --stream-rate "$RATE" --port-file "$PORT_FILE" \
    2> >(sed 's/^/[localsite] /' >&2) &
SITE_PID=$!
trap 'kill "$SITE_PID" 2>/dev/null || true; wait "$SITE_PID" 2>/dev/null || true; rm -f "$PORT_FILE"' EXIT

for _ in $(seq 1 100); do
    [ -s "$PORT_FILE" ] && break
    kill -0 "$SITE_PID" 2>/dev/null || { echo "tandrel-localsite did not start" >&2; exit 1; }
    sleep 0.1
done
PORT=$(cat "$PORT_FILE")
say "Starting Tandrel with http_proxy=http://127.0.0.1:$PORT"
http_proxy="http://127.0.0.1:$PORT" "$BUILD_DIR/app/tandrel" "$@"
