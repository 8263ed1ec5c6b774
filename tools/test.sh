#!/usr/bin/env bash
# Installs what is missing, checks that the sources are formatted, builds, and runs the
# whole test suite under ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

# The project's own C++ sources: what git tracks or would track (build trees are ignored).
own_sources() {
    if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$ROOT" ls-files -z --cached --others --exclude-standard --deduplicate \
            -- '*.h' '*.cpp'
    else
        (cd "$ROOT" && find . -path './build*' -prune -o \( -name '*.h' -o -name '*.cpp' \) \
            -type f -print0)
    fi
}

check_format() {
    say "Checking that the sources are formatted (.clang-format)"
    local files=() file report
    while IFS= read -r -d '' file; do
        [ -f "$ROOT/$file" ] && files+=("$file")
    done < <(own_sources)
    if ! report=$(cd "$ROOT" && clang-format --dry-run --Werror "${files[@]}" 2>&1); then
        printf '%s\n' "$report" | head -n 40 >&2
        local unformatted
        unformatted=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' \
            | sort -u | paste -sd ' ')
        echo >&2
        echo "Not formatted: $unformatted" >&2
        echo "Format them from the repository's root, then run this again:" >&2
        echo "    clang-format -i $unformatted" >&2
        exit 1
    fi
}

check_layers() {
    say "Checking that each folder includes only what its library may use"
    bash "$ROOT/tools/check-layers.sh"
}

# The install rule puts the executable, the desktop entry and the icon under a prefix.
check_install() {
    say "Checking the install rule"
    local prefix
    prefix=$(mktemp -d)
    cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null
    local file
    for file in bin/tandrel share/applications/tandrel.desktop \
                share/icons/hicolor/256x256/apps/tandrel.png; do
        [ -f "$prefix/$file" ] || { echo "cmake --install did not install $file" >&2; exit 1; }
    done
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$prefix/share/applications/tandrel.desktop"
    fi
    rm -rf "$prefix"
}

install_missing "${BASE_PACKAGES[@]}" clang libclang-rt-14-dev clang-format
check_format
check_layers
build
check_install
say "Running the test suite"
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
