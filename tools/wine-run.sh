#!/usr/bin/env bash
# wine-run.sh <wine loader> <program> [<arg>...]
#
# How ctest starts every test. The program's stdout/stderr go to a file that
# is printed once it exits, so helper processes Wine spawns on demand
# (services.exe, explorer.exe /desktop, rpcss.exe, ...) inherit that file
# rather than ctest's pipe; ctest would otherwise wait for them to exit,
# which with a persistent wineserver is never. The exit status is the program's.
set -u
log="$(mktemp "${TMPDIR:-/tmp}/dvr-wine-run.XXXXXX")"
trap 'cat "$log"; rm -f "$log"' EXIT
"$@" </dev/null >"$log" 2>&1
exit $?
