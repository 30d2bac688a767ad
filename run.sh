#!/bin/sh
# Builds RUREVOV.DLL and its companions, prepares the Wine prefix, and runs the demo or the tests.
#   ./run.sh demo    build what the demo needs and run it against the simulated driver
#   ./run.sh test    build everything and run every test
#   ./run.sh kit     build only what the SDK holds, and pack it into its archive
# BUILD names the build folder, absolute or relative to this one (default: build). On a Debian
# machine as root it first installs what it needs.
set -e
cd "$(dirname "$0")"
BUILD=${BUILD:-build}
case $BUILD in
/*) ;;
*) BUILD=$PWD/$BUILD ;;
esac
# Every Wine program of the run uses the build's prefix, and Wine's menu builder writes no
# menu entries or file associations into the home folder.
export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"

# Debian 12 packages: Wine with its 32-bit and 64-bit parts; clang and lld, which build both
# Windows trees on the runtime of MinGW's cross compilers of both architectures (which the SDK's
# samples build with too), and llvm, whose tools strip the modules and make the MSVC import
# libraries; the build tools, and git, whose last commit gives the build its time; GoogleTest's
# sources, clang's libFuzzer (which clang only recommends) for the native fuzz runs, clang-cl
# (in clang-tools-14) for the SDK's MSVC-style consumers, pkg-config for its pkg-config
# consumer, Xvfb (with xauth for xvfb-run) for the monitor's real window, Wine's Windows headers
# for compiling the public header as an MSVC-target program, Doxygen for the reference, Python
# for the reference's input filter and its browser test, and Chromium, the browser in which
# that test loads every page of the reference.
PACKAGES="wine wine32:i386 wine64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix cmake make
    git googletest clang clang-tools-14 libclang-rt-14-dev llvm lld pkg-config xvfb xauth
    libwine-dev doxygen python3 chromium"

say() { echo "run.sh: $*" >&2; }

# The run's Wine processes end with it, however it ends: the wineserver of each prefix in the
# build folder takes every program of that prefix with it. A step still running is ended first,
# with all it started, so that it starts no Wine program afterwards. A run that builds nothing
# leaves the prefixes alone.
step=""
building=""
stop_run() {
    if [ -n "$step" ]; then
        kill -TERM "-$step" 2>/dev/null || true
        wait "$step" 2>/dev/null || true
        step=""
    fi
    [ -n "$building" ] || return 0
    for prefix in "$BUILD"/wineprefix*; do
        if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
    done
}
trap stop_run EXIT
trap 'trap - EXIT; stop_run; say "stopped by SIGHUP"; exit 129' HUP
trap 'trap - EXIT; stop_run; say "stopped by SIGINT"; exit 130' INT
trap 'trap - EXIT; stop_run; say "stopped by SIGTERM"; exit 143' TERM

# Runs a step in a session of its own, which stop_run can end with everything in it, and
# waits for it there, where a signal to this script is handled at once. A failed step is named.
run_step() {
    what=$1
    shift
    setsid "$@" &
    step=$!
    status=0
    wait "$step" || status=$?
    step=""
    if [ "$status" != 0 ]; then
        say "$what failed (exit code $status)"
        exit "$status"
    fi
}

install_packages() {
    need=""
    for package in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
            need="$need $package"
    done
    [ -z "$need" ] && return
    if [ "$(id -u)" != 0 ]; then
        say "missing packages:$need (run as root to install them)"
        exit 1
    fi
    mkdir -p "$BUILD"
    log="$BUILD/packages.log"
    say "installing$need and what they need; this may take a minute or more (details in $log)"
    if ! { dpkg --add-architecture i386 && apt-get update &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need; } \
        >"$log" 2>&1; then
        say "installing the packages failed; the end of $log:"
        tail -n 15 "$log" >&2
        exit 1
    fi
    grep -E "newly installed|^Need to get|^After this operation" "$log" | sed 's/^/run.sh: /' >&2
}

configure() {
    building=1
    run_step "configuring the build" cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
}

# One persistent wineserver for the whole run keeps the relay driver loaded between programs.
# Wine's service processes start with the first program and inherit its output; starting them
# here, with output to a file, keeps them from holding a test's output pipe open.
start_wineserver() {
    # A server left running for the prefix, by an earlier run or by hand, would refuse this one.
    wineserver -k 2>/dev/null || true
    if ! wineserver -p; then
        say "starting the wineserver of $WINEPREFIX failed"
        exit 1
    fi
    log="$BUILD/korsim-install.log"
    if ! wine "$BUILD/x64/bin/korsim.exe" install </dev/null >"$log" 2>&1; then
        say "installing the relay driver (korsim install) failed; $log says:"
        sed 's/^/    /' "$log" >&2
        exit 1
    fi
}

case "$1" in
demo)
    install_packages
    configure
    # The library, the command program, the simulator and the prefix of each tree: not the
    # tests.
    run_step "building the demo" cmake --build "$BUILD" -j"$(nproc)" \
        --target x86-demo x64-demo wineprefix
    start_wineserver
    run_step "running the demo" cmake --build "$BUILD" --target demo
    ;;
test)
    install_packages
    configure
    run_step "building" cmake --build "$BUILD" -j"$(nproc)"
    start_wineserver
    run_step "testing" ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 600
    ;;
kit)
    install_packages
    configure
    run_step "building the kit" cmake --build "$BUILD" -j"$(nproc)" --target kit
    run_step "packing the kit" sh -c 'cd "$1" && cpack -G ZIP >/dev/null' sh "$BUILD"
    say "the kit: $(ls -t "$BUILD"/rurevov-sdk-*-windows.zip | head -n 1)"
    ;;
-h | --help | '/?')
    sed -n '2,7s/^# \{0,1\}//p' "$(basename "$0")"
    ;;
*)
    echo "usage: ./run.sh demo | test | kit   (./run.sh --help tells more)" >&2
    exit 2
    ;;
esac
