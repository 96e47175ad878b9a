#!/usr/bin/env bash
# run-bench.sh [<out dir>] [<bench>...]
#
# Runs the benchmark programs of both architectures under Wine in the build's
# prefix, one process per program, and prints their output. Each program's
# output goes to <out dir>/<arch>-<bench>.txt (default build/bench-results),
# after a first line with the load average the program started under.
# Arguments for the programs (e.g. --quick) go in DVR_BENCH_ARGS.
set -eu
DVR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$DVR_ROOT/tools/wine-env.sh"
out="${1:-$DVR_ROOT/build/bench-results}"
shift || true
benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=(edit_bench text_bench persist_bench lifecycle_bench threads_bench dispatch_bench query_bench editor_bench)
mkdir -p "$out"
dvr_wine_begin
trap dvr_wine_end EXIT
bin="${DVR_BENCH_BIN:-$DVR_ROOT/build}"
for arch in x64 x86; do
    loader="$DVR_WINE64"
    [ "$arch" = x86 ] && loader="$DVR_WINE32"
    for b in "${benches[@]}"; do
        exe="$bin/$arch/bench/$b.exe"
        [ -f "$exe" ] || { echo "missing $exe" >&2; continue; }
        echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >"$out/$arch-$b.txt"
        # shellcheck disable=SC2086
        "$loader" "$exe" ${DVR_BENCH_ARGS:-} </dev/null >>"$out/$arch-$b.txt" 2>&1 || echo "$arch $b exited $?" >>"$out/$arch-$b.txt"
        cat "$out/$arch-$b.txt"
        echo
    done
done
