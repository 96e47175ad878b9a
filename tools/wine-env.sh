# Wine environment of the project, sourced by run-tests.sh and run-demo.sh
# (or by hand: `source tools/wine-env.sh; dvr_wine_begin; ...; dvr_wine_end`).
#
# One private 64-bit prefix, build/wineprefix, serves both architectures
# (32-bit programs run in it through WoW64). One wineserver is started per
# run, detached from our stdout/stderr: a server started by a Wine program
# inherits that program's output, and anything reading that output through a
# pipe (ctest, `| tee`) would then wait for the server to exit.

DVR_ROOT="${DVR_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

export WINEPREFIX="$DVR_ROOT/build/wineprefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono/Gecko install prompts; no crash debugger, so a crash is a non-zero exit.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

DVR_WINE64=/usr/lib/wine/wine64
DVR_WINE32=/usr/lib/wine/wine
DVR_WINESERVER=/usr/lib/wine/wineserver
DVR_WINE_LOG_DIR="$DVR_ROOT/build/logs"

# Starts the wineserver and creates the prefix when it is missing.
# Serialises runs on the same prefix: a second `make test` waits for the first.
dvr_wine_begin() {
    local tool
    for tool in "$DVR_WINE64" "$DVR_WINE32" "$DVR_WINESERVER"; do
        if [ ! -x "$tool" ]; then
            echo "missing $tool (run: make deps)" >&2
            return 1
        fi
    done
    mkdir -p "$WINEPREFIX" "$DVR_WINE_LOG_DIR"

    exec 9>"$DVR_ROOT/build/.wine.lock"
    if ! flock -n 9; then
        echo "waiting for another run using $WINEPREFIX ..." >&2
        flock 9
    fi

    DVR_WINE_STARTED=1
    _dvr_start_server

    # system.reg is written when the server saves the registry (at the latest
    # on wineserver -k); a prefix whose server died before that is redone.
    if [ ! -f "$WINEPREFIX/.dvr-prefix-ready" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "creating Wine prefix $WINEPREFIX" >&2
        local attempt
        for attempt in 1 2 3; do
            if "$DVR_WINE64" wineboot -i >"$DVR_WINE_LOG_DIR/wineboot.log" 2>&1; then
                touch "$WINEPREFIX/.dvr-prefix-ready"
                break
            fi
            echo "wineboot -i failed (attempt $attempt):" >&2
            sed 's/^/    /' "$DVR_WINE_LOG_DIR/wineboot.log" >&2
            # Start over from an empty prefix with a fresh server.
            _dvr_stop_server
            rm -rf "$WINEPREFIX"
            mkdir -p "$WINEPREFIX"
            _dvr_start_server
        done
        if [ ! -f "$WINEPREFIX/.dvr-prefix-ready" ]; then
            echo "could not create the Wine prefix $WINEPREFIX" >&2
            return 1
        fi
    fi

    # Bring up the prefix's system processes now, with their output on a log
    # file, so they are not started by (and attached to the output of) a test.
    "$DVR_WINE64" cmd.exe /c exit >"$DVR_WINE_LOG_DIR/warmup.log" 2>&1 || true
}

# Stops the wineserver (saving the registry) and waits until it is gone.
dvr_wine_end() {
    [ "${DVR_WINE_STARTED:-0}" = 1 ] || return 0
    DVR_WINE_STARTED=0
    _dvr_stop_server
    exec 9>&- 2>/dev/null || true
}

# -p: the server stays up until wineserver -k, so each Wine process starts in
# ~50 ms. setsid -w returns once the server has forked off and is listening.
_dvr_start_server() {
    setsid -w "$DVR_WINESERVER" -p </dev/null >/dev/null 2>&1 || true
}

_dvr_stop_server() {
    "$DVR_WINESERVER" -k >/dev/null 2>&1 || true
    "$DVR_WINESERVER" -w >/dev/null 2>&1 || true
}
