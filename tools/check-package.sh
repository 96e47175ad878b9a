#!/usr/bin/env bash
# make check-package: writes the package, removes what it is made of (the
# package's own files and the linked DLLs and dvrdump.exe, so that they are
# linked again), waits a second so that any time stamp would change, writes
# it again and compares the two zips and their .sha256 files byte for byte.
# On a difference it says which entries differ.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
version="$(cat build/x64/version.txt)"
name="DvrRange-$version"
keep="build/package-check"

rm -rf "$keep"
mkdir -p "$keep"
bash tools/package.sh >/dev/null
cp "dist/$name.zip" "dist/$name.zip.sha256" "$keep/"

rm -rf build/package "dist/$name.zip" "dist/$name.zip.sha256"
for arch in x64 x86; do
    rm -f "build/$arch/DvrRange.dll" "dist/$arch/DvrRange.dll" "build/$arch/dvrdump/dvrdump.exe" "dist/$arch/dvrdump.exe"
done
sleep 1
for arch in x64 x86; do
    cmake --build "build/$arch" --target dvrrange_dist dvrdump_dist -j "$(nproc)" >/dev/null
done
bash tools/package.sh >/dev/null

if cmp -s "$keep/$name.zip" "dist/$name.zip" && cmp -s "$keep/$name.zip.sha256" "dist/$name.zip.sha256"; then
    echo "check-package: dist/$name.zip is the same, byte for byte, when made again ($(cut -c1-16 "dist/$name.zip.sha256")...)"
    exit 0
fi
echo "check-package: dist/$name.zip differs when made again" >&2
mkdir -p "$keep/first" "$keep/second"
unzip -q -o "$keep/$name.zip" -d "$keep/first"
unzip -q -o "dist/$name.zip" -d "$keep/second"
diff -rq "$keep/first" "$keep/second" >&2 || true
unzip -Z -T "$keep/$name.zip" > "$keep/first.list"
unzip -Z -T "dist/$name.zip" > "$keep/second.list"
diff "$keep/first.list" "$keep/second.list" >&2 || true
exit 1
