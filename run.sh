#!/bin/sh
# Builds RUREVOV.DLL and its companions, prepares the Wine prefix, and runs the demo or the tests.
#   ./run.sh demo    build everything and run the demo against the simulated driver
#   ./run.sh test    build everything and run every test
# On a Debian machine as root it first installs what it needs.
set -e
cd "$(dirname "$0")"
BUILD=${BUILD:-build}

# Debian 12 packages: Wine with its 32-bit part, the cross compilers, the build tools,
# GoogleTest's sources, clang with libFuzzer (which clang only recommends) for the native fuzz
# runs, llvm and lld for the MSVC import library and the SDK's MSVC-style consumers, pkg-config
# for its pkg-config consumer, Xvfb (with xauth for xvfb-run) for the monitor's real window,
# Wine's Windows headers for compiling the public header as an MSVC-target program, and Doxygen
# for the reference.
PACKAGES="wine wine32:i386 g++-mingw-w64-i686-posix cmake make googletest clang libclang-rt-14-dev llvm lld pkg-config xvfb xauth libwine-dev doxygen"

install_packages() {
    need=""
    for package in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
            need="$need $package"
    done
    [ -z "$need" ] && return
    if [ "$(id -u)" != 0 ]; then
        echo "run.sh: missing packages:$need (run as root to install them)" >&2
        exit 1
    fi
    dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need
}

build() {
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" -j"$(nproc)"
}

# One persistent wineserver for the whole run keeps the relay driver loaded between programs.
# Wine's service processes start with the first program and inherit its output; starting them
# here, with output to /dev/null, keeps them from holding a test's output pipe open.
with_wineserver() {
    export WINEPREFIX="$PWD/$BUILD/wineprefix" WINEDEBUG=-all
    wineserver -p
    wine "$BUILD/bin/korsim.exe" install </dev/null >/dev/null 2>&1
    status=0
    "$@" || status=$?
    wineserver -k 2>/dev/null || true
    return $status
}

case "$1" in
demo)
    install_packages
    build
    with_wineserver cmake --build "$BUILD" --target demo
    ;;
test)
    install_packages
    build
    with_wineserver ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 600
    ;;
*)
    echo "usage: ./run.sh demo | test" >&2
    exit 2
    ;;
esac
