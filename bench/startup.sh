#!/usr/bin/env bash
# Start-up time. First as a user sees it: from exec to the main window mapped on an
# X display, the program against a bare Qt window (median of RUNS, default 9). Without
# a DISPLAY it starts its own Xvfb with openbox (scripts/install-deps.sh xvfb openbox
# installs them). Then, offscreen, the program's own phases (bench_startup).
# Run from the repository after a build.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
cmake --build build -j2 --target quillomere quillomere-filterhost bench_startup \
    bench_bare_window bench_mapped >/dev/null
# As root the web engine runs only without its sandbox, which the viewer must be told.
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1 QM_VIEWER_WITHOUT_SANDBOX=1
pids=()
cleanup() { [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    for d in $(seq 90 120); do
        [ -e /tmp/.X11-unix/X$d ] || break
    done
    Xvfb :$d -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=:$d
    for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$d ] && break; sleep 0.1; done
    openbox >/dev/null 2>&1 &
    pids+=($!)
    # The window manager owns its selection once it manages windows.
    for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
fi
build/bench/bench_mapped "$runs" "$PWD/build/quillomere" 2> >(grep -v XDG_RUNTIME_DIR >&2)
QT_QPA_PLATFORM=offscreen build/bench/bench_startup "$runs" 2> >(grep -v XDG_RUNTIME_DIR >&2)
