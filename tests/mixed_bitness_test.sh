#!/bin/sh
# A 32-bit and a 64-bit application against one simulated driver at once, as a 64-bit Windows
# runs both against its one driver: the command program of each tree watches drive E: while the
# medium is taken out and put back, and then each erases a drive of its own at the same time.
# Both registrations are delivered, each process holds its own while it runs, and every
# operation and registration is released by the process that made it, as the trace (which names
# each client's architecture) shows.
# usage: mixed_bitness_test.sh <build folder>   (WINEPREFIX the 64-bit prefix, its relay installed)
set -e
BUILD=$1
WORK=$BUILD/mixed-bitness
KORSIM="$BUILD/x64/bin/korsim.exe"
rm -rf "$WORK"
mkdir -p "$WORK"

fail() {
    echo "mixed_bitness_test: $*" >&2
    [ -f "$WORK/trace" ] && sed 's/^/    /' "$WORK/trace" >&2
    exit 1
}
# zividiv <architecture> <arguments>: the command program of that architecture's tree.
zividiv() {
    tree=$1
    shift
    wine "$BUILD/$tree/bin/RIX/ZIVIDIV.EXE" "$@"
}
korsim() { wine "$KORSIM" "$@" >/dev/null || fail "korsim $* failed"; }

# wait_for <file> <pattern> <what>: waits up to 60 seconds for a line of the file that matches.
wait_for() {
    tries=0
    until grep -q "$2" "$1" 2>/dev/null; do
        [ "$tries" -lt 600 ] || fail "$3 did not happen"
        sleep 0.1
        tries=$((tries + 1))
    done
}

wine "$KORSIM" serve --trace >"$WORK/trace" 2>&1 &
server=$!
trap 'wine "$KORSIM" stop >/dev/null 2>&1 || true' EXIT
wine "$KORSIM" ready || fail "korsim serve does not serve"

# watcher <architecture>: the Linux process of this run's watcher of that architecture. Its
# command line begins with the program's path (Wine gives a 64-bit program's its Windows path,
# and starts it from start.exe); its environment holds this run's mark, since a watcher of
# another test or prefix may run the same program at the same time.
watcher() {
    for pid in $(pgrep -f "^(Z:|/).*[\\/]$1[\\/]bin[\\/]RIX[\\/]ZIVIDIV.EXE watch"); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "KOR_MIXED_WATCHER=$$-$1"; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# Both watch E:; each registration is seen in the trace with its client's architecture.
for arch in x86 x64; do
    KOR_MIXED_WATCHER=$$-$arch zividiv $arch watch e: 600 >"$WORK/watch-$arch" 2>&1 &
    eval "watch_$arch=\$!"
    wait_for "$WORK/trace" " $arch  *10 register-callback  *record=drive-status .*drive=E:" \
        "the $arch watcher's registration"
done
# Each holds its own registration, listed under its process and architecture.
listing=$(wine "$KORSIM" drives | tr -d '\r') || fail "korsim drives failed"
for arch in x86 x64; do
    echo "$listing" | grep -q "^pid [0-9]* $arch: 1 registration " ||
        fail "the $arch watcher holds no registration of its own: $listing"
done
korsim eject E:
for arch in x86 x64; do
    wait_for "$WORK/watch-$arch" "flags 0000000000000003 -> 0000000000000001" \
        "the $arch watcher's first change"
done
korsim insert E: MIXED
for arch in x86 x64; do
    wait_for "$WORK/watch-$arch" "flags 0000000000000001 -> 0000000000000003" \
        "the $arch watcher's second change"
done
# Ctrl+C ends a watch: it cancels its registration and says how many changes it saw. The
# signal goes to the program's own Linux process.
for arch in x86 x64; do
    pid=$(watcher $arch) || fail "no $arch watcher runs"
    kill -INT "$pid"
done
for arch in x86 x64; do
    status=0
    eval "wait \$watch_$arch" || status=$?
    [ "$status" = 3 ] || fail "the $arch watcher exited with $status, not 3 (interrupted)"
    grep -q "2 changes seen" "$WORK/watch-$arch" || fail "the $arch watcher: $(cat "$WORK/watch-$arch")"
done

# Each erases a drive of its own at once.
zividiv x86 erase d: /y >"$WORK/erase-x86" 2>&1 &
erase=$!
zividiv x64 erase e: /y >"$WORK/erase-x64" 2>&1 || fail "the x64 erase: $(cat "$WORK/erase-x64")"
wait "$erase" || fail "the x86 erase: $(cat "$WORK/erase-x86")"
trap - EXIT
korsim stop
wait "$server"

# Every operation started and every callback registered is released by its own process, whose
# architecture the trace names; each architecture did both.
awk '
    / start-op .* -> status 1 op=/ { match($0, /op=0x[0-9a-f]+/); made[substr($0, RSTART + 3, RLENGTH - 3)] = $2 " " $3 }
    / register-callback .* -> status 1 handle=/ { match($0, /handle=0x[0-9a-f]+/); made[substr($0, RSTART + 7, RLENGTH - 7)] = $2 " " $3 }
    / free-op .* -> status 1/ || / release-callback .* -> status 1/ {
        match($0, /(op|handle)=0x[0-9a-f]+/); handle = substr($0, RSTART, RLENGTH); sub(/^[a-z]+=/, "", handle)
        freed[handle] = $2 " " $3
    }
    END {
        for (handle in made) {
            if (!(handle in freed)) { print handle " of " made[handle] " is not released"; bad = 1 }
            else if (freed[handle] != made[handle]) { print handle " of " made[handle] " is released by " freed[handle]; bad = 1 }
            split(made[handle], owner, " "); seen[owner[2]] = 1
        }
        if (!("x86" in seen) || !("x64" in seen)) { print "not both architectures made handles"; bad = 1 }
        exit bad
    }' "$WORK/trace" >"$WORK/owners" || fail "$(cat "$WORK/owners")"
rm -rf "$WORK"
echo "a 32-bit and a 64-bit ZIVIDIV served at once; each released what it made"
