#!/bin/sh
# Makes docs/monitor.png, the drive monitor sample's window as the README shows it, with its
# frame and title, halfway through an erase of E:. The simulated driver serves its demo drives
# in the build tree's X11 Wine prefix and Xvfb gives the window a screen. There is no window
# manager, so Wine draws the frame itself ("Managed" off for this run), with its own fonts
# (Debian's fonts-wine, given to fontconfig) for the caption buttons and the dialog font.
# xdotool chooses E: and confirms the erase from the keyboard; ImageMagick's import takes the
# picture of the window.
# usage: cmake/monitor-screenshot.sh [build folder]   (after ./run.sh test; needs Debian's
#        xvfb, x11-utils, xdotool, imagemagick and fonts-wine; not while the tests run, which
#        use that prefix)
set -e
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
export WINEPREFIX="$BUILD/wineprefix-x11" WINEDEBUG=-all
fail() { echo "monitor-screenshot: $*" >&2; exit 1; }
for tool in Xvfb xwininfo xdotool import; do
    command -v $tool >/dev/null || fail "$tool is missing"
done
wine_fonts=/usr/share/wine/fonts
[ -f $wine_fonts/marlett.ttf ] || fail "Wine's fonts are missing (Debian's fonts-wine)"
[ -f "$WINEPREFIX/.kor-relay" ] || fail "build first"

work=$(mktemp -d)
cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include>/etc/fonts/fonts.conf</include>
  <dir>$wine_fonts</dir>
</fontconfig>
EOF
export FONTCONFIG_FILE="$work/fonts.conf"
Xvfb -displayfd 3 -screen 0 800x600x24 3>"$work/display" 2>/dev/null &
xvfb=$!
x11_key='HKCU\Software\Wine\X11 Driver'
finish() {
    wine reg delete "$x11_key" /v Managed /f >/dev/null 2>&1
    wine "$BUILD/x86/bin/korsim.exe" stop >/dev/null 2>&1
    wineserver -k
    kill $xvfb
    rm -rf "$work"
}
trap finish EXIT
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
wine reg add "$x11_key" /v Managed /d N /f >/dev/null

# Waits up to 10 s for a window of that title to have the keyboard; prints its id.
window_focused() {
    for attempt in $(seq 100); do
        id=$(xwininfo -root -tree | awk -v title="\"$1\":" 'index($0, title) { print $1; exit }')
        if [ -n "$id" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$((id))" ]; then
            echo "$id"
            return
        fi
        sleep 0.1
    done
    fail "no window \"$1\" with the keyboard"
}

wine "$BUILD/x86/bin/korsim.exe" serve >/dev/null 2>&1 &
wine "$BUILD/x86/bin/korsim.exe" ready
wine "$BUILD/x86/bin/monitor.exe" >/dev/null 2>&1 &
window=$(window_focused "Drive monitor")
# The list has the keys: Down selects E:, Alt+E asks, Tab and Return answer OK (the default
# answer is Cancel). The erase takes 2.5 s.
xdotool key Down alt+e
window_focused "Erase E:" >/dev/null
xdotool key Tab Return sleep 1.2
import -window "$window" docs/monitor.png
echo "monitor-screenshot: docs/monitor.png"
