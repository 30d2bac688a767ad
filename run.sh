#!/bin/sh
# Builds RUREVOV.DLL and its companions, prepares the Wine prefix, and runs the demo or the tests.
#   ./run.sh demo    build everything and run the demo against the simulated driver
#   ./run.sh test    build everything and run every test
# On a Debian machine as root it first installs what it needs.
set -e
cd "$(dirname "$0")"
BUILD=${BUILD:-build}

install_packages() {
    need=""
    command -v wine >/dev/null 2>&1 || need="$need wine wine32:i386"
    command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-i686-posix"
    command -v cmake >/dev/null 2>&1 || need="$need cmake"
    command -v make >/dev/null 2>&1 || need="$need make"
    command -v clang >/dev/null 2>&1 || need="$need clang"
    # libFuzzer for the native fuzz runs; clang only recommends it.
    [ -f "$(clang -print-resource-dir 2>/dev/null)/lib/linux/libclang_rt.fuzzer-x86_64.a" ] ||
        need="$need libclang-rt-14-dev"
    [ -d /usr/src/googletest ] || need="$need googletest"
    # The MSVC import library is written by llvm-dlltool and checked with lld-link.
    command -v llvm-dlltool >/dev/null 2>&1 || command -v llvm-dlltool-14 >/dev/null 2>&1 || need="$need llvm"
    command -v lld-link >/dev/null 2>&1 || need="$need lld"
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
