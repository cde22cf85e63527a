#!/usr/bin/env bash
# Speed and memory of the decoding filters on a 256 MiB body: the
# decompressor against `gzip -dc` on the same file, the chunked decoder
# against `cat`; then the cost of the filter host, in which the program runs
# its plug-ins: one call through it against the same call in the process
# (target: under 2 ms more), and its peak memory. Times are the best of five runs; peak memory is the
# resident set of the process that loads and calls the filter, as the program
# would, measured again on a 16 MiB body to show it does not grow with the
# file. Targets: within 1.3 times the reference, memory bounded. CPU time
# (user + system, also the best) is shown beside the wall time, which
# other work on the machine can stretch.
#
# The filter's time is that of its call, which is what the program waits for
# before it shows the result; the reference's is that of its whole process.
# A filter ends by putting its result in the place of the file it was given,
# so that no failure leaves half a file, and the replaced file's blocks are
# freed by a background thread that the library's unloading waits for: the
# whole process of the filter (start, load, call, unload) is shown as well.
# The reference writes a new file and stops; it is also timed doing what a
# filter does: its output written beside a copy of the body, then renamed over
# it (on ext4 that rename starts the writeback of the new file, and dropping
# the replaced file frees its blocks).
#
# Usage: bench/filters.sh [BUILD_DIR]   (default: build, in the repository)
#   QM_BENCH_MIB=n   body size in MiB (256)    QM_BENCH_RUNS=n   runs (5)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build "${1:-build}" -j2 --target bench_filter bench_host quillomere-filterhost >/dev/null
build=$(cd "${1:-build}" && pwd)
mib=${QM_BENCH_MIB:-256}
runs=${QM_BENCH_RUNS:-5}
small=16
tool=$build/bench/bench_filter
plugins=$build/plugins
work=$build/bench/filters-work
TIME=/usr/bin/time
if [ ! -x "$TIME" ]; then
    echo "needs $TIME (Debian package: time)" >&2
    exit 2
fi
for f in "$tool" "$plugins/decompress.so" "$plugins/chunked.so"; do
    [ -e "$f" ] || { echo "missing $f" >&2; exit 2; }
done
mkdir -p "$work"

# Bodies are made once and kept in the build folder.
body() { # kind size-MiB
    local f=$work/body-$2.$1
    if [ ! -s "$f" ] || { [ "$1" = chunked ] && [ ! -s "$f.body" ]; }; then
        echo "making $f ..." >&2
        "$tool" make-"$( [ "$1" = gz ] && echo gzip || echo chunked )" "$f" $(( $2 << 20 ))
    fi
    echo "$f"
}

# timed OUT CMD...: runs CMD with its output in OUT; sets secs (wall), cpu
# (user + system) and kib (peak resident set).
timed() {
    local out=$1
    shift
    local t0=$EPOCHREALTIME
    "$TIME" -f "%M %U %S" -o "$work/rss" "$@" >"$out"
    local t1=$EPOCHREALTIME
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    read -r kib u s < <(tail -n 1 "$work/rss")
    cpu=$(awk -v a="$u" -v b="$s" 'BEGIN { printf "%.2f", a + b }')
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# compare NAME BODY TE CE EXPECTED REFERENCE-NAME REFERENCE-CMD...
#   The filter runs on a fresh copy of BODY named tmp, told of an answer with that
#   Transfer-Encoding and Content-Encoding, and must leave the bytes of EXPECTED (the
#   reference's own output when EXPECTED is "-"); the reference writes its output to ref.
failed=0
compare() {
    local name=$1 file=$2 te=$3 ce=$4 expected=$5 refname=$6
    shift 6
    local best_f="" best_p="" best_u="" best_r="" best_m="" rss_f=0 rss_r=0 cpu_f="" cpu_r="" cpu_m=""
    for ((i = 0; i < runs; i++)); do
        # Every run starts with nothing left to write back from the last one.
        cp "$file" "$work/tmp"
        sync
        timed "$work/call" "$tool" run "$plugins/$name.so" "$work/tmp" "$te" "$ce"
        best_p=$(min "$secs" "$best_p")
        read -r call unload <"$work/call"
        best_f=$(min "$call" "$best_f")
        best_u=$(min "$unload" "$best_u")
        cpu_f=$(min "$cpu" "$cpu_f")
        rss_f=$kib
        rm -f "$work/ref"
        sync
        timed "$work/ref" "$@" "$file"
        best_r=$(min "$secs" "$best_r")
        cpu_r=$(min "$cpu" "$cpu_r")
        rss_r=$kib
        cp "$file" "$work/copy"
        sync
        timed /dev/null sh -c '"$@" "$0" > "$0.new" && mv "$0.new" "$0"' "$work/copy" "$@"
        best_m=$(min "$secs" "$best_m")
        cpu_m=$(min "$cpu" "$cpu_m")
        rm -f "$work/copy"
    done
    [ "$expected" = - ] && expected=$work/ref
    if ! cmp -s "$work/tmp" "$expected"; then
        echo "$name: wrong result" >&2
        failed=1
    fi
    local out_size
    out_size=$(stat -c %s "$work/tmp")
    rm -f "$work/tmp" "$work/ref" "$work/call"
    # The same filter on the small body: its peak memory for comparison.
    local smallfile
    smallfile=$(body "${file##*.}" "$small")
    cp "$smallfile" "$work/tmp"
    timed /dev/null "$tool" run "$plugins/$name.so" "$work/tmp" "$te" "$ce"
    local rss_small=$kib
    rm -f "$work/tmp"

    local ratio verdict mem same
    ratio=$(awk -v a="$best_f" -v b="$best_r" 'BEGIN { printf "%.2f", a / b }')
    same=$(awk -v a="$best_f" -v b="$best_m" 'BEGIN { printf "%.2f", a / b }')
    verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.3) ? "ok" : "MISSED" }')
    mem=$(awk -v a="$rss_f" -v b="$rss_small" 'BEGIN { print (a - b <= 1024) ? "ok" : "MISSED" }')
    [ "$verdict" = ok ] && [ "$mem" = ok ] || failed=1
    printf '%s: %s MiB body (%d bytes) -> %d bytes\n' "$name" "$mib" "$(stat -c %s "$file")" "$out_size"
    printf '  %-16s %8.3f s  the call\n' "$name filter" "$best_f"
    printf '  %-16s %8.3f s  (cpu %5.2f s)  peak %7d KiB  the process; unloading %.3f s\n' \
        "$name process" "$best_p" "$cpu_f" "$rss_f" "$best_u"
    printf '  %-16s %8.3f s  (cpu %5.2f s)  peak %7d KiB\n' "$refname" "$best_r" "$cpu_r" "$rss_r"
    printf '  %-16s %8.3f s  (cpu %5.2f s)  output beside a copy of the body, renamed over it\n' \
        "$refname + mv" "$best_m" "$cpu_m"
    printf '  time ratio %s (target <= 1.30): %s\n' "$ratio" "$verdict"
    printf '  time ratio to %s + mv: %s\n' "$refname" "$same"
    printf '  peak at %d MiB: %d KiB, at %d MiB: %d KiB (bounded: %s)\n' \
        "$small" "$rss_small" "$mib" "$rss_f" "$mem"
}

gz=$(body gz "$mib")
chunked=$(body chunked "$mib")
compare decompress "$gz" "" gzip - "gzip -dc" gzip -dc
compare chunked "$chunked" "chunked" "" "$chunked.body" "cat" cat
"$build/bench/bench_host" "$build/quillomere-filterhost" "$plugins" "$work" 2000 "$gz" || failed=1
exit $failed
