#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz (qm_core and fuzz/ only, no Qt)
# and runs each in turn on a copy of its seed corpus (fuzz/corpus/<target>), printing
# each target's executions, time, rate and corpus. Crashing inputs are kept in
# build-fuzz/fuzz-run/<target>/crashes, the grown corpus in .../corpus.
# fuzz/<target>.dict is its dictionary; fuzz/<target>.options holds more libFuzzer
# flags for it, one a line (# starts a comment).
# Usage:
#   scripts/fuzz.sh [SECONDS] [TARGET...]      each target for SECONDS (default 30)
#   scripts/fuzz.sh --runs N [TARGET...]       each target for N executions
#   scripts/fuzz.sh --merge [TARGET...]        the seeds and the last run's corpus
#                                              merged into a minimal fuzz/corpus/<target>
# TARGET is a name without "fuzz_" (e.g. filter_decompress); none: all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=seconds
limit=30
if [ "${1:-}" = "--runs" ]; then
    mode=runs
    limit="${2:?--runs needs a number}"
    shift 2
elif [ "${1:-}" = "--merge" ]; then
    mode=merge
    shift
elif [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    limit=$1
    shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in fuzz/fuzz_*.cpp; do
        name=$(basename "$src" .cpp)
        targets+=("${name#fuzz_}")
    done
fi

# clang and its fuzzer runtime (Debian 12: clang 14).
scripts/install-deps.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2

# The target's own flags: its dictionary and its .options lines.
target_args() {
    if [ -f "fuzz/$1.dict" ]; then
        echo "-dict=fuzz/$1.dict"
    fi
    if [ -f "fuzz/$1.options" ]; then
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "fuzz/$1.options"
    fi
}

status=0
for target in "${targets[@]}"; do
    name=fuzz_$target
    if [ ! -f "fuzz/$name.cpp" ]; then
        echo "$target: no such fuzz target" >&2
        exit 2
    fi
    work=build-fuzz/fuzz-run/$target
    mapfile -t own < <(target_args "$target")

    if [ "$mode" = merge ]; then
        # Only inputs that add coverage are kept, the smallest of each; the seeds
        # come first so that a seed stays when it adds as much as a grown input.
        merged=$work/merged
        rm -rf "$merged"
        mkdir -p "$merged" "fuzz/corpus/$target"
        before="$(find "fuzz/corpus/$target" -type f | wc -l) inputs, $(du -sb "fuzz/corpus/$target" | cut -f1) B"
        grown=()
        [ -d "$work/corpus" ] && grown=("$work/corpus")
        "build-fuzz/fuzz/$name" -merge=1 "${own[@]}" "$merged" "fuzz/corpus/$target" "${grown[@]}" \
            >"$work/merge.txt" 2>&1 || {
            echo "$name: merge FAILED"
            tail -n 20 "$work/merge.txt"
            status=1
            continue
        }
        rm -rf "fuzz/corpus/$target"
        mv "$merged" "fuzz/corpus/$target"
        echo "$name: corpus $before -> $(find "fuzz/corpus/$target" -type f | wc -l) inputs," \
            "$(du -sb "fuzz/corpus/$target" | cut -f1) B"
        continue
    fi

    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/crashes"
    if [ -d "fuzz/corpus/$target" ]; then
        cp -r "fuzz/corpus/$target/." "$work/corpus/"
    fi
    args=(-timeout=10 -print_final_stats=1 -artifact_prefix="$work/crashes/")
    if [ "$mode" = runs ]; then
        args+=(-runs="$limit")
    else
        args+=(-max_total_time="$limit")
    fi
    result=ok
    start=$SECONDS
    "build-fuzz/fuzz/$name" "${args[@]}" "${own[@]}" "$work/corpus" >"$work/output.txt" 2>&1 ||
        result=FAILED
    secs=$((SECONDS - start))
    execs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$work/output.txt")
    rate=$(awk '/^stat::average_exec_per_sec/ {print $2}' "$work/output.txt")
    units=$(find "$work/corpus" -type f | wc -l)
    echo "$name: $result, ${execs:-?} executions in $secs s (${rate:-?}/s)," \
        "corpus $units inputs, $(du -sb "$work/corpus" | cut -f1) B"
    if [ "$result" != ok ]; then
        status=1
        tail -n 40 "$work/output.txt"
    fi
done
exit $status
