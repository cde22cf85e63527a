#!/bin/sh
# Runs a GUI test on a private X server with a window manager (openbox), as a user's
# desktop would: window stacking and activation are then the window manager's.
# Exits 77 (skipped) when Xvfb or openbox is not installed.
# usage: with_wm.sh TEST [ARGS...]
command -v Xvfb >/dev/null && command -v openbox >/dev/null || exit 77
dir=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb=$!
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -s "$dir/display" ]; then kill $xvfb; rm -rf "$dir"; exit 1; fi
DISPLAY=:$(cat "$dir/display")
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager is up once it has set its check window on the root.
i=0
while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && [ $i -lt 300 ]; do
    sleep 0.1
    i=$((i + 1))
done
QT_QPA_PLATFORM=xcb "$@"
rc=$?
kill $wm $xvfb 2>/dev/null
wait 2>/dev/null
rm -rf "$dir"
exit $rc
