#!/bin/sh
# The kit of one commit, built twice from this source folder by `run.sh kit` in two build folders
# of different names and depths, with only what the kit needs: the two archives are
# byte-identical, and so is every file in them (the DLLs, programs, import libraries, PDB and
# debug files, the reference). The modules' PE headers carry the time of SOURCE_DATE_EPOCH, or
# else the last commit's. Prints each file's SHA-256 in both; the folders are removed after a
# passing run.
# usage: reproducible_test.sh <source folder> <scratch folder> <version>
set -e
SOURCE=$1
WORK=$2
VERSION=$3
rm -rf "$WORK"
mkdir -p "$WORK"

fail() {
    echo "reproducible_test: $*" >&2
    exit 1
}

# kit <build folder>: the SDK archive that `run.sh kit` makes in that folder, unpacked beside it
# in <build folder>.kit.
kit() {
    BUILD="$1" sh "$SOURCE/run.sh" kit >"$1.log" 2>&1 ||
        fail "$(printf 'run.sh kit in %s failed:\n%s' "$1" "$(tail -20 "$1.log")")"
    mkdir "$1.kit"
    (cd "$1.kit" && cmake -E tar xf "$1/rurevov-sdk-$VERSION-windows.zip")
}
ONE="$WORK/one/build"
TWO="$WORK/two/a/longer/folder"
mkdir -p "$(dirname "$ONE")" "$(dirname "$TWO")"
kit "$ONE"
kit "$TWO"

# Each file of either kit with its hash in each, "-" where it is missing.
files=$(cd "$ONE.kit" && find . -type f; cd "$TWO.kit" && find . -type f)
differ=""
for file in $(echo "$files" | sort -u); do
    one=$(sha256sum "$ONE.kit/$file" 2>/dev/null | cut -c1-64)
    two=$(sha256sum "$TWO.kit/$file" 2>/dev/null | cut -c1-64)
    printf '%s  %s  %s\n' "${one:--}" "${two:--}" "${file#./}"
    [ -n "$one" ] && [ "$one" = "$two" ] || differ="$differ ${file#./}"
done
[ -z "$differ" ] || fail "the two builds' kits differ in:$differ"
archive="rurevov-sdk-$VERSION-windows.zip"
cmp -s "$ONE/$archive" "$TWO/$archive" || fail "the two archives differ"
printf '%s  %s\n' "$(sha256sum "$ONE/$archive" | cut -c1-64)" "$archive"

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$SOURCE" log -1 --format=%ct)}
for module in "$ONE.kit"/*/bin/*/RUREVOV.DLL "$ONE.kit"/*/bin/*/RIX/ZIVIDIV.EXE; do
    stamp=$(TZ=UTC0 x86_64-w64-mingw32-objdump -p "$module" | sed -n 's/^Time\/Date\t\t//p')
    [ "$stamp" = "$(LC_ALL=C TZ=UTC0 date -u -d "@$epoch" '+%a %b %e %H:%M:%S %Y')" ] ||
        fail "${module#"$ONE.kit/"} carries the time $stamp, not that of $epoch"
done
rm -rf "$WORK"
echo "the two builds' kits are byte-identical"
