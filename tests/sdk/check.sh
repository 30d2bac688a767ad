#!/bin/sh
# The SDK as a user meets it: the archive of `cpack -G ZIP`, unpacked into an empty folder, with
# nothing of the build tree beside it.
# - Its layout, and its stripped DLL with separate debug information.
# - The commands of its own README.md, run as written (the blocks marked
#   `<!-- sdk-test: NAME -->`): the samples built with MinGW through the kit's toolchain file and
#   through a toolchain that restricts package search, a sample built through pkg-config, and
#   a sample run under Wine.
# - Every sample so built, run from its folder against the kit's own simulated driver
#   (bin/x64/korsim.exe, which installs bin/x64/korrelay.sys in the 64-bit prefix), the
#   monitor's window included; each imports no DLL of the compiler's runtime.
# - A consumer built with the other toolchains: clang in GNU mode for the MSVC target (no build
#   type and Debug) and clang-cl in every build configuration.
# usage: check.sh <build folder> <source folder> <version>
#   (WINEPREFIX a 64-bit prefix with the X11 display driver, DISPLAY its X server)
set -e
BUILD="$1"
SOURCE="$2"
VERSION="$3"
WORK="$BUILD/sdk-check"
rm -rf "$WORK"
mkdir -p "$WORK/kit"

fail() {
    echo "sdk check: $*" >&2
    exit 1
}

# need <Debian package> <program>...
need() {
    package="$1"
    shift
    for program in "$@"; do
        command -v "$program" >/dev/null || fail "$program is missing (Debian package $package)"
    done
}
need cmake cmake cpack
need wine wine winepath
need binutils-mingw-w64-i686 i686-w64-mingw32-objdump
need g++-mingw-w64-i686-posix i686-w64-mingw32-gcc
need pkg-config pkg-config

(cd "$BUILD" && cpack -G ZIP -B "$WORK" >/dev/null) || fail "cpack -G ZIP failed"
archive="$WORK/rurevov-sdk-$VERSION-windows.zip"
[ -f "$archive" ] || fail "cpack made no $(basename "$archive")"
(cd "$WORK/kit" && cmake -E tar xf "$archive")
SDK="$WORK/kit/rurevov-sdk-$VERSION-windows"

for file in README.md CHANGELOG.md bin/x86/RUREVOV.DLL bin/x86/RUREVOV.dll.debug \
        bin/x86/RIX/ZIVIDIV.EXE bin/x86/RIX/RIX.INI include/rurevov.h include/rurevov.hpp \
        include/rurevov.def lib/x86/libRUREVOV.dll.a lib/x86/RUREVOV.lib \
        lib/cmake/rurevov/rurevov-config.cmake lib/cmake/rurevov/rurevov-config-version.cmake \
        lib/x86/pkgconfig/rurevov.pc share/rurevov/toolchain-mingw-i686.cmake \
        share/rurevov/mingw.cmake share/doc/rurevov/ABI.md \
        share/doc/rurevov/monitor.png share/doc/rurevov/reference/index.html \
        samples/CMakeLists.txt samples/drives.c samples/dynload.c samples/erase_callback.c \
        samples/watch.cpp samples/monitor/monitor.c bin/x86/korsim.exe bin/x86/korrelay.sys \
        bin/x64/korsim.exe bin/x64/korrelay.sys \
        share/rurevov/scenarios/demo.ini share/doc/rurevov/SIMULATOR.md; do
    [ -f "$SDK/$file" ] || fail "the SDK lacks $file"
done

# The DLL carries no debug sections, only the link to its debug file, which holds them.
sections() { i686-w64-mingw32-objdump -h "$1" | awk '{ print $2 }'; }
! sections "$SDK/bin/x86/RUREVOV.DLL" | grep -q '^\.debug_' || fail "RUREVOV.DLL is not stripped"
sections "$SDK/bin/x86/RUREVOV.DLL" | grep -q '^\.gnu_debuglink$' || fail "RUREVOV.DLL has no debug link"
i686-w64-mingw32-objdump -s -j .gnu_debuglink "$SDK/bin/x86/RUREVOV.DLL" | grep -q 'RUREVOV.dll.de' ||
    fail "RUREVOV.DLL does not link to RUREVOV.dll.debug"
