#!/bin/sh
# The installed SDK: its layout; a MinGW program built with find_package(rurevov) and run from
# the installed bin folder; and, where clang and lld-link are at hand, a DLL linked as MSVC's
# linker links, against lib/RUREVOV.lib alone, whose calls reach the library.
# usage: check.sh <build folder> <source folder> <version>   (WINEPREFIX set)
set -e
BUILD="$1"
SOURCE="$2"
VERSION="$3"
WORK="$BUILD/sdk-check"
SDK="$WORK/sdk"
rm -rf "$WORK"
cmake --install "$BUILD" --prefix "$SDK" >/dev/null

for file in bin/RUREVOV.DLL bin/RIX/ZIVIDIV.EXE bin/RIX/RIX.INI include/rurevov.h \
        include/rurevov.def lib/libRUREVOV.dll.a lib/RUREVOV.lib \
        lib/cmake/rurevov/rurevov-config.cmake lib/cmake/rurevov/rurevov-config-version.cmake \
        bin/korsim.exe bin/korrelay.sys share/rurevov/scenarios/demo.ini share/doc/rurevov/SIMULATOR.md; do
    [ -f "$SDK/$file" ] || { echo "the SDK lacks $file" >&2; exit 1; }
done

cmake -S "$SOURCE/tests/sdk" -B "$WORK/consumer" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$SOURCE/cmake/toolchain-mingw-i686.cmake" \
    -DCMAKE_PREFIX_PATH="$SDK" >/dev/null
cmake --build "$WORK/consumer" >/dev/null
cp "$WORK/consumer/consumer.exe" "$SDK/bin/"

ini="$(winepath -w "$SDK/bin" 2>/dev/null)\\RIX\\RIX.INI"
expected="$ini
$VERSION"
probe=""
if command -v clang >/dev/null && command -v lld-link >/dev/null; then
    clang --target=i686-pc-windows-msvc -O1 -I"$SDK/include" -c "$SOURCE/tests/sdk/msvc_probe.c" \
        -o "$WORK/probe.obj"
    lld-link -nologo -dll -noentry -nodefaultlib -out:"$SDK/bin/probe.dll" "$WORK/probe.obj" \
        "$SDK/lib/RUREVOV.lib"
    probe=probe.dll
    expected="$expected
$ini"
else
    echo "clang or lld-link missing: the MSVC import library is not linked against" >&2
fi
actual="$(cd "$SDK/bin" && wine consumer.exe $probe | tr -d '\r')"
if [ "$actual" != "$expected" ]; then
    printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$actual" >&2
    exit 1
fi
echo "SDK layout, find_package consumer${probe:+ and MSVC-linked probe}: as expected"
