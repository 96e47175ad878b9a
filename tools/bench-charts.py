#!/usr/bin/python3
"""Draws the benchmark charts of docs/ from the benchmarks' saved output.

    tools/bench-charts.py [<bench dir>] [<chart dir>]

Reads <arch>-edit_bench.txt, <arch>-query_bench.txt and
<arch>-editor_bench.txt for x64 and x86 from <bench dir> (default docs/bench,
written by tools/run-bench.sh) and writes into <chart dir> (default the same):

  edits-and-queries.svg  the cost of one edit and of one query against the
                         number of ranges, each beside its floors, for both
                         architectures;
  batch.svg              a batch of edits through the range editor against
                         the same edits one by one, one InsertString and the
                         batch's floor.

The same input gives the same SVG, byte for byte: no date, and the ids in it
are drawn from a fixed salt. Needs Debian's python3-matplotlib (make deps),
hence /usr/bin/python3 rather than whatever python3 comes first on PATH.
"""

import os
import re
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402 (the back end is chosen first)

ARCHS = ("x64", "x86")
SERVER = "#1f5fa8"
SECOND = "#c2571a"
FLOOR = "#6b6b6b"


class BenchOutputError(Exception):
    pass


def read(directory, arch, bench):
    path = os.path.join(directory, f"{arch}-{bench}.txt")
    try:
        with open(path, encoding="utf-8") as f:
            return path, f.read()
    except OSError as e:
        raise BenchOutputError(f"{path}: {e.strerror} (run tools/run-bench.sh {directory} {bench})")


NUMBER = r"([0-9.]+)"
EDIT_ROW = re.compile(
    r"^\s*(\d+)\s+(\d+)\s+(\d+)\s+" + r"\s+".join([NUMBER] * 3) + r"\s+[0-9.]+x\s+" + NUMBER
    + r"\s+[0-9.]+x\s+[0-9.]+x\s+" + NUMBER + r"\s+[0-9.]+x\s*$")


def edit_costs(directory, arch, text_length=1000000):
    """Microseconds per edit, by N, at the given text length: the server's
    ranges, the plain array, the line records and the new text alone."""
    path, text = read(directory, arch, "edit_bench")
    rows = {}
    for line in text.splitlines():
        m = EDIT_ROW.match(line)
        if not m or int(m.group(1)) != text_length:
            continue
        n = int(m.group(2))
        text_us, baseline, lines, server, host = (float(m.group(i)) for i in range(4, 9))
        per_edit = n / 1000.0  # ns per range -> us per edit
        rows[n] = {"server": server * per_edit, "host": host * per_edit, "baseline": baseline * per_edit,
                   "lines": lines * per_edit, "text": text_us}
    if len(rows) < 2:
        raise BenchOutputError(f"{path}: fewer than two rows with T = {text_length}")
    return rows


QUERY_ROW = re.compile(r"^\s*(RangesAt|RangesIn 64 units)\s+" + r"\s+".join([NUMBER] * 3) + r"\s+[0-9.]+x\s*$")


def query_costs(directory, arch):
    """Nanoseconds per query, by N: RangesAt and RangesIn, each with its floor."""
    path, text = read(directory, arch, "query_bench")
    rows, n = {}, None
    for line in text.splitlines():
        m = re.match(r"^N = (\d+)$", line.strip())
        if m:
            n = int(m.group(1))
            continue
        m = QUERY_ROW.match(line)
        if m and n is not None:
            name = "at" if m.group(1) == "RangesAt" else "in"
            rows.setdefault(n, {})[name] = float(m.group(2))
            rows[n][name + " floor"] = float(m.group(4))
    rows = {k: v for k, v in rows.items() if len(v) == 4}
    if len(rows) < 2:
        raise BenchOutputError(f"{path}: fewer than two sizes with RangesAt and RangesIn")
    return rows


BATCH_LINES = {
    "batch": r"batch \(ApplyEdits\), best of 5\s+" + NUMBER + " ms",
    "ordered": r"the same batch listed highest first\s+" + NUMBER + " ms",
    "one by one": r"the same edits one by one\s+" + NUMBER + " ms",
    "insertion": r"one InsertString of 4, best of 5\s+" + NUMBER + " ms",
    "floor": r"floor: the text once, each range once\s+" + NUMBER + " ms",
}


def batch_costs(directory, arch):
    """Milliseconds of each line of editor_bench."""
    path, text = read(directory, arch, "editor_bench")
    found = {}
    for key, pattern in BATCH_LINES.items():
        m = re.search(pattern, text)
        if not m:
            raise BenchOutputError(f"{path}: no line matching '{pattern}'")
        found[key] = float(m.group(1))
    header = re.search(r"(\d+) ranges, a text of (\d+) units, (\d+) edits", text)
    found["setting"] = (f"{int(header.group(1)):,} ranges, a text of {int(header.group(2)):,} units, "
                        f"{int(header.group(3)):,} edits" if header else "")
    return found


def style():
    plt.rcParams.update({
        "svg.hashsalt": "dvrrange-bench",  # fixed ids: the same SVG every time
        "svg.fonttype": "none",            # text stays text
        "font.family": "DejaVu Sans",
        "font.size": 9,
        "axes.spines.top": False,
        "axes.spines.right": False,
        "axes.grid": True,
        "grid.color": "#dddddd",
        "grid.linewidth": 0.6,
        "legend.frameon": False,
    })


def save(figure, path):
    figure.savefig(path, format="svg", bbox_inches="tight", metadata={"Date": None, "Creator": None})
    plt.close(figure)
    print(f"bench-charts: {path}")


