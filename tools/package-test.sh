#!/usr/bin/env bash
# package-test.sh <arch> <wine loader> <zip> <work dir> <toolchain file> <consumer project>
#
# Uses the release zip as a host developer would, for one architecture, with
# nothing but the unpacked zip: builds samples/first_contact.cpp as its
# comment says, samples/c_host.c through the zip's pkg-config file, and the
# consumer project through the zip's CMake package with this project's
# toolchain file; runs the three registration-free (the DLL and a manifest
# beside each program) in a Wine prefix made fresh for the run, where nothing
# is registered; then registers the zip's DLL there and runs the VBScript and
# JScript samples with cscript. Each program's output is compared with what
# it should print.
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
unzip -q "$zip" -d "$unpacked" || fail "cannot unpack $zip"
z=$unpacked

echo "== build from the unpacked zip ($arch)"
"$triple-g++" -Wall -Wextra -Werror -static -I"$z/include" -o "$app/first_contact.exe" \
    "$z/samples/first_contact.cpp" "$z/include/DvrRange_i.c" -lole32 -loleaut32 || fail "first_contact.cpp does not build"

export PKG_CONFIG_LIBDIR="$z/lib/pkgconfig" PKG_CONFIG_PATH=
pc() { pkg-config --define-variable=arch="$arch" "$@" DvrRange; }
cflags="$(pc --cflags)" libs="$(pc --libs)" guids="$(pc --variable=guids)" dll="$(pc --variable=dll)" \
    || fail "pkg-config does not read lib/pkgconfig/DvrRange.pc"
[ "$(pc --modversion)" = "$(basename "$zip" .zip | sed 's/^DvrRange-//')" ] || fail "DvrRange.pc has another version than the zip"
# shellcheck disable=SC2086
"$triple-gcc" -Wall -Wextra -Werror -static $cflags -o "$app/c_host.exe" "$z/samples/c_host.c" "$guids" $libs \
    || fail "c_host.c does not build"
cp "$dll" "$app/" || fail "pkg-config's dll ($dll) is missing"
for host in first_contact c_host; do cp "$z/samples/host.exe.manifest" "$app/$host.exe.manifest"; done

cmake -S "$consumer" -B "$work/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DDvrRange_DIR="$z/lib/cmake/DvrRange" >"$work/consumer-configure.log" 2>&1 \
    || { cat "$work/consumer-configure.log"; fail "the consumer project does not configure against the zip"; }
cmake --build "$work/consumer" >"$work/consumer-build.log" 2>&1 \
    || { cat "$work/consumer-build.log"; fail "the consumer project does not build"; }
for file in myhost.exe DvrRange.dll DvrRange.tlb myhost.exe.manifest; do
    [ -f "$work/consumer/$file" ] || fail "the consumer's build left no $file beside myhost.exe"
done
cmp -s "$work/consumer/DvrRange.dll" "$z/$arch/DvrRange.dll" || fail "the consumer got another DLL than $arch/DvrRange.dll"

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
