#!/bin/sh
# Makes docs/reference.png, an export's entry in the HTML reference as the README shows it: the
# erase's page of the build tree's reference, its names linked, in headless Chromium.
# usage: cmake/reference-screenshot.sh [build folder]   (after a build; needs Debian's chromium)
set -e
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
page="$BUILD/reference/share/doc/rurevov/reference/group__erase.html"
[ -f "$page" ] || { echo "reference-screenshot: build first" >&2; exit 1; }
command -v chromium >/dev/null ||
    { echo "reference-screenshot: chromium is missing (Debian package chromium)" >&2; exit 1; }

# Chromium keeps its profile, crash reports and caches in the scratch folder, not in the home
# folder; its sandbox refuses root. The virtual time lets the page's scripts draw its menu.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sandbox=""
[ "$(id -u)" != 0 ] || sandbox=--no-sandbox
HOME=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache chromium --headless \
    --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" $sandbox \
    --hide-scrollbars --window-size=960,1300 --virtual-time-budget=2000 \
    --screenshot="$PWD/docs/reference.png" "file://$page" >"$work/log" 2>&1 ||
    { echo "reference-screenshot: chromium failed:" >&2; tail -5 "$work/log" >&2; exit 1; }
echo "reference-screenshot: docs/reference.png"