def plain(value):
    """1,000 and 0.01 rather than 10^3 and 10^-2 on a log axis."""
    return f"{value:,.0f}" if value >= 1 else f"{value:g}"


def against_ranges(ax, title, unit, column):
    """Log axes of a cost against the number of ranges; the unit on the left column only."""
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_title(title)
    ax.set_xlabel("ranges in the collection")
    if column == 0:
        ax.set_ylabel(unit)


def draw_edits_and_queries(directory, path):
    figure, axes = plt.subplots(2, 2, figsize=(10, 7.2), sharey="row")
    edits = {arch: edit_costs(directory, arch) for arch in ARCHS}
    queries = {arch: query_costs(directory, arch) for arch in ARCHS}
    for column, arch in enumerate(ARCHS):
        ax = axes[0][column]
        rows = edits[arch]
        ns = sorted(rows)
        ax.plot(ns, [rows[n]["server"] for n in ns], "o-", color=SERVER, label="an edit (InsertString, RemoveString)")
        ax.plot(ns, [rows[n]["text"] for n in ns], "s:", color=SECOND, markersize=4,
                label="the new text alone, no range")
        ax.plot(ns, [rows[n]["lines"] for n in ns], "^--", color=FLOOR, markersize=4,
                label="floor: the rule over a cache line per range")
        ax.plot(ns, [rows[n]["baseline"] for n in ns], "v:", color=FLOOR, markersize=4,
                label="baseline: the rule over a plain array")
        against_ranges(ax, f"{arch}: one edit, text of 1,000,000 units", "microseconds per edit", column)
        ax.legend(loc="upper left", fontsize=8)

        ax = axes[1][column]
        rows = queries[arch]
        ns = sorted(rows)
        ax.plot(ns, [rows[n]["at"] for n in ns], "o-", color=SERVER, label="RangesAt")
        ax.plot(ns, [rows[n]["at floor"] for n in ns], "o--", color=SERVER, alpha=0.55, markersize=4,
                label="floor of RangesAt")
        ax.plot(ns, [rows[n]["in"] for n in ns], "s-", color=SECOND, label="RangesIn, 64 units")
        ax.plot(ns, [rows[n]["in floor"] for n in ns], "s--", color=SECOND, alpha=0.55, markersize=4,
                label="floor of RangesIn")
        against_ranges(ax, f"{arch}: one query, hits handed back", "nanoseconds per query", column)
        ax.legend(loc="lower right", fontsize=8, ncol=2)
        ax.set_ylim(20, 5000)
        ax.set_yticks([20, 50, 100, 200, 500, 1000, 2000, 5000])
        ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda y, _: f"{y:,.0f}"))
        ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    for row in axes:
        for ax in row:
            ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: plain(x)))
    for ax in axes[0]:
        ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda y, _: plain(y)))
    figure.text(0.5, -0.02,
                "Query floor: a sorted array of the same positions searched by binary search, the hits collected. "
                "edit_bench and query_bench under Wine.",
                ha="center", fontsize=8, color="#444444")
    figure.tight_layout()
    save(figure, path)


def milliseconds(value):
    return f"{value:,.0f} ms" if value >= 100 else f"{value:.3g} ms"


def draw_batch(directory, path):
    figure, axes = plt.subplots(2, 1, figsize=(9, 4.6), sharex=True)
    order = [("one by one", "the same edits one by one", FLOOR),
             ("insertion", "one InsertString", SECOND),
             ("batch", "the batch (ApplyEdits)", SERVER),
             ("ordered", "the batch, listed highest first", SERVER),
             ("floor", "floor: the text moved once, each range once", FLOOR)]
    setting = ""
    for ax, arch in zip(axes, ARCHS):
        costs = batch_costs(directory, arch)
        setting = costs["setting"]
        labels = [label for _, label, _ in order]
        values = [costs[key] for key, _, _ in order]
        bars = ax.barh(range(len(order)), values, color=[colour for _, _, colour in order], height=0.6)
        for bar, (key, _, _), value in zip(bars, order, values):
            note = milliseconds(value)
            if key != "batch":
                ratio = value / costs["batch"]
                note += f"  ({ratio:,.0f}× the batch)" if ratio >= 10 else f"  ({ratio:.2f}× the batch)"
            ax.text(value * 1.15, bar.get_y() + bar.get_height() / 2, note, va="center", fontsize=8)
        ax.set_yticks(range(len(order)))
        ax.set_yticklabels(labels)
        ax.invert_yaxis()
        ax.set_xscale("log")
        ax.set_xlim(0.05, 1e6)
        ax.grid(axis="y", visible=False)
        ax.set_title(arch, loc="left", fontsize=9, fontweight="bold")
        ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: plain(x)))
    axes[-1].set_xlabel("milliseconds (log scale)")
    figure.suptitle(f"A batch of edits through the range editor ({setting}, 3 units replaced by 4 each)",
                    fontsize=9)
    figure.tight_layout()
    save(figure, path)


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bench_dir = argv[1] if len(argv) > 1 else os.path.join(root, "docs", "bench")
    chart_dir = argv[2] if len(argv) > 2 else bench_dir
    os.makedirs(chart_dir, exist_ok=True)
    style()
    try:
        draw_edits_and_queries(bench_dir, os.path.join(chart_dir, "edits-and-queries.svg"))
        draw_batch(bench_dir, os.path.join(chart_dir, "batch.svg"))
    except BenchOutputError as e:
        print(f"bench-charts: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
