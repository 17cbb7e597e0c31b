#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the benchmark table from a results folder written by
run_benchmarks.sh and draws the thread-scaling plot with gnuplot.

    report.py RESULTS_DIR PLOT_PNG

Every figure is the median of the run's repetitions; every ratio compares two
measurements of the same run.
"""
import json
import os
import statistics
import subprocess
import sys

CAP = 1 << 20  # the library's reply cap


def medians(path):
    """run_name -> the median aggregate of a Google Benchmark JSON file (the
    single run itself when there was only one repetition)."""
    with open(path) as f:
        data = json.load(f)
    runs = {b["run_name"]: b for b in data["benchmarks"] if b.get("run_type") == "iteration"}
    runs.update({b["run_name"]: b for b in data["benchmarks"]
                 if b.get("aggregate_name") == "median"})
    return runs


def nanoseconds(run):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["real_time"] * scale


def verdict(ok):
    return "met" if ok else "MISSED"


def table(title, header, rows):
    print()
    print(title)
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]
    line = lambda cells: "  ".join(str(c).rjust(w) for c, w in zip(cells, widths))
    print(line(header))
    print(line(["-" * w for w in widths]))
    for row in rows:
        print(line(row))


def interpretation(results):
    runs = medians(os.path.join(results, "interpret.json"))
    rows = []
    names = [n[len("rapidjson/"):] for n in runs if n.startswith("rapidjson/")]
    names.sort(key=lambda n: runs["rapidjson/" + n]["bytes"])
    for name in names:
        mine, bare = runs["interpret/" + name], runs["rapidjson/" + name]
        paired = runs["interpret/paired/" + name]
        size = int(mine["bytes"])
        separate = nanoseconds(mine) / nanoseconds(bare)
        ratio = paired["ratio"]
        allocs = mine["allocs"]
        # The typical replies have to take at most half a parse, the large ones under 0.8.
        typical = name in ("flat", "nested")
        goal = "<=0.50" if typical else "<0.80"
        met = ratio <= 0.50 if typical else ratio < 0.80
        rows.append([name, size, f"{paired['interpret_ns']:.0f}", f"{paired['parse_ns']:.0f}",
                     f"{ratio:.3f}", goal, verdict(met), f"{separate:.3f}", f"{allocs:g}",
                     verdict(allocs == 0) if size < 4096 else "-", f"{bare['allocs']:g}"])
    table("Reply interpretation: interpreter vs RapidJSON Document::Parse (default flags); "
          "paired = alternating blocks in one loop",
          ["reply", "bytes", "interp ns", "parse ns", "paired ratio", "goal", "",
           "separate ratio", "allocs", "0 <4KiB", "parse allocs"], rows)


def queries(results, plot):
    runs = medians(os.path.join(results, "query.json"))
    rows = []
    for route in ("flat", "nested"):
        paired = runs.get(f"query/paired/{route}/real_time") or runs.get(
            f"query/paired/{route}/real_time/threads:1")
        mine = runs.get(f"query/library/{route}/real_time") or runs.get(
            f"query/library/{route}/real_time/threads:1")
        bare = runs.get(f"query/curl/{route}/real_time") or runs.get(
            f"query/curl/{route}/real_time/threads:1")
        separate = nanoseconds(mine) / nanoseconds(bare)
        rows.append([route, f"{paired['library_us']:.1f}", f"{paired['curl_us']:.1f}",
                     f"{paired['ratio']:.4f}", verdict(paired["ratio"] <= 1.02),
                     f"{separate:.4f}", f"{mine['allocs']:g}", f"{bare['allocs']:g}"])
    table("End to end on loopback, one thread: ZarnGeoQuery vs plain libcurl GET",
          ["route", "library us", "curl us", "paired ratio", "<=1.02", "separate ratio",
           "allocs", "curl allocs"], rows)

    rows, points = [], []
    for threads in (1, 2, 4, 8):
        mine = runs[f"query/library/flat/real_time/threads:{threads}"]
        bare = runs[f"query/curl/flat/real_time/threads:{threads}"]
        paired = runs[f"query/paired/flat/real_time/threads:{threads}"]
        throughput = mine["items_per_second"] / bare["items_per_second"]
        paired_throughput = 1.0 / paired["ratio"]
        rows.append([threads, f"{mine['items_per_second']:.0f}", f"{bare['items_per_second']:.0f}",
                     f"{throughput:.3f}", f"{paired_throughput:.3f}",
                     verdict(paired_throughput >= 0.98)])
        points.append((threads, mine["items_per_second"], bare["items_per_second"]))
    # The paired runs meet the same load at the same moments; the separate
    # runs give the absolute figures and show how far this machine swings.
    table("Threads querying /flat at once: throughput (queries/s); paired ratio = curl time "
          "over library time in alternating rounds",
          ["threads", "library q/s", "curl q/s", "separate ratio", "paired ratio", ">=0.98"],
          rows)
    draw(points, os.path.join(results, "threads.dat"), plot)


def draw(points, data, plot):
    with open(data, "w") as f:
        f.write("# threads library_qps curl_qps\n")
        for p in points:
            f.write("%d %.1f %.1f\n" % p)
    script = f"""
