#!/bin/sh
# Fuzzes Pictorel's readers and file formats with libFuzzer: builds every
# target of fuzz/ with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/, then runs each for SECONDS seconds (default 60), up to
# FUZZ_JOBS (default 4) at a time, starting from the seeds in fuzz/corpus.
#
#   scripts/fuzz.sh [SECONDS]        FUZZ_JOBS=N  FUZZ_TARGETS="jpeg bmp ..."
#
# New inputs that reach new code collect in build-fuzz/corpus/<target>/; an
# input that crashes, leaks or trips a sanitizer is saved in
# build-fuzz/crashes/<target>/ and the script exits 1. Copy such an input
# into fuzz/crashes/<target>/ with the fix: the test suite replays it.
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${FUZZ_JOBS:-4}
cxx=${FUZZ_CXX:-clang++-14}
cc=${FUZZ_CC:-clang-14}
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "fuzz.sh: $cxx not found (Debian: apt-get install clang-14 libclang-rt-14-dev)" >&2
    exit 1
fi
all=$(cd fuzz && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')
targets=${FUZZ_TARGETS:-$all}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DPICTOREL_FUZZ=ON \
    -DPICTOREL_BUILD_TESTS=OFF -DPICTOREL_BUILD_BENCHMARKS=OFF >/dev/null
programs=""
for t in $targets; do programs="$programs fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$jobs" --target $programs

mkdir -p build-fuzz/logs
for t in $targets; do
    mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t"
done
echo "fuzzing $(echo $targets | wc -w) targets for $seconds s each, $jobs at a time"
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$jobs" -I{} sh -c '
    build-fuzz/fuzz/fuzz_{} -max_total_time='"$seconds"' -rss_limit_mb=4096 -timeout=30 \
        -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/{}/ \
        build-fuzz/corpus/{} fuzz/corpus/{} > build-fuzz/logs/{}.log 2>&1 || true'

status=0
printf '%-18s %14s %10s %10s %8s  %s\n' target executions "exec/s" coverage features result
for t in $targets; do
    log=build-fuzz/logs/$t.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    found=$(ls "build-fuzz/crashes/$t" 2>/dev/null | wc -l)
    result=clean
    if [ "$found" -gt 0 ] || ! grep -q 'Done [0-9]* runs' "$log"; then
        result="FOUND $found (see $log)"
        status=1
    fi
    printf '%-18s %14s %10s %10s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $status
