#!/usr/bin/env bash
# package-test.sh <arch> <wine loader> <zip> <work dir> <toolchain file> <consumer project>
#
# Uses the release zip as a host developer would, for one architecture, with
# nothing but the unpacked zip, whose every entry is under DvrRange-<version>/:
# builds samples/first_contact.cpp as its comment says; samples/c_host.c
# through the pkg-config file of the architecture, with no sysroot and with
# the package inside a PKG_CONFIG_SYSROOT_DIR; and the consumer project
# through the zip's CMake package with this project's toolchain file, found
# through the toolchain's CMAKE_FIND_ROOT_PATH (and configured once more with
# DvrRange_DIR). Runs the three registration-free in a Wine prefix made fresh
# for the run, where nothing is registered: the samples with the sample
# manifest beside them, the consumer with the manifest that
# dvrrange_add_manifest embedded and only the DLL and the type library beside
# it. Then registers the zip's DLL there and runs the VBScript and JScript
# samples with cscript. Each program's output is compared with what it
# should print.
set -u
if [ $# -ne 6 ]; then
    echo "usage: $0 <arch> <wine loader> <zip> <work dir> <toolchain file> <consumer project>" >&2
    exit 2
fi
arch=$1 loader=$2 zip=$3 work=$4 toolchain=$5 consumer=$6
case "$arch" in
    x64) triple=x86_64-w64-mingw32 ;;
    x86) triple=i686-w64-mingw32 ;;
    *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$zip" ] || fail "$zip is missing (make package; make test makes it first)"
built_dll="$(dirname "$zip")/$arch/DvrRange.dll"
if [ -f "$built_dll" ] && [ "$built_dll" -nt "$zip" ]; then
    fail "$zip is older than $built_dll: run make package"
fi
(cd "$(dirname "$zip")" && sha256sum --quiet -c "$(basename "$zip").sha256") || fail "$zip does not match its .sha256"

# A server left over from an interrupted run of this prefix goes first.
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
[ -d "$WINEPREFIX" ] && "$wineserver" -k >/dev/null 2>&1
rm -rf "$work"
unpacked="$work/unpacked" app="$work/app"
mkdir -p "$unpacked" "$app" "$WINEPREFIX"
name="$(basename "$zip" .zip)"
version="${name#DvrRange-}"
outside="$(unzip -Z1 "$zip" | grep -v "^$name/")" && fail "entries of $zip outside $name/: $(echo "$outside" | head -n 3)"
unzip -q "$zip" -d "$unpacked" || fail "cannot unpack $zip"
z=$unpacked/$name

echo "== build from the unpacked zip ($arch)"
"$triple-g++" -Wall -Wextra -Werror -static -I"$z/include" -o "$app/first_contact.exe" \
    "$z/samples/first_contact.cpp" "$z/include/DvrRange_i.c" -lole32 -loleaut32 || fail "first_contact.cpp does not build"

# pkg-config reads the folder of this architecture, with no variable defined
# on the command line. pc_build <package root> <program>: checks that every
# path it gives for the package at <root> (under the caller's
# PKG_CONFIG_SYSROOT_DIR, if any) is the file of this architecture, and
# builds samples/c_host.c with its flags into <program>.
pc_build() {
    local root=$1 program=$2 cflags libs guids dll
    export PKG_CONFIG_LIBDIR="$root/lib/$arch/pkgconfig" PKG_CONFIG_PATH=
    local where="lib/$arch/pkgconfig/DvrRange.pc, sysroot '${PKG_CONFIG_SYSROOT_DIR:-}'"
    cflags="$(pkg-config --cflags DvrRange)" && libs="$(pkg-config --libs DvrRange)" &&
        guids="$(pkg-config --variable=guids DvrRange)" && dll="$(pkg-config --variable=dll DvrRange)" \
        || fail "pkg-config does not read $where"
    [ "$(pkg-config --modversion DvrRange)" = "$version" ] || fail "$where: another version than the zip's"
    [ "$(pkg-config --variable=arch DvrRange)" = "$arch" ] || fail "$where: not for $arch"
    read -r cflags <<<"$cflags"  # pkg-config ends the line with a space
    case "$cflags" in
        "-I"*) [ "$(realpath -m "${cflags#-I}")" = "$(realpath "$root/include")" ] ;;
        *) false ;;
    esac || fail "$where: the include folder ($cflags) is not $root/include"
    cmp -s "$dll" "$root/$arch/DvrRange.dll" || fail "$where: the dll ($dll) is not $root/$arch/DvrRange.dll"
    cmp -s "$guids" "$root/include/DvrRange_i.c" || fail "$where: guids ($guids) is not $root/include/DvrRange_i.c"
    # shellcheck disable=SC2086
    "$triple-gcc" -Wall -Wextra -Werror -static $cflags -o "$program" "$z/samples/c_host.c" "$guids" $libs \
        || fail "c_host.c does not build with the flags of $where"
}
unset PKG_CONFIG_SYSROOT_DIR
pc_build "$z" "$app/c_host.exe"
cp "$z/$arch/DvrRange.dll" "$app/"
# A cross toolchain's way: the package inside the sysroot, which pkg-config
# puts in front of every absolute path that does not start with it.
sysroot="$work/sysroot"
mkdir -p "$sysroot/opt"
cp -r "$z" "$sysroot/opt/"
(export PKG_CONFIG_SYSROOT_DIR="$sysroot"; pc_build "$sysroot/opt/$name" "$work/c_host_sysroot.exe") || exit 1
for host in first_contact c_host; do cp "$z/samples/host.exe.manifest" "$app/$host.exe.manifest"; done