set terminal pngcairo size 720,440 font ",10"
set output "{plot}"
set title "Queries per second on loopback, {os.cpu_count()} cores (median of repetitions)"
set xlabel "threads querying at once"
set ylabel "queries per second"
set logscale x 2
set xtics (1, 2, 4, 8)
set xrange [0.8:10]
set yrange [0:*]
set key top left
set grid
plot "{data}" using 1:2 with linespoints lw 2 pt 7 title "ZarnGeoQuery", \\
     "{data}" using 1:3 with linespoints lw 2 pt 5 dt 2 title "plain libcurl GET"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"\nplot: {plot}")


def instructions(results):
    counts = {}
    with open(os.path.join(results, "callgrind.txt")) as f:
        for line in f:
            mode, route, queries, rnd, total = line.split()
            counts[(mode, route, int(queries), rnd)] = int(total)
    rows = []
    for route in ("flat", "nested"):
        per_query = {"library": [], "curl": [], "naive": []}
        rounds = sorted({k[3] for k in counts})
        n = max(k[2] for k in counts)
        for mode in per_query:
            for rnd in rounds:
                per_query[mode].append((counts[(mode, route, n, rnd)] -
                                        counts[(mode, route, 0, rnd)]) / n)
        ratios = [a / b for a, b in zip(per_query["library"], per_query["curl"])]
        naive = statistics.median(a / b for a, b in zip(per_query["naive"], per_query["curl"]))
        ratio = statistics.median(ratios)
        rows.append([route, f"{statistics.median(per_query['library']):.0f}",
                     f"{statistics.median(per_query['curl']):.0f}",
                     f"{ratio:.4f}", f"{min(ratios):.4f}..{max(ratios):.4f}",
                     verdict(ratio <= 1.02), f"{naive:.4f}"])
    table(f"Instructions per query under callgrind ({n} queries minus none, "
          f"median of {len(rounds)} runs; naive: std::string body + default Document, no rules)",
          ["route", "library Ir", "curl Ir", "ratio", "range", "<=1.02", "naive ratio"], rows)


def instructions_by_threads(results):
    counts = {}
    with open(os.path.join(results, "callgrind_threads.txt")) as f:
        for line in f:
            mode, threads, queries, total = line.split()
            counts[(mode, int(threads), int(queries))] = int(total)
    n = max(k[2] for k in counts)
    rows = []
    for threads in sorted({k[1] for k in counts}):
        per = {mode: (counts[(mode, threads, n)] - counts[(mode, threads, 0)]) / n
               for mode in ("library", "curl")}
        ratio = per["library"] / per["curl"]
        rows.append([threads, f"{per['library']:.0f}", f"{per['curl']:.0f}", f"{ratio:.4f}",
                     verdict(ratio <= 1.02)])
    table(f"Instructions per /flat query with threads querying at once ({n} queries in all)",
          ["threads", "library Ir", "curl Ir", "ratio", "<=1.02"], rows)


def memory(results):
    rows, peaks = [], {}
    with open(os.path.join(results, "memory.txt")) as f:
        for line in f:
            label, mode, queries, path, kib = line.split()[:5]
            peaks[(label, mode)] = int(kib)
            rows.append([label, mode, queries, path, f"{int(kib) / 1024:.1f}"])
    table("Peak resident memory of one process", ["run", "kind", "queries", "path", "MiB"], rows)
    growth = peaks[("queries_10000", "library")] - peaks[("queries_100", "library")]
    reply_peaks = [v for (label, mode), v in peaks.items()
                   if label.startswith("reply_") and mode == "library"]
    spread = max(reply_peaks) - peaks[("reply_1024", "library")]
    print(f"100 -> 10,000 queries: {growth:+d} KiB ({verdict(growth < 1024)}: flat)")
    print(f"1 KiB reply -> largest peak over all reply sizes: {spread:+d} KiB "
          f"({verdict(spread * 1024 <= 2 * CAP)}: within twice the 1 MiB cap)")


def peak_raise(results):
    raises = {}
    with open(os.path.join(results, "peak_raise.txt")) as f:
        for line in f:
            path, mode, raise_field = line.split()[:3]
            raises[(path, mode)] = int(raise_field.split("=")[1])
    rows = []
    for path in sorted({p for p, _ in raises}):
        mine, reader = raises[(path, "library")], raises[(path, "reader")]
        limit = reader + CAP // 1024
        rows.append([path, mine, reader, limit, verdict(mine <= limit)])
    table("Raise of the peak resident memory by one 1 MiB reply that nests without end "
          "(KiB): one query vs a plain iterative RapidJSON Reader over the same text",
          ["reply", "query", "reader", "reader + 1 MiB", "query <= reader + 1 MiB"], rows)


def main():
    results, plot = sys.argv[1], sys.argv[2]
    print(f"zarngeo benchmarks, {os.cpu_count()} cores; medians of repetitions, "
          "ratios within one run")
    interpretation(results)
    queries(results, plot)
    instructions(results)
    instructions_by_threads(results)
    memory(results)
    peak_raise(results)


if __name__ == "__main__":
    main()
