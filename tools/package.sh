#!/usr/bin/env bash
# Writes dist/DvrRange-<version>.zip from the x64 and x86 builds (make package
# builds both first):
#   x64/, x86/   DvrRange.dll without debug information, and DvrRange.dll.debug
#                with it (the DLL names it in its .gnu_debuglink section)
#   include/     DvrRange.h, DvrRange_i.c, DvrRange.idl
#   LICENSE, README.md, docs/reference.md
# The version is the one of CMakeLists.txt, as the build wrote it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

version=""
for arch in x64 x86; do
    for file in "build/$arch/version.txt" "dist/$arch/DvrRange.dll" "dist/$arch/DvrRange.h" "dist/$arch/DvrRange_i.c"; do
        if [ ! -f "$file" ]; then
            echo "$file is missing (run: make build)" >&2
            exit 2
        fi
    done
    arch_version="$(cat "build/$arch/version.txt")"
    if [ -n "$version" ] && [ "$arch_version" != "$version" ]; then
        echo "build/x64 and build/x86 have different versions ($version, $arch_version): run make build" >&2
        exit 2
    fi
    version="$arch_version"
done
# The header and GUID file do not depend on the architecture.
for file in DvrRange.h DvrRange_i.c; do
    if ! cmp -s "dist/x64/$file" "dist/x86/$file"; then
        echo "dist/x64/$file and dist/x86/$file differ" >&2
        exit 1
    fi
done

# What ships names no path of this machine (widl runs on the bare file name).
for file in DvrRange.h DvrRange_i.c; do
    if grep -qF "$root" "dist/x64/$file"; then
        echo "dist/x64/$file holds the build path $root" >&2
        exit 1
    fi
done

name="DvrRange-$version"
stage="build/package/$name"
zip_file="dist/$name.zip"
rm -rf "$stage"
mkdir -p "$stage/x64" "$stage/x86" "$stage/include" "$stage/docs"

objcopy_x64=x86_64-w64-mingw32-objcopy
objcopy_x86=i686-w64-mingw32-objcopy
for arch in x64 x86; do
    objcopy_var="objcopy_$arch"
    objcopy="${!objcopy_var}"
    dll="dist/$arch/DvrRange.dll"
    (
        cd "$stage/$arch"
        "$objcopy" --only-keep-debug "$root/$dll" DvrRange.dll.debug
        # The link names the file only; a debugger looks for it beside the DLL.
        "$objcopy" --strip-debug --strip-unneeded --add-gnu-debuglink=DvrRange.dll.debug "$root/$dll" DvrRange.dll
    )
done

cp dist/x64/DvrRange.h dist/x64/DvrRange_i.c server/DvrRange.idl "$stage/include/"
cp LICENSE README.md "$stage/"
cp docs/reference.md "$stage/docs/"

rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$root/$zip_file" x64 x86 include docs LICENSE README.md)
echo "package: $root/$zip_file"
