#!/bin/sh
# The demo: the simulated driver serves a small world while a session runs through the library.
# usage: demo.sh <bin folder>   (WINEPREFIX set, wineserver running)
set -e
BIN="$1"
wine "$BIN/korsim.exe" serve &
server=$!
trap 'wine "$BIN/korsim.exe" stop; wait $server' EXIT
wine "$BIN/korsim.exe" ready
wine "$BIN/kordrives.exe"
