#!/bin/sh
# Makes docs/monitor.png, the drive monitor sample's window as the README shows it, halfway
# through an erase of E:. The simulated driver serves its demo drives in the build tree's X11
# Wine prefix, Xvfb gives the window a screen, xdotool clicks row E: and Erase, and
# ImageMagick's import takes the picture of the window alone.
# usage: cmake/monitor-screenshot.sh [build folder]   (after ./run.sh test; needs Debian's
#        xvfb, x11-utils, xdotool and imagemagick; not while the tests run, which use that prefix)
set -e
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
export WINEPREFIX="$BUILD/wineprefix-x11" WINEDEBUG=-all
for tool in Xvfb xwininfo xdotool import; do
    command -v $tool >/dev/null || { echo "monitor-screenshot: $tool is missing" >&2; exit 1; }
done
[ -f "$WINEPREFIX/.kor-relay" ] || { echo "monitor-screenshot: build first" >&2; exit 1; }

work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 800x600x24 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'wine "$BUILD/bin/korsim.exe" stop >/dev/null 2>&1; wineserver -k; kill $xvfb; rm -rf "$work"' EXIT
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

wine "$BUILD/bin/korsim.exe" serve >/dev/null 2>&1 &
wine "$BUILD/bin/korsim.exe" ready
wine "$BUILD/bin/monitor.exe" >/dev/null 2>&1 &
for attempt in $(seq 100); do
    window=$(xwininfo -root -tree | awk '/"Drive monitor"/ { print $1; exit }')
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "monitor-screenshot: the monitor shows no window" >&2; exit 1; }
sleep 1
# Row E: and the Erase button, where the window's layout puts them; the erase takes 2.5 s.
xdotool mousemove --window "$window" 40 46 click 1 sleep 0.5 \
    mousemove --window "$window" 50 230 click 1 sleep 1.2 mousemove --window "$window" 600 100
import -window "$window" docs/monitor.png
echo "monitor-screenshot: docs/monitor.png"
