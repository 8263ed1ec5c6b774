#!/usr/bin/env bash
# Builds the fuzz targets in a clang tree of their own and fuzzes each for a bounded time.
#   run-fuzzers.sh <source dir> <clang build dir> [target...]
# The test "fuzz" names the targets of tests/fuzz/CMakeLists.txt; without names, every
# fuzz_<target>.cpp is fuzzed.
# TANDREL_FUZZ_SECONDS: the time of all targets together (default 360, split evenly).
# Fails on any crash, hang, leak or sanitizer report; exits 77 (skipped) without clang.
# New inputs are kept in <clang build dir>/corpus-new/<target>; crashes in .../artifacts.
set -uo pipefail

SRC=$(cd "$1" && pwd)
BUILD=$2
shift 2
HERE="$SRC/tests/fuzz"
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
    # By hand without names: every target that has a source here.
    for source in "$HERE"/fuzz_*.cpp; do
        name=${source##*/fuzz_}
        TARGETS+=("${name%.cpp}")
    done
fi

say() { printf '\n==> %s\n' "$*"; }

CXX=${TANDREL_FUZZ_CXX:-clang++}
CC=${TANDREL_FUZZ_CC:-clang}
if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "SKIP: $CXX is not installed"
    exit 77
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
if ! "$CXX" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
    cat "$probe/log"
    echo "SKIP: $CXX cannot build libFuzzer targets (libclang-rt-14-dev missing?)"
    exit 77
fi

total=${TANDREL_FUZZ_SECONDS:-360}
seconds=$(( total / ${#TARGETS[@]} ))
[ "$seconds" -ge 1 ] || seconds=1
jobs=${TANDREL_FUZZ_BUILD_JOBS:-$(nproc)}

say "Configuring the clang tree in $BUILD"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTANDREL_FUZZ=ON >"$BUILD.configure.log" 2>&1 \
    || { cat "$BUILD.configure.log"; exit 1; }
say "Building the fuzz targets with $jobs jobs"
build_targets=()
for t in "${TARGETS[@]}"; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$BUILD" --parallel "$jobs" "${build_targets[@]}" || exit 1

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$HERE/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen

failed=()
for t in "${TARGETS[@]}"; do
    seeds="$HERE/corpus/$t"
    fresh="$BUILD/corpus-new/$t"
    artifacts="$BUILD/artifacts/$t"
    rm -rf "$fresh"
    mkdir -p "$fresh" "$artifacts" "$seeds"
    log="$BUILD/fuzz_$t.log"
    say "Fuzzing $t for ${seconds}s"
    (cd "$artifacts" && "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 \
        -rss_limit_mb=3072 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$fresh" "$seeds") >"$log" 2>&1
    rc=$?
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added)' "$log" \
        | sed "s/^/    $t: /"
    # A request beyond a target's own allocation limit fails by design (a damaged length).
    if [ $rc -ne 0 ] || grep -E '==[0-9]+==(ERROR|WARNING): (AddressSanitizer|LeakSanitizer)|runtime error:|==FUZZ CHECK FAILED==' "$log" \
        | grep -qv 'WARNING: AddressSanitizer failed to allocate'; then
        echo "FAILED: fuzz_$t (exit $rc); the end of its log:"
        tail -n 80 "$log"
        ls -l "$artifacts"
        failed+=("$t")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    say "Fuzz targets that failed: ${failed[*]}"
    exit 1
fi
say "All fuzz targets ran ${seconds}s each without a report"
