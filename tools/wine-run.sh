#!/usr/bin/env bash
# wine-run.sh <wine loader> <program> [<arg>...]
#
# How ctest starts every test. The program's stdout/stderr go to a file that
# is printed once it exits, so helper processes Wine spawns on demand
# (services.exe, explorer.exe /desktop, rpcss.exe, ...) inherit that file
# rather than ctest's pipe; ctest would otherwise wait for them to exit,
# which with a persistent wineserver is never. The exit status is the program's.
#
# A program that fails without printing anything (a crash before its first
# line, a loader that gave up) is run once more with Wine's error messages on
# (WINEDEBUG=${DVR_WINEDEBUG_RERUN:-err+all}), and that run's output is
# printed too. The second run only explains: the status is the first run's.
set -u
log="$(mktemp "${TMPDIR:-/tmp}/dvr-wine-run.XXXXXX")"
rerun_log="$log.rerun"
# Printed on every way out, also when ctest ends the run at its timeout.
printed=0
trap '[ "$printed" = 1 ] || cat "$log"; rm -f "$log" "$rerun_log"' EXIT

started=$(date +%s.%N)
"$@" </dev/null >"$log" 2>&1
status=$?
cat "$log"
printed=1
if [ "$status" -ne 0 ] && [ ! -s "$log" ]; then
    took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    printf 'wine-run: %s ended with status %d (0x%02X) after %s s without any output\n' \
        "${2:-$1}" "$status" "$status" "$took"
    debug="${DVR_WINEDEBUG_RERUN:-err+all}"
    printf 'wine-run: running it once more with WINEDEBUG=%s\n' "$debug"
    WINEDEBUG="$debug" "$@" </dev/null >"$rerun_log" 2>&1
    rerun_status=$?
    sed 's/^/wine-run | /' "$rerun_log"
    printf 'wine-run: the second run ended with status %d (0x%02X); the test fails with the first status\n' \
        "$rerun_status" "$rerun_status"
fi
exit "$status"
