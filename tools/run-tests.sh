#!/usr/bin/env bash
# Runs ctest for build/x64 and build/x86 under Wine with one wineserver for the
# whole run. Both architectures run even when the first fails; the exit status
# is non-zero when anything failed, or when the run left files in the source
# tree that git does not know. Extra arguments go to ctest (e.g. -R bag).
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

# The run writes nothing into the source tree: the files git neither tracks
# nor ignores (build/ and dist/ are ignored) are listed before and after it,
# and one that only the second list holds fails the run.
untracked_files() { git -C "$DVR_ROOT" status --porcelain --untracked-files=all 2>/dev/null | sed -n 's/^?? //p' | LC_ALL=C sort; }
in_git=0
git -C "$DVR_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=1
[ "$in_git" = 1 ] && untracked_before="$(untracked_files)"

status=0
failed=()
for arch in x64 x86; do
    echo "==== ctest $arch ===="
    if ! (cd "build/$arch" && ctest --output-on-failure "$@"); then
        status=1
        failed+=("$arch")
    fi
done

if [ "$in_git" = 1 ]; then
    left="$(LC_ALL=C comm -13 <(echo "$untracked_before") <(untracked_files))"
    if [ -n "$left" ]; then
        echo "==== the tests left files in the source tree (write them under build/): ====" >&2
        echo "$left" | sed 's/^/    /' >&2
        status=1
        failed+=("files left in the source tree")
    fi
fi

if [ "$status" -ne 0 ]; then
    echo "==== FAILED: ${failed[*]} ====" >&2
else
    echo "==== all tests passed (x64, x86) ===="
fi
exit "$status"
