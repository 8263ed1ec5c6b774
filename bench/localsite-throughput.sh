#!/usr/bin/env bash
# How fast tandrel-localsite serves a media stream: a 1 GiB stream to curl over loopback,
# through the proxy as the program reaches it. Prints curl's download speed and the
# server's peak resident memory. Builds nothing.
#
#   bash bench/localsite-throughput.sh BUILD_DIR [BYTES]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tools/setup.sh"

BUILD_DIR=${1:?usage: $0 BUILD_DIR [BYTES]}
BYTES=${2:-1073741824}
SERVER="$BUILD_DIR/localsite/tandrel-localsite"
[ -x "$SERVER" ] || { echo "no $SERVER: build the target tandrel-localsite first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing: apt-get install curl" >&2; exit 1; }

start_localsite "$SERVER" --quiet >/dev/null

# Any video will do: the size comes from "bytes=N" on the stream address.
ID=$(curl -s -x "$SITE_PROXY" 'http://gdata.youtube.com/feeds/api/videos?q=music&max-results=1' \
    | grep -o 'feeds/api/videos/[A-Za-z0-9_-]\{11\}</id>' | head -1 | cut -d/ -f4 | cut -c1-11)
[ -n "$ID" ] || { echo "no video in the feed" >&2; exit 1; }
URL="http://media.localsite.test/videoplayback?id=$ID&itag=18&bytes=$BYTES"

rss_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$SITE_PID/status"; }
BEFORE=$(rss_kib)
read -r SPEED SIZE < <(curl -s -x "$SITE_PROXY" -o /dev/null -w '%{speed_download} %{size_download}\n' "$URL")
AFTER=$(rss_kib)

[ "$SIZE" = "$BYTES" ] || { echo "curl received $SIZE bytes instead of $BYTES" >&2; exit 1; }
awk -v speed="$SPEED" -v size="$SIZE" -v before="$BEFORE" -v after="$AFTER" 'BEGIN {
    printf "stream of %d bytes: %.0f bytes/s (%.2f GB/s)\n", size, speed, speed / 1e9
    printf "tandrel-localsite peak RSS: %.1f MiB before, %.1f MiB after the transfer\n",
           before / 1024, after / 1024
}'
