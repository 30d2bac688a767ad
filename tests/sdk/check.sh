#!/bin/sh
# The SDK as a user meets it: the archive of `cpack -G ZIP`, unpacked into an empty folder, with
# nothing of the build tree beside it, for both architectures (x86 and x64).
# - Its layout: each architecture's DLL and programs, stripped, each with its PDB and its DWARF
#   debug file beside it, the relay without debug information, and the import libraries, all of
#   that architecture's machine.
# - The commands of its own README.md and of SIMULATOR.md, run as written (the blocks marked
#   `<!-- sdk-test: NAME -->`): the samples built with MinGW for each architecture through the
#   kit's toolchain files and through a toolchain of one's own that restricts package search,
#   a C and a C++ sample built through pkg-config for each, a sample of each run under Wine in
#   the 64-bit prefix and the 32-bit one in a 32-bit prefix of its own, the relay installed in
#   each, the null display driver selected in the 32-bit prefix, where a sample then takes
#   callbacks without an X server, the guide's scenario served to a sample, the session of
#   "When a call returns 0" with its request log, and the command that reads from a PDB the
#   path of the checkout that the kit was built from.
# - Every sample so built, run from its folder against the kit's own simulated driver
#   (bin/x64/korsim.exe, which installs bin/x64/korrelay.sys in the 64-bit prefix), the
#   monitor's window included; those that take callbacks for both architectures at once.
# - The samples' own tests, run by ctest for each architecture against the kit's simulated
#   driver (rurevov_add_simulator_test), and a project's own tests through the kit's package: a
#   recorded session replayed, and a scenario that makes a sample fail, which ctest reports as
#   failed with serve stopped.
# - find_package(rurevov) refusing a project that has no pointer size to pick by, with the
#   reason: no C or C++ enabled, or CMake's detection of the compiler's ABI failed.
# - A consumer of each architecture built with the other toolchains: clang in GNU mode for the
#   MSVC target (no build type and Debug) and clang-cl in every build configuration, which link
#   with the kit's RUREVOV.lib (the x86 one with /SAFESEH).
# Every program built is checked to be of its architecture and to import no DLL of a compiler's
# runtime.
# usage: check.sh <build folder> <source folder> <version>
#   (WINEPREFIX a 64-bit prefix with the X11 display driver, DISPLAY its X server)
set -e
BUILD="$1"
SOURCE="$2"
VERSION="$3"
WORK="$BUILD/sdk-check"
ARCHES="x86 x64"
# The README's 32-bit prefix, made anew here and removed after a passing run. Its wineserver
# ends with this script, and, were this script killed, with run.sh, which ends those of every
# wineprefix* of the build folder.
WIN32_PREFIX="$BUILD/wineprefix-sdk-win32"
stop_win32() { WINEPREFIX="$WIN32_PREFIX" wineserver -k 2>/dev/null || true; }
# The same for the prefixes that the samples' tests make in their build folders.
stop_wine() {
    stop_win32
    for prefix in "$WORK"/samples/build-*/rurevov-wineprefix; do
        WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    done
}
stop_wine
rm -rf "$WORK" "$WIN32_PREFIX"
mkdir -p "$WORK/kit"
trap stop_wine EXIT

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
need wine wine winepath wineboot wineserver
need binutils-mingw-w64-x86-64 x86_64-w64-mingw32-objdump
need g++-mingw-w64-i686-posix i686-w64-mingw32-gcc
need g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-gcc
need pkg-config pkg-config
need llvm llvm-pdbutil

# What differs between the architectures: the MinGW target, the kit's toolchain file, the object
# format's machine, and the image kind.
target() {
    case $1 in
    x86) echo i686-w64-mingw32 ;;
    x64) echo x86_64-w64-mingw32 ;;
    esac
}
toolchain() {
    case $1 in
    x86) echo "$SDK/share/rurevov/toolchain-mingw-i686.cmake" ;;
    x64) echo "$SDK/share/rurevov/toolchain-mingw-x86_64.cmake" ;;
    esac
}
machine() {
    case $1 in
    x86) echo i386 ;;
    x64) echo x86-64 ;;
    esac
}
magic() {
    case $1 in
    x86) echo PE32 ;;
    x64) echo PE32+ ;;
    esac
}

