#!/bin/sh
# Prepares the build tree's Wine prefix: 32-bit (a 32-bit kernel driver loads only there), the
# null display driver (hidden windows without an X server) unless another is named, and the
# relay driver installed. Wine's menu builder stays off, so that nothing is written into the
# home folder.
# usage: wineprefix.sh <prefix> <korrelay.sys> <korsim.exe> [display driver, e.g. x11]
set -e
export WINEPREFIX="$1" WINEARCH=${KOR_WINEARCH:-win32} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/.kor-prefix" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i
    wineserver -w
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "${4:-null}" /f >/dev/null
    wineserver -w
    touch "$WINEPREFIX/.kor-prefix"
fi
cp "$2" "$WINEPREFIX/drive_c/windows/system32/drivers/"
wine "$3" install
