#!/usr/bin/env bash
# Runs the demo under Wine in the project prefix (one wineserver, stopped afterwards).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
cd "$DVR_ROOT"

demo="build/x64/examples/bag_demo.exe"
if [ ! -f "$demo" ]; then
    echo "$demo not built (examples/bag_demo.cpp missing, or run: make build)" >&2
    exit 2
fi

trap 'dvr_wine_end' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

dvr_wine_begin || exit 1

"$DVR_WINE64" "$demo" "$@"
