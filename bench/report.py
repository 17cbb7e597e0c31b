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


def table(title, header, rows, left=0):
    """Prints rows under a header, the first `left` columns aligned left."""
    print()
    print(title)
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]
    line = lambda cells: "  ".join(str(c).ljust(w) if i < left else str(c).rjust(w)
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    print(line(header))
    print(line(["-" * w for w in widths]))
    for row in rows:
        print(line(row))


VERDICTS = []  # (target, figure, met) for the summary at the end


def judge(target, figure, ok):
    VERDICTS.append((target, figure, ok))
    return verdict(ok)


def gbench_repetitions(runs):
    return max(int(r.get("repetitions", 1)) for r in runs.values())


def interpretation(results):
    runs = medians(os.path.join(results, "interpret.json"))
    rows = []
    names = [n[len("rapidjson/"):] for n in runs if n.startswith("rapidjson/")]
    names.sort(key=lambda n: runs["rapidjson/" + n]["bytes"])
    for name in names:
        mine, bare = runs["interpret/" + name], runs["rapidjson/" + name]
        paired = runs["interpret/paired/" + name]
        path = runs["reply_path/" + name]
        size = int(mine["bytes"])
        separate = nanoseconds(mine) / nanoseconds(bare)
        ratio = paired["ratio"]
        allocs = path["allocs"]
        # The typical replies have to take at most half a parse; the large
        # ones are shown against the 0.8 of an earlier round.
        typical = name in ("flat", "nested")
        goal = "<=0.50" if typical else "<0.80"
        met = ratio <= 0.50 if typical else ratio < 0.80
        shown = (judge(f"interpretation <= 0.5 x Document::Parse, {name}", f"{ratio:.3f}", met)
                 if typical else verdict(met))
        small = (judge(f"0 allocations of ours, {name} ({size} B)", f"{allocs:g}", allocs == 0)
                 if size < 1024 else "-")
        rows.append([name, size, f"{paired['interpret_ns']:.0f}", f"{paired['parse_ns']:.0f}",
                     f"{ratio:.3f}", goal, shown, f"{separate:.3f}", f"{allocs:g}", small,
                     f"{bare['allocs']:g}"])
    table("Reply interpretation: interpreter vs RapidJSON Document::Parse (default flags); "
          f"paired = alternating blocks in one loop; median of {gbench_repetitions(runs)}; "
          "allocs = body buffer and interpretation",
          ["reply", "bytes", "interp ns", "parse ns", "paired ratio", "goal", "",
           "separate ratio", "allocs", "0 <1KiB", "parse allocs"], rows)


def single(runs, name):
    return runs.get(f"{name}/real_time") or runs[f"{name}/real_time/threads:1"]


def queries(results, plot):
    runs = medians(os.path.join(results, "query.json"))
    n = gbench_repetitions(runs)
    rows = []
    for route in ("flat", "nested"):
        paired = single(runs, f"query/paired/{route}")
        mine = single(runs, f"query/library/{route}")
        anchor = single(runs, f"query/curl_nosignal/{route}")
        plain = single(runs, f"query/curl/{route}")
        separate = nanoseconds(mine) / nanoseconds(anchor)
        rn, rd = paired["ratio_nosignal"], paired["ratio_default"]
        rows.append([route, f"{paired['library_us']:.1f}", f"{paired['nosignal_us']:.1f}",
                     f"{paired['default_us']:.1f}",
                     f"{rn:.4f}", judge(f"wall clock <= 1.03 x NOSIGNAL GET, {route}",
                                        f"{rn:.4f}", rn <= 1.03),
                     f"{rd:.4f}", judge(f"wall clock <= 1.02 x default GET, {route}",
                                        f"{rd:.4f}", rd <= 1.02),
                     f"{separate:.4f}", f"{mine['allocs']:g}", f"{anchor['allocs']:g}",
                     f"{plain['allocs']:g}"])
    table("End to end on loopback, one thread: ZarnGeoQuery vs plain libcurl GETs "
          f"(nosignal = CURLOPT_NOSIGNAL, the anchor); paired, median of {n}",
          ["route", "library us", "nosignal us", "default us", "vs nosignal", "<=1.03",
           "vs default", "<=1.02", "separate vs nosignal", "allocs", "nosignal allocs",
           "default allocs"], rows)

    rows, points = [], []
    threads_list = sorted({int(k.rsplit(":", 1)[1]) for k in runs
                           if k.startswith("query/paired/flat/real_time/threads:")})
    for threads in threads_list:
        key = f"flat/real_time/threads:{threads}"
        mine, anchor = runs[f"query/library/{key}"], runs[f"query/curl_nosignal/{key}"]
        plain, paired = runs[f"query/curl/{key}"], runs[f"query/paired/{key}"]
        rn, rd = paired["ratio_nosignal"], paired["ratio_default"]
        # One thread is the flat row above, judged there.
        shown = (lambda target, figure, ok: verdict(ok)) if threads == 1 else judge
        rows.append([threads, f"{mine['items_per_second']:.0f}",
                     f"{anchor['items_per_second']:.0f}", f"{plain['items_per_second']:.0f}",
                     f"{rn:.4f}", shown(f"wall clock <= 1.03 x NOSIGNAL GET, flat, "
                                        f"{threads} threads", f"{rn:.4f}", rn <= 1.03),
                     f"{rd:.4f}", shown(f"wall clock <= 1.02 x default GET, flat, "
                                        f"{threads} threads", f"{rd:.4f}", rd <= 1.02)])
        points.append((threads, mine["items_per_second"], anchor["items_per_second"],
                       plain["items_per_second"]))
    # The paired runs meet the same load at the same moments; the separate
    # runs give the absolute figures and show how far this machine swings.
    table("Threads querying /flat at once over the service's addresses: throughput of each "
          f"kind alone (queries/s); paired = library time over GET time in rotating rounds, "
          f"median of {n}",
          ["threads", "library q/s", "nosignal q/s", "default q/s", "paired vs nosignal",
           "<=1.03", "paired vs default", "<=1.02"], rows)
    draw(points, os.path.join(results, "threads.dat"), plot, threads_list)


def draw(points, data, plot, threads_list):
    with open(data, "w") as f:
        f.write("# threads library_qps nosignal_qps default_qps\n")
        for p in points:
            f.write("%d %.1f %.1f %.1f\n" % p)
    script = f"""
set terminal pngcairo size 720,440 font ",10" noenhanced
set output "{plot}"
set title "Queries per second on loopback, {os.cpu_count()} cores (median of repetitions)"
set xlabel "threads querying at once"
set ylabel "queries per second"
set logscale x 2
set xtics ({", ".join(str(t) for t in threads_list)})
set xrange [0.8:{threads_list[-1] * 1.25}]
set yrange [0:*]
set key top left
set grid
plot "{data}" using 1:2 with linespoints lw 2 pt 7 title "ZarnGeoQuery", \\
     "{data}" using 1:3 with linespoints lw 2 pt 5 dt 2 title "libcurl GET with CURLOPT_NOSIGNAL", \\
     "{data}" using 1:4 with linespoints lw 2 pt 9 dt 3 title "libcurl GET, defaults"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"\nplot: {plot}")


def per_query_counts(path, key_fields):
    """(mode, key) -> per-query instruction counts, one per round: the run of
    N queries minus the run of none."""
    counts = {}
    with open(path) as f:
        for line in f:
            mode, key, queries, rnd, total = line.split()
            counts[(mode, key, int(queries), rnd)] = int(total)
    n = max(k[2] for k in counts)
    per = {}
    for (mode, key, queries, rnd), total in counts.items():
        if queries == n:
            per.setdefault((mode, key_fields(key)), []).append(
                (rnd, (total - counts[(mode, key, 0, rnd)]) / n))
    return n, {k: [v for _, v in sorted(vals)] for k, vals in per.items()}


def ratios(a, b):
    return [x / y for x, y in zip(a, b)]


def instructions(results):
    n, per = per_query_counts(os.path.join(results, "callgrind.txt"), str)
    rounds = len(per[("library", "flat")])
    rows, costs = [], []
    med = statistics.median
    for route in ("flat", "nested"):
        get = lambda mode: per[(mode, route)]
        vs_anchor = ratios(get("library"), get("curl-nosignal"))
        vs_default = ratios(get("library"), get("curl"))
        rn, rd = med(vs_anchor), med(vs_default)
        rows.append([route, f"{med(get('library')):.0f}", f"{med(get('curl-nosignal')):.0f}",
                     f"{med(get('curl')):.0f}",
                     f"{rn:.4f}", f"{min(vs_anchor):.4f}..{max(vs_anchor):.4f}",
                     judge(f"instructions <= 1.03 x NOSIGNAL GET, {route}", f"{rn:.4f}",
                           rn <= 1.03),
                     f"{rd:.4f}", f"{min(vs_default):.4f}..{max(vs_default):.4f}",
                     judge(f"instructions <= 1.02 x default GET, {route}", f"{rd:.4f}",
                           rd <= 1.02),
                     f"{med(ratios(get('naive'), get('curl-nosignal'))):.4f}"])
        diff = lambda a, b: med(x - y for x, y in zip(get(a), get(b)))
        costs.append([route, f"{diff('library', 'curl-nosignal'):+.0f}",
                      f"{diff('curl-nosignal-protocols', 'curl-nosignal'):+.0f}",
                      f"{diff('curl-nosignal-header', 'curl-nosignal'):+.0f}",
                      f"{diff('curl-nosignal-lowspeed', 'curl-nosignal'):+.0f}",
                      f"{diff('curl-nosignal-keepalive', 'curl-nosignal'):+.0f}",
                      f"{diff('transfer', 'curl-nosignal'):+.0f}",
                      f"{diff('library', 'transfer'):+.0f}",
                      f"{diff('curl', 'curl-nosignal'):+.0f}"])
    table(f"Instructions per query under callgrind ({n} queries minus none, median of {rounds} "
          "runs; nosignal = GET with CURLOPT_NOSIGNAL, the anchor; naive: NOSIGNAL GET, "
          "std::string body, default Document, no rules)",
          ["route", "library Ir", "nosignal Ir", "default Ir", "vs nosignal", "range", "<=1.03",
           "vs default", "range", "<=1.02", "naive vs nosignal"], rows)
    table("Where a query's instructions go, over the NOSIGNAL GET (medians of per-run "
          "differences): the protocol list, the header callback, the low-speed limit and TCP "
          "keepalive each set alone on that GET; "
          "transfer = the query's own transfer, every option, sink and head watcher, not "
          "interpreted",
          ["route", "query adds", "protocol list", "header callback", "low speed", "keepalive",
           "transfer",
           "interpretation and rest", "default GET's SIGPIPE handling"], costs)


def instructions_by_threads(results):
    n, per = per_query_counts(os.path.join(results, "callgrind_threads.txt"), int)
    med = statistics.median
    rows = []
    rounds = len(per[("library", 1)])
    for threads in sorted({k[1] for k in per}):
        get = lambda mode: per[(mode, threads)]
        rn = med(ratios(get("library"), get("curl-nosignal")))
        rd = med(ratios(get("library"), get("curl")))
        rows.append([threads, f"{med(get('library')):.0f}", f"{med(get('curl-nosignal')):.0f}",
                     f"{med(get('curl')):.0f}", f"{rn:.4f}",
                     judge(f"instructions <= 1.03 x NOSIGNAL GET, flat, {threads} "
                           f"thread{'s' if threads > 1 else ''}", f"{rn:.4f}", rn <= 1.03),
                     f"{rd:.4f}",
                     judge(f"instructions <= 1.02 x default GET, flat, {threads} "
                           f"thread{'s' if threads > 1 else ''}",
                           f"{rd:.4f}", rd <= 1.02)])
    table(f"Instructions per /flat query with threads querying at once ({n} queries in all, "
          f"median of {rounds} runs)",
          ["threads", "library Ir", "nosignal Ir", "default Ir", "vs nosignal", "<=1.03",
           "vs default", "<=1.02"], rows)


def careful(results):
    """The plain-http query against the careful client, every client in one
    process round-robin, each counted by its own function's inclusive cost."""
    per = {}
    with open(os.path.join(results, "careful_callgrind.txt")) as f:
        for line in f:
            route, run, mode, ir = line.split()
            per.setdefault((route, mode), []).append((int(run), float(ir)))
    per = {k: [v for _, v in sorted(vals)] for k, vals in per.items()}
    med = statistics.median
    rows = []
    for route in ("flat", "nested"):
        get = lambda mode: per[(route, mode)]
        vs = ratios(get("library"), get("careful"))
        r = med(vs)
        rows.append([route, f"{med(get('library')):.0f}", f"{med(get('careful')):.0f}",
                     f"{med(get('curl-nosignal')):.0f}", f"{med(get('curl')):.0f}",
                     f"{med(x - y for x, y in zip(get('library'), get('careful'))):+.0f}",
                     f"{r:.4f}", f"{min(vs):.4f}..{max(vs):.4f}",
                     judge(f"instructions <= 1.02 x careful client, {route}", f"{r:.4f}",
                           r <= 1.02),
                     f"{med(ratios(get('careful'), get('curl-nosignal'))):.4f}"])
    runs = len(per[("flat", "library")])
    table("Instructions per plain-http query, every client in one process, round-robin "
          f"(callgrind inclusive cost of each client's function, median of {runs} runs; careful "
          "= NOSIGNAL, protocol list, low-speed limit, keepalive, body kept)",
          ["route", "library Ir", "careful Ir", "nosignal Ir", "default Ir", "over careful",
           "vs careful", "range", "<=1.02", "careful vs nosignal"], rows)


def round_robin_lines(path, keys):
    """(key..., mode) -> {field: value} lists, from lines 'KEY... mode=M slot=I queries=N ...'."""
    out = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            fields = dict(w.split("=", 1) for w in words[keys:])
            out.setdefault((*words[:keys], fields["mode"]), []).append(fields)
    return out


def per_query_us(fields, name="cpu_ns"):
    return int(fields[name]) / int(fields["queries"]) / 1000


HTTPS_FILES = ("https_cpu.txt", "https_callgrind.txt", "https_threads.txt", "https_batch.txt")


def https(results):
    if not all(os.path.exists(os.path.join(results, n)) for n in HTTPS_FILES):
        print("\nHTTPS benchmarks: not run (they need root, nginx, openssl and curl)")
        for target in ("HTTPS CPU <= 1.2 x shared-store GET", "HTTPS CPU at 8 threads <= 1.3 x alone",
                       "2,000 HTTPS URLs: faster than xargs -P 8 curl",
                       "2,000 HTTPS URLs: within 3 x curl --parallel"):
            judge(target, "not run", False)
        return
    med = statistics.median
    cpu = round_robin_lines(os.path.join(results, "https_cpu.txt"), 2)
    ir = {}
    with open(os.path.join(results, "https_callgrind.txt")) as f:
        for line in f:
            tls, run, mode, count = line.split()
            ir.setdefault((tls, mode), []).append(float(count))
    rows = []
    for tls in ("1.3", "1.2"):
        by_rep = lambda mode: {k[1]: per_query_us(v[0]) for k, v in cpu.items()
                               if k[0] == tls and k[2] == mode}
        mine, shared, reload = by_rep("library"), by_rep("curl-shared-store"), by_rep("curl-nosignal")
        reps = sorted(mine)
        vs = [mine[r] / shared[r] for r in reps]
        r = med(vs)
        ir_vs = ratios(ir[(tls, "library")], ir[(tls, "curl-shared-store")])
        rows.append([f"TLS {tls}", f"{med(mine.values()):.0f}", f"{med(shared.values()):.0f}",
                     f"{med(reload.values()):.0f}", f"{r:.3f}", f"{min(vs):.3f}..{max(vs):.3f}",
                     judge(f"HTTPS CPU <= 1.2 x shared-store GET, TLS {tls}", f"{r:.3f}",
                           r <= 1.2),
                     f"{med(reload[x] / shared[x] for x in reps):.1f}",
                     f"{med(ir[(tls, 'library')]):.0f}", f"{med(ir[(tls, 'curl-shared-store')]):.0f}",
                     f"{med(ir[(tls, 'curl-nosignal')]):.0f}", f"{med(ir_vs):.4f}"])
    table("HTTPS on loopback (nginx), one thread, every client in one process round-robin: CPU per "
          f"query (us, median of {len(reps)} runs of 40 rounds), instructions per query under "
          "callgrind (inclusive cost of each client's function); shared = GET whose TLS contexts "
          "share one store loaded once (the handshake's own cost), reload = GET with a new handle "
          "that reloads the store",
          ["", "library us", "shared us", "reload us", "library vs shared", "range", "<=1.2",
           "reload vs shared", "library Ir", "shared Ir", "reload Ir", "Ir vs shared"], rows)

    threads = round_robin_lines(os.path.join(results, "https_threads.txt"), 2)
    cpu_of = lambda t, mode: {k[1]: per_query_us(v[0]) for k, v in threads.items()
                              if k[0] == t and k[2] == mode}
    alone = {mode: cpu_of("1", mode) for mode in ("library", "curl-shared-store")}
    rows = []
    for t in ("1", "8", "16", "8p"):
        mine, shared = cpu_of(t, "library"), cpu_of(t, "curl-shared-store")
        reps = sorted(mine)
        vs_alone = [mine[r] / alone["library"][r] for r in reps]
        shared_alone = [shared[r] / alone["curl-shared-store"][r] for r in reps]
        r = med(vs_alone)
        shown = verdict(r <= 1.3) if t != "8" else judge(
            "HTTPS CPU at 8 threads <= 1.3 x alone", f"{r:.3f}", r <= 1.3)
        rows.append(["8 processes" if t == "8p" else t, f"{med(mine.values()):.0f}",
                     f"{med(shared.values()):.0f}", f"{r:.3f}",
                     shown if t in ("8", "8p") else "", f"{med(shared_alone):.3f}",
                     f"{med(mine[x] / shared[x] for x in reps):.3f}"])
    table("HTTPS CPU per query with threads querying at once (TLS 1.3, library and shared-store "
          f"GET round-robin on every thread, median of {len(reps)} runs; 8 processes = 8 clients "
          "of one thread each at once, no shared lock)",
          ["threads", "library us", "shared us", "library vs alone", "<=1.3", "shared vs alone",
           "library vs shared"], rows)

    batch = {}
    with open(os.path.join(results, "https_batch.txt")) as f:
        for line in f:
            kind, rep, urls, real, user, system = line.split()
            batch.setdefault(kind, []).append((float(real), float(user) + float(system)))
    wall = {k: med(r for r, _ in v) for k, v in batch.items()}
    cpu_s = {k: med(c for _, c in v) for k, v in batch.items()}
    rows = [[kind, f"{wall[kind]:.2f}", f"{cpu_s[kind]:.2f}",
             f"{wall[kind] / wall['curl-parallel']:.2f}"]
            for kind in ("zarngeo-query", "curl-parallel", "xargs-curl")]
    table(f"{urls} HTTPS URLs at 8 at once against nginx (TLS 1.3), median of "
          f"{len(batch['zarngeo-query'])} runs: zarngeo-query -j 8, curl --parallel "
          "--parallel-max 8 (one process, connections kept), xargs -P 8 curl (a process a URL)",
          ["", "wall s", "CPU s", "vs curl --parallel"], rows)
    tool, xargs, parallel = wall["zarngeo-query"], wall["xargs-curl"], wall["curl-parallel"]
    print(f"zarngeo-query -j 8 against xargs -P 8 curl: {tool / xargs:.3f} "
          f"({judge('2,000 HTTPS URLs: faster than xargs -P 8 curl', f'{tool:.2f} s vs {xargs:.2f} s', tool < xargs)}"
          ": faster)")
    print(f"zarngeo-query -j 8 against curl --parallel: {tool / parallel:.2f} "
          f"({judge('2,000 HTTPS URLs: within 3 x curl --parallel', f'{tool / parallel:.2f} x', tool <= 3 * parallel)}"
          ": within 3 x)")


def runs_by_key(results, name, run, targets, not_run):
    """The lines of RESULTS/NAME as {key: [figures]}, `run` making a line's
    fields into (key, figures); None when the file is not there, after
    printing `not_run` and judging each of `targets` not run."""
    path = os.path.join(results, name)
    if not os.path.exists(path):
        print("\n" + not_run)
        for target in targets:
            judge(target, "not run", False)
        return None
    runs = {}
    with open(path) as f:
        for line in f:
            key, figures = run(line.split())
            runs.setdefault(key, []).append(figures)
    return runs


LIST_TOOLS = ("zarngeo-j8", "zarngeo-j32", "zarngeo-no-reuse-j8", "curl-parallel", "xargs-curl",
              "zarngeo-j1", "curl-sequential")
LIST_NAMES = {"zarngeo-j8": "zarngeo-query -j 8", "zarngeo-j32": "zarngeo-query -j 32",
              "zarngeo-no-reuse-j8": "zarngeo-query --no-reuse -j 8",
              "curl-parallel": "curl --parallel --parallel-max 8", "xargs-curl": "xargs -P 8 curl",
              "zarngeo-j1": "zarngeo-query -j 1", "curl-sequential": "curl, one at a time"}
# Each tool against the curl run of its own concurrency.
LIST_BASELINE = {"zarngeo-j1": "curl-sequential", "curl-sequential": "curl-sequential"}
NETWORK_NAMES = {"loopback": "127.0.0.1", "loopback-h2": "127.0.0.1, HTTP/2"}


def lists(results):
    """Lists of URLs against nginx through every tool, paired runs
    (bench/https_benchmarks.sh): wall and CPU seconds, each against curl
    --parallel; on loopback and with 20 ms of round trip added."""
    targets = ("1,000 HTTPS URLs -j 8: <= 1.0 x curl --parallel",
               "1,000 HTTP URLs -j 8: ahead of curl --parallel",
               "20 ms round trip, 1,000 HTTPS URLs -j 8: <= 1.0 x curl --parallel")
    def run(fields):
        network, scheme, urls, tool, _rep, real, user, system = fields
        return (network, scheme, int(urls), tool), (float(real), float(user) + float(system))
    runs = runs_by_key(results, "lists.txt", run, targets,
                       "Lists: not run (they need root, nginx, curl, iproute2 and vde2)")
    if runs is None:
        return
    med = statistics.median
    wall = {k: med(r for r, _ in v) for k, v in runs.items()}
    cpu_s = {k: med(c for _, c in v) for k, v in runs.items()}
    trip = ""
    trip_path = os.path.join(results, "lists_round_trip.txt")
    if os.path.exists(trip_path):
        with open(trip_path) as f:
            trip = f.read().strip()
    order = lambda k: (k[0] == "delayed", k[0], k[2], k[1])
    for network, scheme, urls in sorted({k[:3] for k in runs}, key=order):
        key = lambda tool: (network, scheme, urls, tool)
        base = lambda tool: key(LIST_BASELINE.get(tool, "curl-parallel"))
        rows = [[LIST_NAMES[tool], f"{wall[key(tool)]:.3f}", f"{cpu_s[key(tool)]:.3f}",
                 f"{wall[key(tool)] / wall[base(tool)]:.2f}" if base(tool) in wall else "",
                 f"{cpu_s[key(tool)] / cpu_s[base(tool)]:.2f}" if base(tool) in wall else ""]
                for tool in LIST_TOOLS if key(tool) in wall]
        where = NETWORK_NAMES.get(network, f"{trip} ms round trip (vde wirefilter)")
        table(f"{urls} {scheme.upper()} URLs against nginx, {where}, median of "
              f"{len(runs[key('zarngeo-j8')])} paired runs (-j 1 against curl one at a time)",
              ["", "wall s", "CPU s", "wall vs curl", "CPU vs curl"], rows, left=1)
    # A list at curl's cost: CPU within 1.5 x curl --parallel's, wall time
    # no longer, at the same concurrency (8), HTTP/1.1 on loopback.
    for urls in (1000, 10000):
        for scheme in ("http", "https"):
            k = lambda tool: ("loopback", scheme, urls, tool)
            for what, measured, limit in (("CPU", cpu_s, 1.5), ("wall", wall, 1.0)):
                target = (f"{urls:,} {scheme.upper()} URLs -j 8: {what} <= {limit} x "
                          "curl --parallel")
                if k("zarngeo-j8") not in measured or k("curl-parallel") not in measured:
                    judge(target, "not run", False)
                    continue
                r = measured[k("zarngeo-j8")] / measured[k("curl-parallel")]
                judge(target, f"{r:.2f} x", r <= limit)
    def ratio(network, scheme):
        k = lambda tool: (network, scheme, 1000, tool)
        if k("zarngeo-j8") not in wall or k("curl-parallel") not in wall:
            return None
        return wall[k("zarngeo-j8")] / wall[k("curl-parallel")]
    for target, (network, scheme), ok in zip(
            targets, (("loopback", "https"), ("loopback", "http"), ("delayed", "https")),
            (lambda r: r <= 1.0, lambda r: r < 1.0, lambda r: r <= 1.0)):
        r = ratio(network, scheme)
        if r is None:
            judge(target, "not run", False)
        else:
            print(f"{target}: {r:.2f} ({judge(target, f'{r:.2f} x', ok(r))})")


def limited(results):
    """zarngeo-query against nginx's limit_req at 50 requests a second, no
    burst (bench/https_benchmarks.sh): positions, requests, 429s and wall
    time, against the limiter's own minimum ((URLS - 1) / 50 s)."""
    targets = ("limit_req 50/s, -j 8 --retry 5, Retry-After: all positions within 2 x the "
               "limiter's minimum",
               "limit_req 50/s, -j 8 --retry 5, no Retry-After: all positions within 2 x the "
               "limiter's minimum",
               "limit_req 50/s, -j 8 --rate 40/s: all positions, no 429")
    def run(fields):
        case, _rep, urls, ok, requests, refused, real, user, system = fields
        return case, (int(urls), int(ok), int(requests), int(refused), float(real),
                      float(user) + float(system))
    runs = runs_by_key(results, "limited.txt", run, targets,
                       "Rate limiter: not run (it needs root and nginx)")
    if runs is None:
        return
    med = statistics.median
    names = {"retry-after": "-j 8 --retry 5, 429 with Retry-After: 1",
             "no-retry-after": "-j 8 --retry 5, 429 without Retry-After",
             "rate-40": "-j 8 --rate 40/s"}
    rows = []
    figures = {}
    for case in ("retry-after", "no-retry-after", "rate-40"):
        if case not in runs:
            continue
        v = runs[case]
        urls = v[0][0]
        minimum = (urls - 1) / 50
        ok = min(r[1] for r in v)
        wall = med(r[4] for r in v)
        figures[case] = (urls, ok, wall / minimum, max(r[3] for r in v))
        rows.append([names[case], f"{ok} of {urls}", f"{med(r[2] for r in v):.0f}",
                     f"{med(r[3] for r in v):.0f}", f"{wall:.2f}", f"{wall / minimum:.2f}",
                     f"{med(r[5] for r in v):.2f}"])
    table(f"zarngeo-query against nginx limit_req 50 r/s, no burst, 429 (median of "
          f"{len(next(iter(runs.values())))} runs; minimum: (URLs - 1) / 50 s)",
          ["", "positions", "requests", "429s", "wall s", "vs minimum", "CPU s"], rows, left=1)
    for target, case in zip(targets, ("retry-after", "no-retry-after", "rate-40")):
        if case not in figures:
            judge(target, "not run", False)
            continue
        urls, ok, ratio, refused = figures[case]
        if case == "rate-40":
            judge(target, f"{ok} of {urls}, {refused} 429s", ok == urls and refused == 0)
        else:
            judge(target, f"{ok} of {urls}, {ratio:.2f} x", ok == urls and ratio <= 2.0)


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
    print(f"100 -> 10,000 queries: {growth:+d} KiB "
          f"({judge('peak memory flat in the number of queries', f'{growth:+d} KiB', growth < 1024)}"
          ": flat)")
    print(f"1 KiB reply -> largest peak over all reply sizes: {spread:+d} KiB "
          f"({judge('peak memory within twice the cap over reply sizes', f'{spread:+d} KiB', spread * 1024 <= 2 * CAP)}"
          ": within twice the 1 MiB cap)")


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
        rows.append([path, mine, reader, limit,
                     judge(f"deep reply {path}: peak raise <= iterative Reader + 1 MiB",
                           f"{mine} KiB (reader {reader})", mine <= limit)])
    table("Raise of the peak resident memory by one 1 MiB reply that nests without end "
          "(KiB): one query vs a plain iterative RapidJSON Reader over the same text",
          ["reply", "query", "reader", "reader + 1 MiB", "query <= reader + 1 MiB"], rows)


def rate(results):
    """zarngeo-query's list mode held to --rate against an unlimited run
    (bench/query_cli_jobs.sh): wall time against 4.0 s +- 5 %, the tool's
    instructions against the unlimited run's, and the CPU seconds."""
    med = statistics.median
    runs, counts = {}, {}
    with open(os.path.join(results, "rate.txt")) as f:
        for line in f:
            fields = line.split()
            if fields[0].startswith("instructions-"):
                kind, _, urls_counted, rate_counted, total = fields
                counts.setdefault(kind[len("instructions-"):], []).append(int(total))
            else:
                kind, _, urls, limit, real, user, system = fields
                runs.setdefault(kind, []).append((float(real), float(user) + float(system)))
    wall = {k: med(r for r, _ in v) for k, v in runs.items()}
    cpu = {k: med(c for _, c in v) for k, v in runs.items()}
    instr = {k: med(v) for k, v in counts.items()}
    w = wall["rate"]
    shown = judge(f"{int(urls):,} URLs at --rate {limit} end in 4.0 s +- 5 %", f"{w:.2f} s",
                  3.8 <= w <= 4.2)
    ratio = instr["rate"] / instr["unlimited"]
    level = judge(f"--rate: instructions level with an unlimited run (<= 1.05 x, "
                  f"{urls_counted} URLs at {rate_counted})", f"{ratio:.3f}", ratio <= 1.05)
    table(f"zarngeo-query -j 8 over {int(urls):,} URLs of /flat, --rate {limit} against none "
          f"(median of {len(runs['rate'])} runs; instructions: callgrind, {urls_counted} URLs at "
          f"--rate {rate_counted})",
          ["", "wall s", "CPU s", "CPU vs none", "instructions", "vs none", ""],
          [["--rate " + limit, f"{w:.2f}", f"{cpu['rate']:.2f}",
            f"{cpu['rate'] / cpu['unlimited']:.2f}", f"{instr['rate']:.0f}", f"{ratio:.3f}",
            f"{shown}, {level}"],
           ["unlimited", f"{wall['unlimited']:.2f}", f"{cpu['unlimited']:.2f}", "1.00",
            f"{instr['unlimited']:.0f}", "1.000", ""]])


def main():
    results, plot = sys.argv[1], sys.argv[2]
    print(f"zarngeo benchmarks, {os.cpu_count()} cores; medians of repetitions, "
          "ratios within one run")
    interpretation(results)
    queries(results, plot)
    instructions(results)
    instructions_by_threads(results)
    careful(results)
    https(results)
    lists(results)
    limited(results)
    memory(results)
    peak_raise(results)
    rate(results)
    table("Verdicts", ["target", "measured", ""],
          [[t, f, verdict(ok)] for t, f, ok in VERDICTS], left=2)
    missed = sum(1 for _, _, ok in VERDICTS if not ok)
    print(f"\n{len(VERDICTS) - missed} of {len(VERDICTS)} verdicts met")


if __name__ == "__main__":
    main()