# CMake: the toolchain file as a user extends it, with the folder the zip was
# unpacked into as one more root for find_package.
cat >"$work/toolchain.cmake" <<TOOLCHAIN
include("$toolchain")
list(APPEND CMAKE_FIND_ROOT_PATH "$unpacked")
TOOLCHAIN
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
      >"$work/consumer-configure.log" 2>&1 \
    || { cat "$work/consumer-configure.log"; fail "the consumer project does not find the package through CMAKE_FIND_ROOT_PATH"; }
found="$(sed -n 's/^DvrRange_DIR:[A-Z]*=//p' "$work/consumer/CMakeCache.txt")"
[ "$found" = "$z/lib/cmake/DvrRange" ] || fail "the consumer found the package in '$found', not in $z/lib/cmake/DvrRange"
cmake --build "$work/consumer" >"$work/consumer-build.log" 2>&1 \
    || { cat "$work/consumer-build.log"; fail "the consumer project does not build"; }
for file in myhost.exe DvrRange.dll DvrRange.tlb; do
    [ -f "$work/consumer/$file" ] || fail "the consumer's build left no $file beside myhost.exe"
done
# Nothing but the embedded manifest can make it run registration-free.
[ ! -e "$work/consumer/myhost.exe.manifest" ] || fail "a myhost.exe.manifest beside myhost.exe: it is to be embedded"
cmp -s "$work/consumer/DvrRange.dll" "$z/$arch/DvrRange.dll" || fail "the consumer got another DLL than $arch/DvrRange.dll"
cmake -S "$consumer" -B "$work/consumer-by-dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DDvrRange_DIR="$z/lib/cmake/DvrRange" >"$work/consumer-by-dir.log" 2>&1 \
    || { cat "$work/consumer-by-dir.log"; fail "the consumer project does not configure with DvrRange_DIR"; }

stop_server() {
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
}
trap stop_server EXIT
setsid -w "$wineserver" -p </dev/null >/dev/null 2>&1 || true
timeout 120 "$wine64" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot -i"; }

winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }
# run <expected last line> <program> [<arg>...]: runs it, prints its output,
# and fails unless it exits 0 and its last line is the one expected.
run() {
    local expected=$1
    shift
    local output code
    output="$("$loader" "$@" </dev/null 2>&1 | tr -d '\r')"
    code=${PIPESTATUS[0]}
    echo "$output" | sed 's/^/    /'
    [ "$code" -eq 0 ] || fail "$* exited with $code"
    [ "$(echo "$output" | tail -n 1)" = "$expected" ] || fail "$*: the last line is not \"$expected\""
}

echo "== registration-free, nothing registered ($arch)"
run "range over 'mat': start 27, length 3" "$app/first_contact.exe"
run "Data: 80 bytes" "$app/c_host.exe"
run "consumer checks passed" "$work/consumer/myhost.exe"

echo "== the scripts, with the zip's DLL registered ($arch)"
"$loader" regsvr32 /s "$(winpath "$z/$arch/DvrRange.dll")" </dev/null >/dev/null 2>&1 || fail "regsvr32 $arch/DvrRange.dll"
status=0
( run "mat: start 27, length 3 'mat'" cscript //nologo "$(winpath "$z/samples/first_contact.vbs")" ) || status=1
( run "mat: start 27, length 3 'mat'" cscript //nologo "$(winpath "$z/samples/first_contact.js")" ) || status=1
"$loader" regsvr32 /s /u "$(winpath "$z/$arch/DvrRange.dll")" </dev/null >/dev/null 2>&1 || fail "regsvr32 /u"
[ "$status" -eq 0 ] || fail "a script sample"
echo "package checks passed ($arch)"