sections "$SDK/bin/x86/RUREVOV.dll.debug" | grep -q '^\.debug_info$' ||
    fail "RUREVOV.dll.debug holds no debug information"

# readme <name> [placeholder value]...: writes the commands of the README's block marked
# `<!-- sdk-test: name -->` into WORK/name.sh, with the kit's folder for <sdk> and each value
# for its placeholder; no placeholder may be left.
readme() {
    name="$1"
    shift
    script="$WORK/$name.sh"
    awk -v marker="<!-- sdk-test: $name -->" '
        $0 == marker { found = 1; next }
        found && /^    / { sub(/^    /, ""); print; taken = 1; next }
        found && (taken || !/^$/) { exit }
    ' "$SDK/README.md" | sed "s|<sdk>|$SDK|g" >"$script"
    [ -s "$script" ] || fail "README.md has no commands marked sdk-test: $name"
    while [ $# -ge 2 ]; do
        sed -i "s|$1|$2|g" "$script"
        shift 2
    done
    ! grep -q '<[^>]*>' "$script" ||
        fail "README.md's $name commands keep a placeholder: $(cat "$script")"
}

# run_readme <name> <folder>: runs what readme wrote, in the folder; its output goes to
# WORK/name.out.
run_readme() {
    mkdir -p "$2"
    (cd "$2" && sh -e "$WORK/$1.sh") >"$WORK/$1.out" 2>&1 ||
        fail "$(printf "README.md's %s commands failed:\n%s\n%s" "$1" "$(cat "$WORK/$1.sh")" \
            "$(tail -20 "$WORK/$1.out")")"
}

# The samples through the kit's toolchain file, and through a toolchain that finds packages
# only beneath its root folders; a sample through pkg-config. They build at the same time.
readme mingw
readme restricted "<your toolchain file>" "$WORK/restricted.cmake"
printf '%s\n' "include($SDK/share/rurevov/toolchain-mingw-i686.cmake)" \
    "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)" >"$WORK/restricted.cmake"
readme pkg-config
builds=""
for name in mingw restricted pkg-config; do
    run_readme "$name" "$WORK/$name" &
    builds="$builds $!"
done

# consume <name> <toolchain file> <build type> <KOR_NO_C_RUNTIME>: builds the consumer of
# tests/sdk against the kit.
consume() {
    folder="$WORK/$1"
    cmake -S "$SOURCE/tests/sdk" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$2" -DCMAKE_BUILD_TYPE="$3" \
        -DCMAKE_PREFIX_PATH="$SDK" -DKOR_NO_C_RUNTIME="$4" >"$folder.log" 2>&1 &&
        cmake --build "$folder" >>"$folder.log" 2>&1 ||
        fail "$(printf '%s: the build failed:\n%s' "$1" "$(tail -20 "$folder.log")")"
}
consume consumer-mingw "$SDK/share/rurevov/toolchain-mingw-i686.cmake" Release OFF &
builds="$builds $!"
CLANG_MSVC_TYPES="none Debug"
CLANG_CL_TYPES="none Debug Release RelWithDebInfo MinSizeRel"
for type in $CLANG_MSVC_TYPES; do
    consume "consumer-clang-msvc-$type" "$SOURCE/tests/sdk/toolchain-clang-msvc.cmake" \
        "${type#none}" ON &
    builds="$builds $!"
done
for type in $CLANG_CL_TYPES; do
    consume "consumer-clang-cl-$type" "$SOURCE/tests/sdk/toolchain-clang-cl.cmake" \
        "${type#none}" ON &
    builds="$builds $!"
done
failed=""
for build in $builds; do wait "$build" || failed=1; done
[ -z "$failed" ] || exit 1

# A program of the kit needs no DLL of the compiler's runtime (libstdc++, libgcc, winpthread).
SAMPLES="$WORK/mingw/build"
for program in drives dynload erase_callback watch monitor; do
    [ -f "$SAMPLES/$program.exe" ] || fail "the README's MinGW commands built no $program.exe"
    runtime=$(i686-w64-mingw32-objdump -p "$SAMPLES/$program.exe" |
        sed -n 's/^[[:space:]]*DLL Name: \(lib.*\)/\1/p')
    [ -z "$runtime" ] || fail "$program.exe imports the runtime DLLs" $runtime
done

DRIVES='D:  USB Disk Cartridge
    status  flags 0000000000000003  flags2 00000000  flags3 00000000  value 0
    medium  "BACKUP-2026-12"  format KX-400  value 0
E:  Simulated Tape 800
    status  flags 0000000000000003  flags2 00000000  flags3 00000000  value 0
    medium  "ARCHIVE"  format KX-800  value 0
F:  Optical Drive
    status  flags 0000000000000001  flags2 00000000  flags3 00000000  value 0
    medium  none'
SURVEY='D:  USB Disk Cartridge       BACKUP-2026-12
E:  Simulated Tape 800       ARCHIVE
F:  Optical Drive            (no medium)'

# A sample run as the README says, which installs the kit's relay into the prefix; the lines of
# korsim serve aside, it prints the sample's.
readme wine
run_readme wine "$WORK/mingw"
actual=$(grep -v '^korsim: ' "$WORK/wine.out" | tr -d '\r')
[ "$actual" = "$DRIVES" ] ||
    fail "$(printf "README.md's wine commands: expected:\n%s\ngot:\n%s" "$DRIVES" "$actual")"
echo "README.md's wine commands: as expected"

KORSIM="$SDK/bin/x64/korsim.exe"
BIN_WINDOWS="$(winepath -w "$SDK/bin/x86" 2>/dev/null)"
korsim() { wine "$KORSIM" "$@" >/dev/null || fail "korsim $* failed"; }

# serve <name>: the kit's simulator serves the demo's world, with its trace in WORK/name.trace,
# until stop_serving.
serve() {
    trace="$WORK/$1.trace"
    wine "$KORSIM" serve --trace >"$trace" 2>&1 &
    server=$!
    wine "$KORSIM" ready || fail "korsim serve does not serve: $(cat "$trace")"
}
stop_serving() {
    korsim stop
    wait "$server"
}

# start <name> <program> [arguments]: starts a program with the kit's bin folder on Wine's PATH,
# its output in WORK/name.out.
start() {
    name="$1"
    shift
    WINEPATH="$BIN_WINDOWS" wine "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
    started=$!
}

# ends <name> <expected output> [exit code]: waits for the program that start started; its exit
# code and its output must be the expected ones.
ends() {
    status=0
    wait "$started" || status=$?
    actual=$(tr -d '\r' <"$WORK/$1.out")
    [ "$status" = "${3:-0}" ] || fail "$1 exited with $status: $(cat "$WORK/$1.err")"
    [ "$actual" = "$2" ] || fail "$(printf '%s: expected:\n%s\ngot:\n%s' "$1" "$2" "$actual")"
    echo "$1: as expected"
}

# wait_for <file> <pattern> <what>: waits up to 20 seconds for a line of the file that matches.
wait_for() {
    tries=0
    until grep -q "$2" "$1"; do
        [ "$tries" -lt 200 ] || fail "$3 did not happen: $(cat "$1")"
        sleep 0.1
        tries=$((tries + 1))
    done
}

# released <name>: every callback registration in the trace was released again.
released() {
    registered=$(sed -n 's/.* register-callback .* status 1 handle=\(0x[0-9a-f]*\) .*/\1/p' \
        "$WORK/$1.trace" | sort)
    freed=$(sed -n 's/.* release-callback *handle=\(0x[0-9a-f]*\) -> status 1 .*/\1/p' \
        "$WORK/$1.trace" | sort)
    [ -n "$registered" ] || fail "$1 registered no callback"
    [ "$registered" = "$freed" ] ||
        fail "$(printf '%s: registered\n%s\nbut released\n%s' "$1" "$registered" "$freed")"
}

# The programs that only read the drives share one simulator.
INI="$BIN_WINDOWS\\RIX\\RIX.INI"
serve reading
start "MinGW consumer through find_package" "$WORK/consumer-mingw/consumer.exe"
ends "MinGW consumer through find_package" "$INI
E: ARCHIVE
$VERSION"
for type in $CLANG_MSVC_TYPES; do
    start "clang consumer (MSVC target), build type $type" \
        "$WORK/consumer-clang-msvc-$type/consumer.exe"
    ends "clang consumer (MSVC target), build type $type" "$INI
E: ARCHIVE"
done
for type in $CLANG_CL_TYPES; do
    start "clang-cl consumer, build type $type" \
        "$WORK/consumer-clang-cl-$type/consumer.exe"
    ends "clang-cl consumer, build type $type" "$INI
E: ARCHIVE"
done
start "drives through pkg-config" "$WORK/pkg-config/drives.exe"
ends "drives through pkg-config" "$DRIVES"
for folder in mingw restricted; do
    start "dynload built by the $folder commands" "$WORK/$folder/build/dynload.exe"
    ends "dynload built by the $folder commands" "$SURVEY"
done
# A program with the library and RIX\ copied into its folder finds it there.
mkdir "$WORK/copied"
cp -r "$SDK/bin/x86/RUREVOV.DLL" "$SDK/bin/x86/RIX" "$SAMPLES/dynload.exe" "$WORK/copied/"
copied="dynload beside a copy of the library"
wine "$WORK/copied/dynload.exe" >"$WORK/$copied.out" 2>"$WORK/$copied.err" &
started=$!
ends "$copied" "$SURVEY"
stop_serving

# An erase whose end arrives through a callback.
serve erase_callback
start erase_callback "$SAMPLES/erase_callback.exe" e:
ends erase_callback 'E:  erasing
E:  callback: the erase is in state 3 (over)
E:  erased: now "", format KX-800'
stop_serving
released erase_callback

# watch sees two changes of E in a row (the second only if it registered again) and a
# notification, then ends after its count of events.
serve watch
start watch "$SAMPLES/watch.exe" 3
wait_for "$WORK/watch.out" '^watching' "watch's registrations"
korsim status E: flags=0x7
wait_for "$WORK/watch.out" 'flags 3 -> 7' "watch's first change"
korsim status E: flags2=0x20
wait_for "$WORK/watch.out" 'flags2 0 -> 20' "watch's second change"
korsim notify 7 -2
ends watch 'D:  USB Disk Cartridge, medium "BACKUP-2026-12"
E:  Simulated Tape 800, medium "ARCHIVE"
F:  Optical Drive, no medium
watching
E:  status changed:  flags 3 -> 7
E:  status changed:  flags2 0 -> 20
notification: code 7, detail -2'
stop_serving
released watch

# The monitor makes its window and its callback window, registers for every drive and for the
# notifications, follows E's medium taken out (it reads E again and registers from the new
# status), and once its window is closed releases everything and ends with exit code 0. What
# its controls show is the monitor test's.
serve monitor
start monitor "$SAMPLES/monitor.exe"
for drive in D E F; do
    wait_for "$WORK/monitor.trace" "register-callback  *record=drive-status .* drive=$drive: " \
        "the monitor's registration for $drive:"
done
wait_for "$WORK/monitor.trace" "register-callback  *record=user-notification " \
    "the monitor's registration for notifications"
korsim eject E:
wait_for "$WORK/monitor.trace" "register-callback  *record=drive-status .* drive=E: seen=0x1/" \
    "the monitor's following E: without its medium"
wine taskkill /im monitor.exe >/dev/null
ends monitor ""
stop_serving
released monitor