# image <file> <arch>: a program or DLL of the architecture (PE32 i386 for x86, PE32+ x86-64
# for x64) that imports no DLL of a compiler's runtime: MinGW's libgcc, libstdc++ and
# winpthread, LLVM's libc++ and libunwind, MSVC's vcruntime and its versioned msvcp and msvcr.
image() {
    headers=$(x86_64-w64-mingw32-objdump -p "$1" 2>&1) || fail "$1: $headers"
    kind=$(echo "$headers" | sed -n 's/.*file format \(.*\)$/\1/p; s/^Magic.*(\(.*\))$/\1/p' |
        tr '\n' ' ')
    [ "$kind" = "pei-$(machine "$2") $(magic "$2") " ] || fail "$1 is not an $2 image: $kind"
    runtime=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        grep -Ei '^(lib.*|vcruntime.*|msvc[pr][0-9]+d?)\.dll$' || true)
    [ -z "$runtime" ] || fail "$1 imports the runtime DLLs" $runtime
}

# import_library <file> <arch>: every member of the library is of the architecture.
import_library() {
    members=$(x86_64-w64-mingw32-objdump -f "$1" 2>&1) || fail "$1: $members"
    formats=$(echo "$members" | sed -n 's/.*file format //p' | sort -u)
    [ -n "$formats" ] && ! echo "$formats" | grep -qvx "pei\{0,1\}-$(machine "$2")" ||
        fail "$1 is not an $2 import library: $(echo $formats)"
}

(cd "$BUILD" && cpack -G ZIP -B "$WORK" >/dev/null) || fail "cpack -G ZIP failed"
archive="$WORK/rurevov-sdk-$VERSION-windows.zip"
[ -f "$archive" ] || fail "cpack made no $(basename "$archive")"
(cd "$WORK/kit" && cmake -E tar xf "$archive")
SDK="$WORK/kit/rurevov-sdk-$VERSION-windows"

for file in README.md CHANGELOG.md include/rurevov.h include/rurevov.hpp include/rurevov.def \
        lib/cmake/rurevov/rurevov-config.cmake lib/cmake/rurevov/rurevov-config-version.cmake \
        share/rurevov/mingw.cmake share/rurevov/toolchain-mingw-i686.cmake \
        share/rurevov/toolchain-mingw-x86_64.cmake share/doc/rurevov/ABI.md \
        share/doc/rurevov/monitor.png share/doc/rurevov/reference/index.html \
        samples/CMakeLists.txt samples/drives.c samples/dynload.c samples/erase_callback.c \
        samples/watch.cpp samples/monitor/monitor.c \
        share/rurevov/scenarios/demo.ini share/doc/rurevov/SIMULATOR.md; do
    [ -f "$SDK/$file" ] || fail "the SDK lacks $file"
done

