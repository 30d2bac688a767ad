#!/bin/sh
# The SDK archive as a user gets it: `cpack -G ZIP`, unpacked; its layout and its stripped DLL
# with separate debug information; then programs built against it with every toolchain at
# hand, each run under Wine against a simulated driver with the SDK's bin folder on PATH:
#   MinGW gcc through find_package (the consumer and the SDK's own samples), clang in GNU mode
#   for the MSVC target (no build type and Debug), clang-cl in every build configuration, and
#   the MinGW gcc through pkg-config.
# usage: check.sh <build folder> <source folder> <version>   (WINEPREFIX set)
set -e
BUILD="$1"
SOURCE="$2"
VERSION="$3"
WORK="$BUILD/sdk-check"
rm -rf "$WORK"
mkdir -p "$WORK"

fail() { echo "sdk check: $*" >&2; exit 1; }

(cd "$BUILD" && cpack -G ZIP -B "$WORK" >/dev/null) || fail "cpack -G ZIP failed"
archive="$WORK/rurevov-sdk-$VERSION-win32.zip"
[ -f "$archive" ] || fail "cpack made no $(basename "$archive")"
(cd "$WORK" && cmake -E tar xf "$archive")
SDK="$WORK/rurevov-sdk-$VERSION-win32"

for file in README.md CHANGELOG.md bin/RUREVOV.DLL bin/RUREVOV.dll.debug bin/RIX/ZIVIDIV.EXE \
        bin/RIX/RIX.INI include/rurevov.h include/rurevov.hpp include/rurevov.def \
        lib/libRUREVOV.dll.a lib/RUREVOV.lib lib/cmake/rurevov/rurevov-config.cmake \
        lib/cmake/rurevov/rurevov-config-version.cmake lib/pkgconfig/rurevov.pc \
        share/doc/rurevov/ABI.md share/doc/rurevov/monitor.png \
        share/doc/rurevov/reference/index.html samples/CMakeLists.txt samples/drives.c \
        samples/dynload.c samples/erase_callback.c samples/watch.cpp samples/monitor/monitor.c \
        bin/korsim.exe bin/korrelay.sys share/rurevov/scenarios/demo.ini \
        share/doc/rurevov/SIMULATOR.md; do
    [ -f "$SDK/$file" ] || fail "the SDK lacks $file"
done

# The DLL carries no debug sections, only the link to its debug file, which holds them.
sections() { i686-w64-mingw32-objdump -h "$1" | awk '{ print $2 }'; }
! sections "$SDK/bin/RUREVOV.DLL" | grep -q '^\.debug_' || fail "RUREVOV.DLL is not stripped"
sections "$SDK/bin/RUREVOV.DLL" | grep -q '^\.gnu_debuglink$' || fail "RUREVOV.DLL has no debug link"
i686-w64-mingw32-objdump -s -j .gnu_debuglink "$SDK/bin/RUREVOV.DLL" | grep -q 'RUREVOV.dll.de' ||
    fail "RUREVOV.DLL does not link to RUREVOV.dll.debug"
sections "$SDK/bin/RUREVOV.dll.debug" | grep -q '^\.debug_info$' ||
    fail "RUREVOV.dll.debug holds no debug information"

# Runs a program with the SDK's bin folder on PATH, served by a simulator with the sample
# drives; its output must be the expected lines.
BIN_WINDOWS="$(winepath -w "$SDK/bin" 2>/dev/null)"
SERVED="$BUILD/bin/served.exe"
expect() {
    what="$1"
    expected="$2"
    shift 2
    actual="$(WINEPATH="$BIN_WINDOWS" wine "$SERVED" "$@" | tr -d '\r')" ||
        fail "$what: $* failed: $actual"
    [ "$actual" = "$expected" ] ||
        fail "$(printf '%s: expected:\n%s\ngot:\n%s' "$what" "$expected" "$actual")"
    echo "$what: as expected"
}
ini="$BIN_WINDOWS\\RIX\\RIX.INI"
label="E: ARCHIVE"

# consume <name> <toolchain file> <build type> [cmake options]: builds tests/sdk against the SDK.
consume() {
    folder="$WORK/$1"
    cmake -S "$SOURCE/tests/sdk" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$2" -DCMAKE_BUILD_TYPE="$3" \
        -DCMAKE_PREFIX_PATH="$SDK" "$4" >"$folder.log" 2>&1 &&
        cmake --build "$folder" >>"$folder.log" 2>&1 ||
        fail "$(printf '%s: the build failed:\n%s' "$1" "$(tail -20 "$folder.log")")"
    CONSUMER="$(winepath -w "$folder/consumer.exe" 2>/dev/null)"
}

mingw="$SOURCE/cmake/toolchain-mingw-i686.cmake"
consume mingw "$mingw" Release -DKOR_NO_C_RUNTIME=OFF
expect "MinGW, find_package" "$ini
$label
$VERSION" "$CONSUMER"

# The samples as the SDK ships them, built against it.
cmake -S "$SDK/samples" -B "$WORK/samples" -DCMAKE_TOOLCHAIN_FILE="$mingw" \
    -DCMAKE_PREFIX_PATH="$SDK" >"$WORK/samples.log" 2>&1 &&
    cmake --build "$WORK/samples" >>"$WORK/samples.log" 2>&1 ||
    fail "$(printf 'the samples do not build against the SDK:\n%s' "$(tail -20 "$WORK/samples.log")")"
expect "MinGW, the SDK's dynload sample" "D:  USB Disk Cartridge       BACKUP-2026-12
E:  Simulated Tape 800       ARCHIVE
F:  Optical Drive            (no medium)" "$(winepath -w "$WORK/samples/dynload.exe" 2>/dev/null)"
expect "MinGW, the SDK's erase_callback sample" 'E:  erasing
E:  callback: the erase is in state 3 (over)
E:  erased: now "", format KX-800' "$(winepath -w "$WORK/samples/erase_callback.exe" 2>/dev/null)" e:

# MSVC-style consumers link with RUREVOV.lib whatever the build type.
for type in "" Debug; do
    consume "clang-msvc-${type:-none}" "$SOURCE/tests/sdk/toolchain-clang-msvc.cmake" "$type" \
        -DKOR_NO_C_RUNTIME=ON
    expect "clang (GNU mode, MSVC target), build type ${type:-none}" "$ini
$label" "$CONSUMER"
done
for type in "" Debug Release RelWithDebInfo MinSizeRel; do
    consume "clang-cl-${type:-none}" "$SOURCE/tests/sdk/toolchain-clang-cl.cmake" "$type" \
        -DKOR_NO_C_RUNTIME=ON
    expect "clang-cl, build type ${type:-none}" "$ini
$label" "$CONSUMER"
done

# pkg-config, with only the SDK's package files in sight.
flags="$(PKG_CONFIG_LIBDIR="$SDK/lib/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags --libs rurevov)" ||
    fail "pkg-config does not find rurevov"
# shellcheck disable=SC2086 # the flags are words
i686-w64-mingw32-gcc-posix -Wall -Wextra -o "$WORK/pkg-config-consumer.exe" \
    "$SOURCE/tests/sdk/consumer.c" $flags -lversion || fail "the pkg-config build failed"
expect "MinGW gcc, pkg-config" "$ini
$label
$VERSION" "$(winepath -w "$WORK/pkg-config-consumer.exe" 2>/dev/null)"
