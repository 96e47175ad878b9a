#!/usr/bin/env bash
# Runs the demo under Wine in the project prefix (one wineserver, stopped afterwards):
# examples/typical.vbs by the 64-bit cscript against dist/x64/DvrRange.dll,
# registered in the prefix for the run and unregistered afterwards.
# Fails when the script does not reach its last line: cscript exits with 0
# even after a script error.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
cd "$DVR_ROOT"

arch="x64"
dll="dist/$arch/DvrRange.dll"
demo="examples/typical.vbs"
last_line="demo finished"
if [ ! -f "$dll" ]; then
    echo "$dll not built (run: make build)" >&2
    exit 2
fi
winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }

trap 'dvr_wine_end' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

dvr_wine_begin || exit 1

echo "demo: $demo with $dll ($arch, 64-bit cscript), registered in build/wineprefix for the run"
echo ""
if ! "$DVR_WINE64" regsvr32 /s "$(winpath "$dll")"; then
    echo "regsvr32 $dll failed" >&2
    exit 1
fi
# Output to a file, not a pipe (see wine-env.sh), shown once the script ends.
output="$DVR_WINE_LOG_DIR/demo.out"
"$DVR_WINE64" cscript //nologo "$(winpath "$demo")" "$@" </dev/null >"$output" 2>&1
status=$?
tr -d '\r' <"$output"
"$DVR_WINE64" regsvr32 /u /s "$(winpath "$dll")"

if [ "$status" -ne 0 ]; then
    echo "demo failed: cscript exited with $status" >&2
    exit "$status"
fi
if [ "$(tr -d '\r' <"$output" | tail -n 1)" != "$last_line" ]; then
    echo "demo failed: $demo stopped before its last line (a script error?)" >&2
    exit 1
fi
