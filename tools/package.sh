#!/usr/bin/env bash
# Writes dist/DvrRange-<version>.zip and dist/DvrRange-<version>.zip.sha256
# from the x64 and x86 builds (make package builds both first). Everything in
# the zip is under one folder, DvrRange-<version>/, so that it unpacks beside
# other releases and into a cross toolchain's root alike. What that folder
# holds is listed in package/README.md, the README that ships in it.
#
# The same commit gives the same zip, byte for byte, after make clean and on
# another machine with the same toolchain: every time in it is the time of the
# last commit (SOURCE_DATE_EPOCH, which objcopy also writes into the PE
# headers; the linker writes none), entries are stored in sorted order with
# fixed permissions and no extra fields, and nothing in it names a path of the
# build machine (the compiler maps the checkout to "."). make check-package
# proves it on every test run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

version=""
for arch in x64 x86; do
    for file in "build/$arch/version.txt" "build/$arch/package/DvrRangeConfig.cmake" \
                "dist/$arch/DvrRange.dll" "dist/$arch/DvrRange.tlb" "dist/$arch/DvrRange.h" \
                "dist/$arch/DvrRange_i.c" "dist/$arch/dvrdump.exe"; do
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
# The header, the GUID file and the CMake package do not depend on the
# architecture; the pkg-config file does, one for each.
for file in dist/{arch}/DvrRange.h dist/{arch}/DvrRange_i.c build/{arch}/package/DvrRangeConfig.cmake \
            build/{arch}/package/DvrRangeConfigVersion.cmake build/{arch}/package/DvrRangeManifest.cmake; do
    if ! cmp -s "${file//\{arch\}/x64}" "${file//\{arch\}/x86}"; then
        echo "${file//\{arch\}/x64} and ${file//\{arch\}/x86} differ" >&2
        exit 1
    fi
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" && [ -n "$SOURCE_DATE_EPOCH" ]; then
        :
    else
        # Not a checkout: the earliest time a zip entry can carry.
        SOURCE_DATE_EPOCH=315532800
        echo "package: no git history, entry times set to 1980-01-01" >&2
    fi
fi
export SOURCE_DATE_EPOCH

name="DvrRange-$version"
stage="build/package/$name"
zip_file="dist/$name.zip"
rm -rf "$stage"
mkdir -p "$stage/include" "$stage/docs" "$stage/samples" "$stage/lib/cmake/DvrRange"

for arch in x64 x86; do
    case "$arch" in
        x64) triple=x86_64-w64-mingw32 ;;
        x86) triple=i686-w64-mingw32 ;;
    esac
    mkdir -p "$stage/$arch"
    (
        cd "$stage/$arch"
        "$triple-objcopy" --only-keep-debug "$root/dist/$arch/DvrRange.dll" DvrRange.dll.debug
        # The link names the file only; a debugger looks for it beside the DLL.
        "$triple-objcopy" --strip-debug --strip-unneeded --add-gnu-debuglink=DvrRange.dll.debug \
            "$root/dist/$arch/DvrRange.dll" DvrRange.dll
        "$triple-objcopy" --strip-unneeded "$root/dist/$arch/dvrdump.exe" dvrdump.exe
    )
    cp "dist/$arch/DvrRange.tlb" "$stage/$arch/"
    mkdir -p "$stage/lib/$arch/pkgconfig"
    cp "build/$arch/package/DvrRange.pc" "$stage/lib/$arch/pkgconfig/"
done

cp dist/x64/DvrRange.h dist/x64/DvrRange_i.c server/DvrRange.idl "$stage/include/"
cp build/x64/package/DvrRangeConfig.cmake build/x64/package/DvrRangeConfigVersion.cmake \
   build/x64/package/DvrRangeManifest.cmake "$stage/lib/cmake/DvrRange/"
cp samples/* "$stage/samples/"
cp package/README.md CHANGELOG.md LICENSE "$stage/"
cp docs/reference.md "$stage/docs/"

# No path of this machine anywhere in what ships, the debug files included.
for path in "$root" "$(realpath "$root")"; do
    if found="$(grep -rlF -- "$path" "$stage")"; then
        echo "these files of the package name the build path $path:" >&2
        echo "$found" | sed 's/^/    /' >&2
        exit 1
    fi
done

find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -type f \( -name '*.dll' -o -name '*.exe' \) -exec chmod 755 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

rm -f "$zip_file" "$zip_file.sha256"
# Zip entry times are local times: UTC makes them the same everywhere. -X: no
# extra fields (owner, times of this file system); -D: no directory entries.
# Entries are named from build/package, so each starts with "$name/".
(cd "$stage/.." && find "$name" -type f | LC_ALL=C sort |
    TZ=UTC zip -q -X -D -@ "$root/$zip_file")
(cd dist && sha256sum "$name.zip" > "$name.zip.sha256")
echo "package: $root/$zip_file"
