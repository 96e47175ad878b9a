#!/usr/bin/env bash
# Runs ctest for build/x64 and build/x86 under Wine with one wineserver for the
# whole run. Both architectures run even when the first fails; the exit status
# is non-zero when anything failed. Extra arguments go to ctest (e.g. -R bag).
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
cd "$DVR_ROOT"

for arch in x64 x86; do
    if [ ! -f "build/$arch/CTestTestfile.cmake" ]; then
        echo "build/$arch is not configured (run: make build)" >&2
        exit 2
    fi
done

trap 'dvr_wine_end' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

dvr_wine_begin || exit 1

status=0
failed=()
for arch in x64 x86; do
    echo "==== ctest $arch ===="
    if ! (cd "build/$arch" && ctest --output-on-failure "$@"); then
        status=1
        failed+=("$arch")
    fi
done

if [ "$status" -ne 0 ]; then
    echo "==== FAILED: ${failed[*]} ====" >&2
else
    echo "==== all tests passed (x64, x86) ===="
fi
exit "$status"
