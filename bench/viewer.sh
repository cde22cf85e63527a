#!/usr/bin/env bash
# Peak memory of the program while the viewer shows a 100 MiB text file; with
# "whole", also the same file given whole to the web engine, for comparison.
# Run from the repository after a build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j2 --target bench_viewer >/dev/null
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
build/bench/bench_viewer 100
if [ "${1:-}" = whole ]; then
    build/bench/bench_viewer 100 whole
fi
