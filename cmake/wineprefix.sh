#!/bin/sh
# Prepares a Wine prefix of the build: 64-bit, where the programs of both architectures run (the
# 32-bit ones through WoW64) against the one 64-bit relay driver, as on a 64-bit Windows; the
# null display driver (hidden windows without an X server) unless another is named; and the
# relay driver installed. Wine's menu builder stays off, so that nothing is written into the
# home folder.
# usage: wineprefix.sh <prefix> <korrelay.sys> <korsim.exe> [display driver, e.g. x11]
set -e
export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all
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
