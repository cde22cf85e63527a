#!/usr/bin/env bash
# The viewer on large downloads: time to first paint and peak memory (the renderer's and
# the whole program's) for a 100 MiB text, a 100 MiB HTML page and an 8 MiB HTML page;
# with "whole", also the 100 MiB text given whole to the web engine, for comparison.
# Run from the repository after a build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j2 --target bench_viewer >/dev/null
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
if [ "$(id -u)" = 0 ]; then
    # As root the engine has no sandbox: the viewer shows pages only when told it may.
    export QTWEBENGINE_DISABLE_SANDBOX=1 QM_VIEWER_WITHOUT_SANDBOX=1
fi
build/bench/bench_viewer 100 text
build/bench/bench_viewer 100 html
build/bench/bench_viewer 8 html
if [ "${1:-}" = whole ]; then
    build/bench/bench_viewer 100 whole
fi