# Each architecture's folders, and each of their files of that architecture. The DLL and the
# programs carry no debug sections, only the link to their debug files, which hold them, and
# their PDB files lie beside them.
sections() { x86_64-w64-mingw32-objdump -h "$1" | awk '{ print $2 }'; }
for arch in $ARCHES; do
    for file in RUREVOV.DLL RUREVOV.dll.debug RUREVOV.pdb RIX/ZIVIDIV.EXE RIX/ZIVIDIV.exe.debug \
            RIX/ZIVIDIV.pdb RIX/RIX.INI korsim.exe korsim.exe.debug korsim.pdb korrelay.sys; do
        [ -f "$SDK/bin/$arch/$file" ] || fail "the SDK lacks bin/$arch/$file"
    done
    for file in libRUREVOV.dll.a RUREVOV.lib pkgconfig/rurevov.pc; do
        [ -f "$SDK/lib/$arch/$file" ] || fail "the SDK lacks lib/$arch/$file"
    done
    for file in RUREVOV.DLL RIX/ZIVIDIV.EXE korsim.exe korrelay.sys; do
        image "$SDK/bin/$arch/$file" "$arch"
    done
    import_library "$SDK/lib/$arch/libRUREVOV.dll.a" "$arch"
    import_library "$SDK/lib/$arch/RUREVOV.lib" "$arch"
    # Each module's debug file is named for it with its extension in lower case; objdump's dump
    # of the debug link shows the first 14 characters of that name on its first line.
    for module in RUREVOV.DLL RIX/ZIVIDIV.EXE korsim.exe; do
        file="bin/$arch/$module"
        debug="${file%.*}.$(echo "${file##*.}" | tr A-Z a-z).debug"
        ! sections "$SDK/$file" | grep -q '^\.debug_' || fail "$file is not stripped"
        sections "$SDK/$file" | grep -q '^\.gnu_debuglink$' || fail "$file has no debug link"
        x86_64-w64-mingw32-objdump -s -j .gnu_debuglink "$SDK/$file" |
            grep -qF "$(basename "$debug" | cut -c1-14)" || fail "$file does not link to $debug"
        sections "$SDK/$debug" | grep -q '^\.debug_info$' ||
            fail "$debug holds no debug information"
    done
    ! sections "$SDK/bin/$arch/korrelay.sys" | grep -q '^\.debug_' ||
        fail "bin/$arch/korrelay.sys carries debug information"
done

# document <document> <block> <script> [pattern value]...: writes the commands of the kit's
# document's block marked `<!-- sdk-test: block -->` into WORK/script.sh, with the kit's folder
# for <sdk> and each value for its pattern; no placeholder may be left. A block goes on across
# blank lines to the first line that is not indented.
document() {
    file="$SDK/$1"
    block="$2"
    script="$WORK/$3.sh"
    shift 3
    awk -v marker="<!-- sdk-test: $block -->" '
        $0 == marker { found = 1; next }
        found && /^    / { sub(/^    /, ""); printf "%s%s\n", blank, $0; blank = ""; taken = 1; next }
        found && taken && /^$/ { blank = blank "\n"; next }
        found && (taken || !/^$/) { exit }
    ' "$file" | sed "s|<sdk>|$SDK|g" >"$script"
    [ -s "$script" ] || fail "$(basename "$file") has no commands marked sdk-test: $block"
    while [ $# -ge 2 ]; do
        sed -i "s|$1|$2|g" "$script"
        shift 2
    done
    ! grep -q '<[^>]*>' "$script" ||
        fail "$(basename "$file")'s $block commands keep a placeholder: $(cat "$script")"
}
readme() { document README.md "$@"; }
guide() { document share/doc/rurevov/SIMULATOR.md "$@"; }

# run_readme <script> <folder>: runs what readme wrote, in the folder; its output goes to
# WORK/script.out.
run_readme() {
    mkdir -p "$2"
    (cd "$2" && sh -e "$WORK/$1.sh") >"$WORK/$1.out" 2>&1 ||
        fail "$(printf "the documented %s commands failed:\n%s\n%s" "$1" "$(cat "$WORK/$1.sh")" \
            "$(tail -20 "$WORK/$1.out")")"
}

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

# expect_readme <script> <expected output>: what the README's commands printed, the lines of
# korsim serve and of Wine making a prefix aside.
expect_readme() {
    actual=$(grep -Ev '^(korsim|wine): ' "$WORK/$1.out" | tr -d '\r')
    [ "$actual" = "$2" ] ||
        fail "$(printf "the documented %s commands: expected:\n%s\ngot:\n%s" "$1" "$2" "$actual")"
    echo "the documented $1 commands: as expected"
}

KORSIM="$SDK/bin/x64/korsim.exe"
korsim() { wine "$KORSIM" "$@" >/dev/null || fail "korsim $* failed"; }

# serve <name>: the kit's simulator serves the demo's world, with its trace in WORK/name.trace
# (named by $trace), until stop_serving.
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

# bin <arch>: the kit's bin folder of the architecture, as Windows names it.
bin() { winepath -w "$SDK/bin/$1" 2>/dev/null; }

# start <name> <arch> <program> [arguments]: starts a program with the kit's bin folder of the
# architecture on Wine's PATH (none for -), its output in WORK/name.out.
start() {
    name="$1"
    path=$([ "$2" = - ] || bin "$2")
    shift 2
    WINEPATH="$path" wine "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
    echo $! >"$WORK/$name.pid"
}

# ends <name> <expected output> [exit code]: waits for the program that start started, in this
# shell; its exit code and its output must be the expected ones.
ends() {
    status=0
    wait "$(cat "$WORK/$1.pid")" || status=$?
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

# The samples of each architecture through the kit's toolchain file, and through a toolchain
# of one's own that finds packages only beneath its root folders and leaves the runtime to the
# README's command; a C and a C++ sample of each through pkg-config. They build at the same
# time, and the commands for a 32-bit prefix follow the 32-bit samples, beside the rest.
# WORK/samples is the README's current folder for the samples.
readme wine-win32 wine-win32 "\$HOME/kor-prefix-32" "$WIN32_PREFIX"
guide install-x86 guide-install-x86 "\$HOME/kor-prefix-32" "$WIN32_PREFIX"
readme null-display null-display-x86 "<arch>" x86
builds=""
for arch in $ARCHES; do
    readme "mingw-$arch" "mingw-$arch"
    cat >"$WORK/restricted-$arch.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $(target "$arch")-gcc-posix)
set(CMAKE_CXX_COMPILER $(target "$arch")-g++-posix)
set(CMAKE_FIND_ROOT_PATH /usr/$(target "$arch"))
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
    readme restricted "restricted-$arch" "<your toolchain file>" "$WORK/restricted-$arch.cmake"
    readme "pkg-config-$arch" "pkg-config-$arch"
    for name in "restricted-$arch" "pkg-config-$arch"; do
        run_readme "$name" "$WORK/$name" &
        builds="$builds $!"
    done
done
run_readme mingw-x64 "$WORK/samples" &
builds="$builds $!"
# sample_tests <arch>: the samples' own tests (rurevov_add_simulator_test), run by ctest in the
# README's build folder of the architecture, in the prefix that their fixture makes there.
sample_tests() {
    ctest --test-dir "$WORK/samples/build-$1" --no-tests=error --output-on-failure \
        >"$WORK/sample-tests-$1.out" 2>&1 ||
        fail "$(printf "the samples' tests (%s) failed:\n%s" "$1" "$(tail -30 "$WORK/sample-tests-$1.out")")"
    echo "the samples' tests ($1): passed"
}

# A project's own tests through the kit's package, against the 32-bit samples, in their prefix:
# a session that the plain korsim run recorded replays, and a scenario that refuses the erase
# makes its sample fail, which ctest reports as failed, with serve stopped.
own_tests() {
    own="$WORK/own-tests"
    prefix="$WORK/samples/build-x86/rurevov-wineprefix"
    program="$WORK/samples/build-x86/erase_callback.exe"
    mkdir -p "$own"
    printf '%s\n' '[Formats]' 'KX-800 = 0x1' '[Drive E:]' 'Label = ARCHIVE' 'Format = KX-800' \
        '[Timeline]' '0 = fault refuse start-op' >"$own/refused.ini"
    WINEPREFIX="$prefix" WINEPATH="Z:$SDK/bin/x86" wine "$SDK/bin/x86/korsim.exe" run \
        --scenario "Z:$SDK/samples/erase.ini" --log "Z:$own/erase.log" -- "Z:$program" e: \
        >"$own/recorded.out" 2>&1 || fail "korsim run did not record the erase: $(cat "$own/recorded.out")"
    printf '%s\n' "cmake_minimum_required(VERSION 3.20)" "project(own_tests C)" \
        "find_package(rurevov 1 REQUIRED)" "enable_testing()" \
        "rurevov_add_simulator_test(NAME erase_replayed COMMAND $program e: REPLAY erase.log)" \
        "rurevov_add_simulator_test(NAME erase_refused COMMAND $program e: SCENARIO refused.ini)" \
        >"$own/CMakeLists.txt"
    cmake -S "$own" -B "$own/build" -DCMAKE_PREFIX_PATH="$SDK" -DCMAKE_TOOLCHAIN_FILE="$(toolchain x86)" \
        -DRUREVOV_WINEPREFIX="$prefix" >"$own/configure.out" 2>&1 ||
        fail "the project of its own tests did not configure: $(tail -20 "$own/configure.out")"
    ! ctest --test-dir "$own/build" --output-on-failure >"$own/ctest.out" 2>&1 ||
        fail "ctest passed a sample that the scenario refused: $(cat "$own/ctest.out")"
    grep -q "erase_replayed \.* *Passed" "$own/ctest.out" && grep -q "erase_refused \.*\*\*\*Failed" "$own/ctest.out" ||
        fail "$(printf 'ctest did not pass the replay and fail the refused erase:\n%s' "$(cat "$own/ctest.out")")"
    drives=$(WINEPREFIX="$prefix" wine "$SDK/bin/x86/korsim.exe" drives 2>&1) &&
        fail "korsim serve still serves after the failed test: $drives"
    echo "$drives" | grep -q "no korsim serve runs" || fail "korsim drives said: $drives"
    echo "a project's own tests through the kit's package: the replay passed, the refused erase failed"
}

# wineboot offers no installation of Wine's .NET and HTML engines, which nothing here needs.
# After the README's 32-bit run, the guide's installation in the same prefix, then the null
# display driver, with which the 32-bit erase takes its callback where no X server is.
(
    run_readme mingw-x86 "$WORK/samples"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    run_readme wine-win32 "$WORK/samples"
    expect_readme wine-win32 "$DRIVES"
    run_readme guide-install-x86 "$WORK/samples"
    export WINEPREFIX="$WIN32_PREFIX"
    unset DISPLAY
    run_readme null-display-x86 "$WORK/samples"
    KORSIM="$SDK/bin/x86/korsim.exe"
    serve null-display-x86
    start erase_callback-null-display-x86 x86 "$WORK/samples/build-x86/erase_callback.exe" e:
    ends erase_callback-null-display-x86 'E:  erasing
E:  callback: the erase is in state 3 (over)
E:  erased: now "", format KX-800'
    stop_serving
    stop_win32
    rm -rf "$WIN32_PREFIX"
    sample_tests x86
    own_tests
    rm -rf "$WORK/samples/build-x86/rurevov-wineprefix"
) &
win32=$!

# consume <name> <toolchain file> <build type> <KOR_NO_C_RUNTIME> [cmake option]...: builds the
# consumer of tests/sdk against the kit.
consume() {
    folder="$WORK/$1"
    toolchain_file="$2"
    type="$3"
    no_c_runtime="$4"
    shift 4
    cmake -S "$SOURCE/tests/sdk" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
        -DCMAKE_BUILD_TYPE="$type" -DCMAKE_PREFIX_PATH="$SDK" -DKOR_NO_C_RUNTIME="$no_c_runtime" \
        "$@" >"$folder.log" 2>&1 &&
        cmake --build "$folder" >>"$folder.log" 2>&1 ||
        fail "$(printf '%s: the build failed:\n%s' "$1" "$(tail -20 "$folder.log")")"
}
CLANG_MSVC_TYPES="none Debug"
CLANG_CL_TYPES="none Debug Release RelWithDebInfo MinSizeRel"
for arch in $ARCHES; do
    consume "consumer-mingw-$arch" "$(toolchain "$arch")" Release OFF &
    builds="$builds $!"
    for type in $CLANG_MSVC_TYPES; do
        consume "consumer-clang-msvc-$arch-$type" "$SOURCE/tests/sdk/toolchain-clang-msvc.cmake" \
            "${type#none}" ON -DKOR_ARCH="$arch" &
        builds="$builds $!"
    done
    for type in $CLANG_CL_TYPES; do
        consume "consumer-clang-cl-$arch-$type" "$SOURCE/tests/sdk/toolchain-clang-cl.cmake" \
            "${type#none}" ON -DKOR_ARCH="$arch" &
        builds="$builds $!"
    done
done

# A project without C or C++, or one whose compiler CMake could not examine (here clang for an
# MSVC target without a linker), has no pointer size to pick the architecture by: the package
# says which instead of picking one.
mkdir -p "$WORK/no-language" "$WORK/no-abi"
printf '%s\n' "cmake_minimum_required(VERSION 3.20)" "project(no_language LANGUAGES NONE)" \
    "find_package(rurevov 1 REQUIRED)" >"$WORK/no-language/CMakeLists.txt"
printf '%s\n' "cmake_minimum_required(VERSION 3.20)" "project(no_abi C)" \
    "find_package(rurevov 1 REQUIRED)" >"$WORK/no-abi/CMakeLists.txt"
for case in "no-language:is unknown until C or C++ is enabled" \
        "no-abi:is unknown although C is enabled: CMake's detection of the compiler's ABI failed"; do
    name=${case%%:*}
    ! cmake -S "$WORK/$name" -B "$WORK/$name/build" -DCMAKE_PREFIX_PATH="$SDK" \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=clang \
        -DCMAKE_C_COMPILER_TARGET=i686-pc-windows-msvc -DCMAKE_C_COMPILER_WORKS=ON \
        >"$WORK/$name.log" 2>&1 || fail "find_package(rurevov) took the $name project"
    tr -s ' \n' '  ' <"$WORK/$name.log" | grep -q "${case#*:}" ||
        fail "find_package(rurevov) refused the $name project otherwise: $(cat "$WORK/$name.log")"
done

failed=""
for build in $builds; do wait "$build" || failed=1; done
[ -z "$failed" ] || exit 1

(
    sample_tests x64
    rm -rf "$WORK/samples/build-x64/rurevov-wineprefix"
) &
samples_x64=$!

# built <script>: the folder where the README's commands of the script built the samples.
built() {
    case $1 in
    mingw-*) echo "$WORK/samples/build-${1#mingw-}" ;;
    *) echo "$WORK/$1/build" ;;
    esac
}

# Every program built, of its architecture.
for arch in $ARCHES; do
    for program in drives dynload erase_callback watch monitor; do
        for script in "mingw-$arch" "restricted-$arch"; do
            [ -f "$(built "$script")/$program.exe" ] ||
                fail "the README's $script commands built no $program.exe"
            image "$(built "$script")/$program.exe" "$arch"
        done
    done
    image "$WORK/pkg-config-$arch/drives.exe" "$arch"
    image "$WORK/pkg-config-$arch/watch.exe" "$arch"
    for consumer in "$WORK"/consumer-*-"$arch"*/consumer.exe; do
        image "$consumer" "$arch"
    done
done

# Samples of both architectures run as the README says, in the 64-bit prefix, where the kit's
# 64-bit korsim installs the kit's relay, as the guide installs it too.
readme wine wine "\$HOME/kor-prefix" "$WINEPREFIX"
run_readme wine "$WORK/samples"
expect_readme wine "$DRIVES
$DRIVES"
guide install-x64 guide-install-x64 "\$HOME/kor-prefix" "$WINEPREFIX"
run_readme guide-install-x64 "$WORK/samples"

# The README's session of "When a call returns 0": E:'s medium refused, and the request log
# decoded shows the refusal.
readme request-log request-log
run_readme request-log "$WORK/samples"
tr -d '\r' <"$WORK/request-log.out" | grep -A 2 '^E:  Simulated Tape 800$' |
    grep -q '^    medium  none$' &&
    grep -q ' x86 *13 media-info *drive=E: -> status 0 ' "$WORK/request-log.out" ||
    fail "the README's request-log commands printed: $(cat "$WORK/request-log.out")"
echo "the documented request-log commands: as expected"

# The README's command that reads the checkout's path from a PDB, for checking the DLL: the
# source folder that the kit was built from.
readme pdb-source pdb-source
run_readme pdb-source "$WORK"
[ "$(cat "$WORK/pdb-source.out")" = "fdebug-prefix-map=$SOURCE" ] ||
    fail "the README's pdb-source command printed: $(cat "$WORK/pdb-source.out")"

# The guide's scenario, served as the guide serves one, to the drives sample in the application's
# place: its drive, and its timeline's first event in the trace.
guide scenario my.ini
mv "$WORK/my.ini.sh" "$WORK/samples/my.ini"
guide serve guide-serve "myapp.exe" "build-x64/drives.exe"
(
    export WINEPATH
    WINEPATH=$(bin x64)
    run_readme guide-serve "$WORK/samples"
) || exit 1
grep -q '^E:  Tape Unit 4' "$WORK/guide-serve.out" &&
    grep -q ' event  fault refuse format-caps drive=E:' "$WORK/guide-serve.out" ||
    fail "the guide's serve commands printed: $(cat "$WORK/guide-serve.out")"
echo "the documented guide-serve commands: as expected"

# The programs that only read the drives share one simulator, those of each architecture one
# after another, beside the other architecture's. Each finds the library of its architecture,
# whose installation folder names the INI file.
serve reading
readers=""
for arch in $ARCHES; do
    (
        INI="$(bin "$arch")\\RIX\\RIX.INI"
        start "MinGW consumer ($arch) through find_package" "$arch" \
            "$WORK/consumer-mingw-$arch/consumer.exe"
        ends "MinGW consumer ($arch) through find_package" "$INI
E: ARCHIVE
$VERSION"
        for type in $CLANG_MSVC_TYPES; do
            start "clang consumer (MSVC target, $arch), build type $type" "$arch" \
                "$WORK/consumer-clang-msvc-$arch-$type/consumer.exe"
            ends "clang consumer (MSVC target, $arch), build type $type" "$INI
E: ARCHIVE"
        done
        for type in $CLANG_CL_TYPES; do
            start "clang-cl consumer ($arch), build type $type" "$arch" \
                "$WORK/consumer-clang-cl-$arch-$type/consumer.exe"
            ends "clang-cl consumer ($arch), build type $type" "$INI
E: ARCHIVE"
        done
        start "drives ($arch) through pkg-config" "$arch" "$WORK/pkg-config-$arch/drives.exe"
        ends "drives ($arch) through pkg-config" "$DRIVES"
        for script in "mingw-$arch" "restricted-$arch"; do
            start "dynload built by the $script commands" "$arch" "$(built "$script")/dynload.exe"
            ends "dynload built by the $script commands" "$SURVEY"
        done
        # A program with the library and RIX\ copied into its folder finds it there.
        copied="$WORK/copied-$arch"
        mkdir "$copied"
        cp -r "$SDK/bin/$arch/RUREVOV.DLL" "$SDK/bin/$arch/RIX" \
            "$WORK/samples/build-$arch/dynload.exe" "$copied/"
        start "dynload ($arch) beside a copy of the library" - "$copied/dynload.exe"
        ends "dynload ($arch) beside a copy of the library" "$SURVEY"
    ) &
    readers="$readers $!"
done
failed=""
for reader in $readers; do wait "$reader" || failed=1; done
[ -z "$failed" ] || exit 1
stop_serving

# The samples that take callbacks run for both architectures at once against one simulator,
# as 32-bit and 64-bit applications share the driver. The trace tells their requests apart.

# Erases whose ends arrive through callbacks: the 32-bit sample erases E:, the 64-bit one D:.
serve erase_callback
start erase_callback-x86 x86 "$WORK/samples/build-x86/erase_callback.exe" e:
start erase_callback-x64 x64 "$WORK/samples/build-x64/erase_callback.exe" d:
ends erase_callback-x86 'E:  erasing
E:  callback: the erase is in state 3 (over)
E:  erased: now "", format KX-800'
ends erase_callback-x64 'D:  erasing
D:  callback: the erase is in state 3 (over)
D:  erased: now "", format KX-400'
stop_serving
released erase_callback

# watch sees two changes of E in a row (the second only if it registered again) and a
# notification, then ends after its count of events.
serve watch
for arch in $ARCHES; do
    start "watch-$arch" "$arch" "$WORK/samples/build-$arch/watch.exe" 3
done
for arch in $ARCHES; do
    wait_for "$WORK/watch-$arch.out" '^watching' "the $arch watch's registrations"
done
korsim status E: flags=0x7
for arch in $ARCHES; do
    wait_for "$WORK/watch-$arch.out" 'flags 3 -> 7' "the $arch watch's first change"
done
korsim status E: flags2=0x20
for arch in $ARCHES; do
    wait_for "$WORK/watch-$arch.out" 'flags2 0 -> 20' "the $arch watch's second change"
done
korsim notify 7 -2
for arch in $ARCHES; do
    ends "watch-$arch" 'D:  USB Disk Cartridge, medium "BACKUP-2026-12"
E:  Simulated Tape 800, medium "ARCHIVE"
F:  Optical Drive, no medium
watching
E:  status changed:  flags 3 -> 7
E:  status changed:  flags2 0 -> 20
notification: code 7, detail -2'
done
stop_serving
released watch

# The monitor makes its window and its callback window, registers for every drive and for the
# notifications, follows E's medium taken out (it reads E again and registers from the new
# status), and once its window is closed releases everything and ends with exit code 0. What
# its controls show is the monitor test's.
serve monitor
for arch in $ARCHES; do
    start "monitor-$arch" "$arch" "$WORK/samples/build-$arch/monitor.exe"
done
for arch in $ARCHES; do
    for drive in D E F; do
        wait_for "$trace" " $arch  *10 register-callback  *record=drive-status .* drive=$drive: " \
            "the $arch monitor's registration for $drive:"
    done
    wait_for "$trace" " $arch  *10 register-callback  *record=user-notification " \
        "the $arch monitor's registration for notifications"
done
korsim eject E:
for arch in $ARCHES; do
    wait_for "$trace" " $arch  *10 register-callback  *record=drive-status .* drive=E: seen=0x1/" \
        "the $arch monitor's following E: without its medium"
done
# taskkill closes their windows. The 32-bit taskkill that `wine` runs finds no 64-bit process
# by its name, but any by its id, which the trace gives.
for arch in $ARCHES; do
    pid=$(sed -n "s/^ *[0-9.]* *\([0-9]*\) $arch .* register-callback .*/\1/p" "$trace" | head -n 1)
    wine taskkill /pid "$pid" >/dev/null
done
for arch in $ARCHES; do
    ends "monitor-$arch" ""
done
stop_serving
released monitor

wait "$win32" || exit 1
wait "$samples_x64" || exit 1
