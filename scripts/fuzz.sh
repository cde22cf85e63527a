#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz (qm_core and fuzz/ only, no Qt)
# and runs each for a number of seconds on a copy of its seed corpus, printing each
# target's execution count. Crashing inputs are kept in build-fuzz/fuzz-run/<target>/.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-30}"

# clang and its fuzzer runtime (Debian 12: clang 14).
scripts/install-deps.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2

status=0
for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    target=${name#fuzz_}
    work=build-fuzz/fuzz-run/$target
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/crashes"
    if [ -d "fuzz/corpus/$target" ]; then
        cp -r "fuzz/corpus/$target/." "$work/corpus/"
    fi
    args=(-max_total_time="$secs" -timeout=10 -print_final_stats=1
          -artifact_prefix="$work/crashes/")
    if [ -f "fuzz/$target.dict" ]; then
        args+=(-dict="fuzz/$target.dict")
    fi
    result=ok
    start=$SECONDS
    "build-fuzz/fuzz/$name" "${args[@]}" "$work/corpus" >"$work/output.txt" 2>&1 || result=FAILED
    execs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$work/output.txt")
    rate=$(awk '/^stat::average_exec_per_sec/ {print $2}' "$work/output.txt")
    units=$(find "$work/corpus" -type f | wc -l)
    echo "$name: $result, ${execs:-?} executions in $((SECONDS - start)) s (${rate:-?}/s)," \
        "corpus $units inputs"
    if [ "$result" != ok ]; then
        status=1
        tail -n 40 "$work/output.txt"
    fi
done
exit $status
