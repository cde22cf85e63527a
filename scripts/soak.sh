#!/usr/bin/env bash
# The soak test in its long form: DOWNLOADS (default 1000, a multiple of 50) downloads
# of every kind through the real windows in one process, against real peers in a
# private network namespace, with the table of resident memory, descriptors, threads
# and the filter host's memory every 50 downloads, and the wall time. The test suite
# runs the same program with 100 downloads.
# Run from the repository after a build (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
downloads=${1:-1000}
cmake --build build -j2 --target tst_soak >/dev/null
dir=build/tests/tst_soak
rm -f "$dir/tmp" "$dir/tst_soak_log.txt"
repo=$PWD
start=$(date +%s%N)
status=0
(
    cd "$dir"
    # The test's own watchdog would end a run longer than its default five minutes.
    export QM_SOAK_DOWNLOADS="$downloads" QTEST_FUNCTION_TIMEOUT=$((downloads * 10000)) \
        QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 QM_VIEWER_WITHOUT_SANDBOX=1 \
        QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu QM_SOURCE_DIR="$repo" \
        QM_BUILD_DIR="$repo/build"
    unshare -rn sh -c 'ip link set lo up && exec ./tst_soak'
) || status=$?
ms=$((($(date +%s%N) - start) / 1000000))
printf 'Wall time for %d downloads: %d.%d s\n' "$downloads" $((ms / 1000)) $((ms % 1000 / 100))
exit $status
