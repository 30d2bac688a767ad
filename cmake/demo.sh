#!/bin/sh
# The demo: the simulated driver serves three drives while an operator's session runs through
# the command program ZIVIDIV.EXE and the library, installed in a folder of the demo's own
# with two client folders whose scrambled profiles fence different drives.
# At its end the 64-bit build of the library and the command program lists the drives of the
# same simulated driver, as a 64-bit application beside the 32-bit ones would.
# usage: demo.sh <x86 bin folder> <x64 bin folder> <demo folder> <scenario file>
#   (WINEPREFIX the 64-bit prefix, wineserver running)
set -e
BIN="$1"
BIN64="$2"
DEMO="$3"
SCENARIO="$4"

rm -rf "$DEMO"
mkdir -p "$DEMO/RIX" "$DEMO/clients/Accounting" "$DEMO/clients/Archive"
cp "$BIN/RUREVOV.DLL" "$DEMO/"
cp "$BIN/RIX/ZIVIDIV.EXE" "$DEMO/RIX/"

zividiv() { wine "$DEMO/RIX/ZIVIDIV.EXE" "$@"; }
windows() { winepath -w "$1" 2>/dev/null; }
say() { printf '\n== %s\n' "$*"; }
run() { printf '\n> ZIVIDIV %s\n' "$*"; zividiv "$@"; }

# Each client's profile, written as plain text and stored scrambled, as the library reads it.
profile() {
    printf '%s\r\n' "[Rix]" "$2" "$3" > "$DEMO/clients/$1/pconfig.txt"
    zividiv profile scramble "$(windows "$DEMO/clients/$1/pconfig.txt")" \
        "$(windows "$DEMO/clients/$1/pconfig.rcf")" >/dev/null
    rm "$DEMO/clients/$1/pconfig.txt"
}
profile Accounting 'DeviceFence1=*Disk*,-USB*' 'DeviceFence2=*Tape 8*'
profile Archive 'DeviceFence1=*Optical*,*Tape*'
printf '%s\r\n' "[ClientFolders]" "$(windows "$DEMO/clients/Accounting")=" \
    "$(windows "$DEMO/clients/Archive")=" > "$DEMO/RIX/RIX.INI"

korsim() { wine "$BIN/korsim.exe" "$@"; }
korsim serve --scenario "$(windows "$SCENARIO")" > "$DEMO/korsim.txt" &
server=$!
trap 'korsim stop; wait $server' EXIT
korsim ready

say "The library and its command program are installed in $(windows "$DEMO")"
printf 'RIX\\RIX.INI lists two client folders:\n'
tr -d '\r' < "$DEMO/RIX/RIX.INI" | sed 's/^/    /'
printf 'whose scrambled pconfig.rcf files hold these fence keys:\n'
for client in Accounting Archive; do
    zividiv profile show "$(windows "$DEMO/clients/$client/pconfig.rcf")" | tr -d '\r' |
        grep DeviceFence | sed "s/^/    $client: /"
done

say "Every drive, as the driver reports it"
for drive in D: E: F:; do run STATUS $drive; done

say "Which client folder fences each drive, and why"
for drive in D: E: F:; do run FENCE $drive; done

say "Erasing the medium in E: (its status callback reports the end)"
run ERASE E: /Y
run STATUS E:

say "An application has the library start the command program (KorCommand)"
run COMMAND name f:

say "Another process changes the world while ZIVIDIV watches drive D: (korsim eject, insert)"
zividiv WATCH D: 3 &
watcher=$!
# Each change waits until WATCH has registered for it.
korsim await drive-status D:
printf '> korsim eject D:\n'
korsim eject D:
korsim await drive-status D:
printf '> korsim insert D: SPARE-01\n'
korsim insert D: SPARE-01
wait $watcher
run STATUS D:

say "A 64-bit application beside them: the 64-bit library and ZIVIDIV, the same driver"
printf '\n> ZIVIDIV DRIVES   (%s)\n' "$(windows "$BIN64/RIX/ZIVIDIV.EXE")"
wine "$BIN64/RIX/ZIVIDIV.EXE" DRIVES
