#!/usr/bin/env bash
# Installs the cross toolchain, widl, Wine (64- and 32-bit), GoogleTest sources,
# the packaging tools (objcopy of binutils-mingw-w64, zip, unzip, pkg-config),
# nlohmann-json (headers, for dvrdump) and Debian's matplotlib (for the
# benchmark charts, tools/bench-charts.py) when any of them is missing. Safe to
# run again: it does nothing once all are there.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64)
have i686-w64-mingw32-g++-posix   || need+=(g++-mingw-w64-i686)
have x86_64-w64-mingw32-widl      || need+=(mingw-w64-tools)
have x86_64-w64-mingw32-objcopy   || need+=(binutils-mingw-w64-x86-64)
have i686-w64-mingw32-objcopy     || need+=(binutils-mingw-w64-i686)
have zip                          || need+=(zip)
have unzip                        || need+=(unzip)
have pkg-config                   || need+=(pkg-config)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/wine/wine/windows/oaidl.idl ] || need+=(libwine-dev)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
[ -x /usr/lib/wine/wine ]   || need+=(wine32:i386)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# The system's python, not one of a version manager earlier on PATH: Debian's
# packages install for it.
/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 || need+=(python3-matplotlib)
have cmake || need+=(cmake)
have make  || need+=(make)

[ ${#need[@]} -eq 0 ] && exit 0

echo "installing: ${need[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if have sudo; then
        as_root=(sudo)
    else
        echo "missing packages (${need[*]}) and not root: run this script as root" >&2
        exit 1
    fi
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${need[@]}"
