#!/usr/bin/env bash
# Fails when a folder of the program includes a header of a folder that its library may not
# use, and names the line. The link lines already forbid the calls; this catches an include
# of a header alone, which the linker never sees.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What each folder's library may use besides itself (the README's table).
declare -A MAY_USE=(
    [core]=""
    [net]=""
    [site]="core net"
    [downloads]="site core net"
    [widgets]="site core"
    [app]="downloads widgets site core net"
    [localsite]=""
)
# Single headers a folder may use without its library: the host names the program and its
# stand-in must agree on.
declare -A MAY_INCLUDE=(
    [localsite]="site/sitehosts.h"
)
FOLDERS=" ${!MAY_USE[*]} "

status=0
for folder in "${!MAY_USE[@]}"; do
    allowed=" $folder ${MAY_USE[$folder]} "
    headers=" ${MAY_INCLUDE[$folder]:-} "
    while IFS=: read -r file line text; do
        header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^">]*\)[">].*/\1/p' <<<"$text")
        target=${header%%/*}
        [ "$target" != "$header" ] || continue
        [[ $FOLDERS == *" $target "* ]] || continue
        [[ $allowed == *" $target "* || $headers == *" $header "* ]] && continue
        uses="${MAY_USE[$folder]} ${MAY_INCLUDE[$folder]:-}"
        uses=$(xargs <<<"$uses")
        echo "$file:$line: $folder/ may not include $header (it may use: ${uses:-Qt only})" >&2
        status=1
    done < <(cd "$ROOT" && grep -nH '^[[:space:]]*#[[:space:]]*include' -- "$folder"/*.h "$folder"/*.cpp 2>/dev/null || true)
done
exit $status
