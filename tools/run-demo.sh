#!/usr/bin/env bash
# Runs the demo under Wine in the project prefix (one wineserver, stopped afterwards).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
cd "$DVR_ROOT"

# examples/typical.vbs run by the 64-bit cscript against dist/x64/DvrRange.dll,
# registered in the prefix for the run and unregistered afterwards.
dll="dist/x64/DvrRange.dll"
demo="examples/typical.vbs"
if [ ! -f "$dll" ]; then
    echo "$dll not built (run: make build)" >&2
    exit 2
fi
winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }

trap 'dvr_wine_end' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

dvr_wine_begin || exit 1

if ! "$DVR_WINE64" regsvr32 /s "$(winpath "$dll")"; then
    echo "regsvr32 $dll failed" >&2
    exit 1
fi
"$DVR_WINE64" cscript //nologo "$(winpath "$demo")" "$@"
status=$?
"$DVR_WINE64" regsvr32 /u /s "$(winpath "$dll")"
exit "$status"
