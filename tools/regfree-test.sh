#!/usr/bin/env bash
# regfree-test.sh <wine loader> <work dir> <host program> <DvrRange.dll>
#
# Runs a registration-free host in a Wine prefix made fresh for the run:
# <work dir>/prefix is created from nothing (wineboot), the host and the DLL
# are copied side by side into <work dir>/app, and the host runs there with
# nothing registered. The prefix has its own wineserver, started detached and
# stopped at the end. Passes when the host exits 0 and prints the line
# "host checks passed" (a host that stops early may still exit 0).
set -u
if [ $# -ne 4 ]; then
    echo "usage: $0 <wine loader> <work dir> <host program> <DvrRange.dll>" >&2
    exit 2
fi
loader=$1 work=$2 host=$3 dll=$4
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
prefix="$work/prefix"
app="$work/app"

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

# A server left over from an interrupted run of this prefix goes first.
[ -d "$prefix" ] && "$wineserver" -k >/dev/null 2>&1
rm -rf "$prefix" "$app"
mkdir -p "$prefix" "$app"
cp "$host" "$dll" "$app/" || exit 1

stop_server() {
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
}
trap stop_server EXIT
# Detached, output on /dev/null: see tools/wine-env.sh.
setsid -w "$wineserver" -p </dev/null >/dev/null 2>&1 || true

if ! timeout 120 "$wine64" wineboot -i >"$work/wineboot.log" 2>&1; then
    echo "wineboot -i failed for $prefix:" >&2
    cat "$work/wineboot.log" >&2
    exit 1
fi

"$loader" "$app/$(basename "$host")" </dev/null >"$work/host.log" 2>&1
code=$?
cat "$work/host.log"
if [ "$code" -ne 0 ]; then
    echo "host exited with $code" >&2
    exit 1
fi
if ! tr -d '\r' <"$work/host.log" | grep -qx "host checks passed"; then
    echo "host output lacks the line \"host checks passed\" (stopped early?)" >&2
    exit 1
fi
