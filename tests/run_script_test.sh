#!/bin/sh
# run.sh with an absolute BUILD, sent SIGTERM as soon as the Wine prefix that it makes in that
# folder has a wineserver: it stops at once, says why, and leaves no process of its run behind.
# A process is the run's when its environment names a prefix in that folder, as run.sh sets it
# for everything that it starts.
# usage: run_script_test.sh <source folder> <absolute scratch folder>
set -e
SOURCE=$1
BUILD=$2
LOG=$BUILD.log
rm -rf "$BUILD"

fail() {
    echo "run_script_test: $*" >&2
    sed 's/^/    /' "$LOG" >&2
    exit 1
}

# The processes of the run, with their command lines.
of_the_run() {
    for process in /proc/[0-9]*; do
        if tr '\0' '\n' 2>/dev/null <"$process/environ" | grep -q "^WINEPREFIX=$BUILD/"; then
            echo "${process#/proc/} $(tr '\0' ' ' 2>/dev/null <"$process/cmdline")"
        fi
    done
}

BUILD="$BUILD" "$SOURCE/run.sh" demo >"$LOG" 2>&1 &
run=$!
waited=0
until of_the_run | grep -q wineserver; do
    kill -0 "$run" 2>/dev/null || fail "run.sh ended before it started Wine"
    [ "$waited" -lt 600 ] || fail "no wineserver in $BUILD after 5 minutes"
    sleep 0.5
    waited=$((waited + 1))
done
kill -TERM "$run"
status=0
wait "$run" || status=$?
[ "$status" = 143 ] || fail "run.sh exited with $status after SIGTERM, not 143"
grep -q "^run.sh: stopped by SIGTERM" "$LOG" || fail "run.sh did not say why it stopped"
waited=0
while [ -n "$(of_the_run)" ] && [ "$waited" -lt 20 ]; do
    sleep 0.5
    waited=$((waited + 1))
done
left=$(of_the_run)
[ -z "$left" ] || fail "processes of the run are left: $left"
rm -rf "$BUILD" "$LOG"
echo "run.sh stopped by SIGTERM, nothing of its run left"
