#!/usr/bin/env bash
# Writes the seed corpora afresh from localsite's own answers.
#   make-seeds.sh <build dir with localsite/tandrel-localsite>
# The inputs that fuzzing found and that were merged in by hand are kept (names not
# starting with "seed-"); only the seeds are rewritten.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LOCALSITE=$1/localsite/tandrel-localsite
CORPUS=$HERE/corpus
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

"$LOCALSITE" --port 0 --port-file "$work/port" --quiet \
    --fault "/faulty/redirect=redirects:1" \
    --fault "/faulty/relative=redirects:1,relative" \
    --fault "/faulty/error=status:500,body:<html><body>Internal error</body></html>" &
pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
PROXY=http://127.0.0.1:$(cat "$work/port")

fetch() { curl -s -x "$PROXY" "$@"; }

for t in feedreader chartpage videoinfo suggestions downloadreply; do
    mkdir -p "$CORPUS/$t"
    rm -f "$CORPUS/$t"/seed-*
done

feed=http://gdata.youtube.com/feeds/api/videos
fetch "$feed?max-results=3&start-index=1&q=music" >"$CORPUS/feedreader/seed-search"
fetch "$feed?max-results=1&start-index=7&q=music" >"$CORPUS/feedreader/seed-search-one"
fetch "$feed?max-results=5&start-index=1&q=nosuchwordanywhere" >"$CORPUS/feedreader/seed-search-none"
ids=$(fetch "$feed?max-results=4&start-index=1&q=music" | grep -o '<id>http://gdata.youtube.com/feeds/api/videos/[^<]*' | sed 's|.*/||')
first=$(echo "$ids" | head -n 1)
fetch "$feed/$first" >"$CORPUS/feedreader/seed-entry"
fetch "$feed/NoSuchVideo" >"$CORPUS/feedreader/seed-entry-missing"

date=$(date -d yesterday +%Y%m%d)
fetch "http://www.youtube.com/charts/videos_views/music?d=$date&p=1" >"$CORPUS/chartpage/seed-page1"
fetch "http://www.youtube.com/charts/videos_views/music?d=$date&p=2" >"$CORPUS/chartpage/seed-page2"
fetch "http://www.youtube.com/charts/videos_views/music?d=$date&p=3" >"$CORPUS/chartpage/seed-page3"

n=0
for id in $ids NoSuchVideo; do
    for suffix in "&el=embedded" "&el=detailpage" ""; do
        n=$((n + 1))
        fetch "http://www.youtube.com/get_video_info?video_id=$id$suffix&ps=default&eurl=&gl=US&hl=en" \
            >"$CORPUS/videoinfo/seed-$n"
    done
done

suggest="http://suggestqueries.google.com/complete/search?ds=yt&output=toolbar&hl=en-US"
fetch "$suggest&q=m" >"$CORPUS/suggestions/seed-m"
fetch "$suggest&q=tessa%20r" >"$CORPUS/suggestions/seed-words"
fetch "$suggest&q=nosuchwordanywhere" >"$CORPUS/suggestions/seed-none"

# Raw HTTP answers of the media host, headers and body as they travel.
stream="http://media.localsite.test/videoplayback?id=$first&itag=18&bytes=600"
raw() { fetch -i --raw "$@"; }
raw "$stream" >"$CORPUS/downloadreply/seed-whole"
raw -H "Range: bytes=100-" "$stream" >"$CORPUS/downloadreply/seed-range"
raw "http://media.localsite.test/faulty/redirect?x=1" >"$CORPUS/downloadreply/seed-redirect"
raw "http://media.localsite.test/faulty/relative?x=1" >"$CORPUS/downloadreply/seed-redirect-relative"
printf 'HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */600\r\nContent-Length: 0\r\n\r\n' \
    >"$CORPUS/downloadreply/seed-416"
raw "http://media.localsite.test/faulty/error" >"$CORPUS/downloadreply/seed-500"
raw "http://media.localsite.test/videoplayback?id=NoSuchVideo&itag=18" >"$CORPUS/downloadreply/seed-404"
printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nRIFF!\r\n3\r\nabc\r\n0\r\n\r\n' \
    >"$CORPUS/downloadreply/seed-chunked"
printf 'HTTP/1.0 200 OK\r\n\r\nbody without a length, ended by the close' \
    >"$CORPUS/downloadreply/seed-no-length"

du -sh "$CORPUS"/*
