#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark against one sample service on loopback and prints the
# tables of ratios and verdicts:
#
#   tools/sample_service/with_sample_service.sh SERVICE \
#     bench/run_benchmarks.sh BUILD_DIR RESULTS_DIR PLOT_PNG
#
# (the launcher starts the service and hands its URL over in ZARNGEO_SAMPLE_URL)
#
# BUILD_DIR is a build of the bench preset. Raw results (Google Benchmark JSON,
# callgrind totals, CPU times, peak memory) go to RESULTS_DIR, the thread-scaling plot to
# PLOT_PNG. REPETITIONS (default 9) sets how often each timing is repeated,
# CALLGRIND_ROUNDS (default 5) how often each instruction count, RATE_REPETITIONS
# (default 5) how often the --rate runs. The service
# listens on ZARNGEO_SAMPLE_ADDRESSES addresses (127.0.0.1 to 127.0.0.N, one
# port), which the threaded queries go round.
set -euo pipefail
build=$1
results=$2
plot=$3
repetitions=${REPETITIONS:-9}
mkdir -p "$results" "$(dirname "$plot")"
rm -f "$results"/*.json "$results"/*.txt "$results"/*.log "$results"/callgrind.out.*

url=${ZARNGEO_SAMPLE_URL:?run under tools/sample_service/with_sample_service.sh}
echo "bench: sample service at $url, $(nproc) cores, $repetitions repetitions"

gbench_flags=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
  --benchmark_report_aggregates_only=true --benchmark_out_format=json)

echo "bench: reply interpretation"
"$build/bench/zarngeo-bench-interpret" "${gbench_flags[@]}" --benchmark_min_time=0.1 \
  --benchmark_out="$results/interpret.json" >"$results/interpret.log" 2>&1 ||
  { cat "$results/interpret.log"; exit 1; }

addresses=${ZARNGEO_SAMPLE_ADDRESSES:-1}
echo "bench: queries on loopback (1 to 16 threads, over $addresses addresses)"
ZARNGEO_BENCH_SERVICE=$url ZARNGEO_BENCH_ADDRESSES=$addresses "$build/bench/zarngeo-bench-query" \
  "${gbench_flags[@]}" --benchmark_min_time=0.1 --benchmark_out="$results/query.json" \
  >"$results/query.log" 2>&1 || { cat "$results/query.log"; exit 1; }
# A failed query or parse is reported inside the results, not by the exit status.
if grep -q "ERROR OCCURRED" "$results/interpret.log" "$results/query.log"; then
  grep -h "ERROR OCCURRED" "$results/interpret.log" "$results/query.log" >&2
  exit 1
fi

# Instructions of the client process only (the service is not under valgrind).
# A run without queries is subtracted, leaving the instructions per query.
# The counts hardly move between runs; each verdict is still the median of
# CALLGRIND_ROUNDS (default 5) runs.
client="$build/bench/zarngeo-bench-client"
callgrind_queries=200
rounds=${CALLGRIND_ROUNDS:-5}
count_instructions() {  # MODE QUERIES URL ROUTE THREADS
  local out="$results/callgrind.out.$$"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$client" "$@" >/dev/null 2>&1
  sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out"
  rm -f "$out"
}
echo "bench: instructions per query under callgrind ($rounds runs each)"
mapfile -t modes < <("$client" --modes)
for ((round = 1; round <= rounds; ++round)); do
  for route in flat nested; do
    for mode in "${modes[@]}"; do
      # Over http it is the NOSIGNAL GET: it has no TLS context to give a store.
      [ "$mode" != curl-shared-store ] || continue
      for queries in 0 "$callgrind_queries"; do
        echo "$mode $route $queries $round $(count_instructions "$mode" "$queries" \
          "$url/$route" "$route" 1)" >>"$results/callgrind.txt"
      done
    done
  done
done

# The same with several threads querying at once (callgrind runs them one at
# a time, so this shows only that no thread does more work than alone).
for ((round = 1; round <= rounds; ++round)); do
  for threads in 1 2 4 8 16; do
    for mode in library curl-nosignal curl; do
      for queries in 0 "$callgrind_queries"; do
        echo "$mode $threads $queries $round $(count_instructions "$mode" "$queries" \
          "$url/flat" flat "$threads")" >>"$results/callgrind_threads.txt"
      done
    done
  done
done

# The query against the careful client over plain http: all clients in one
# process, round-robin, so that the passes of libcurl's transfer loop that
# depend on timing fall on every client alike (separate processes under load
# swing by over a thousand instructions); each counted by its own function.
echo "bench: instructions per query beside the careful client, one process ($rounds runs)"
for ((round = 1; round <= rounds; ++round)); do
  for route in flat nested; do
    "$(dirname "$0")/count_round_robin.sh" "$client" library,careful,curl-nosignal,curl \
      "$callgrind_queries" "$url/$route" "$route" 1 2 |
      sed "s/^/$route $round /" >>"$results/careful_callgrind.txt"
  done
done

# HTTPS against nginx with a test root trusted through the system store, in a
# private mount namespace: needs root (report.py marks its verdicts not run
# without it).
if [ "$(id -u)" -eq 0 ]; then
  "$(dirname "$0")/https_benchmarks.sh" "$build" "$results"
else
  echo "bench: https: not run, it needs root (a private mount namespace)" >&2
fi

# Peak resident memory: flat in the number of queries, bounded by the 1 MiB
# reply cap in the size of the reply.
echo "bench: peak memory"
peak() {  # label mode queries path
  local line
  line=$("$client" "$2" "$3" "$url$4" flat)
  echo "$1 $2 $3 $4 ${line##*peak_rss_kib=} ${line}" >>"$results/memory.txt"
}
for queries in 100 1000 10000; do
  peak "queries_$queries" library "$queries" /flat
done
peak queries_10000 curl 10000 /flat
for bytes in 1024 524288 1048576 1048577 4194304 33554432; do
  peak "reply_$bytes" library 20 "/flat/sized/$bytes"
done
peak reply_33554432 curl 20 /flat/sized/33554432

# A reply that nests without end needs the deepest parse stack the cap allows:
# how far one such query raises the peak, against a plain iterative Reader
# over the same text (each in a process of its own).
echo "bench: peak raise of one deep reply"
for path in /cap/brackets /cap/members; do
  for mode in library reader; do
    echo "$path $mode $("$build/bench/zarngeo-bench-peak" "$mode" "$url" "$path")" \
      >>"$results/peak_raise.txt"
  done
done

# The list mode held to --rate: 2,000 URLs at 500/s against an unlimited run,
# and their instructions under callgrind (bench/query_cli_jobs.sh).
echo "bench: zarngeo-query --rate against an unlimited run (${RATE_REPETITIONS:-5} runs each)"
MODES=rate REPETITIONS=${RATE_REPETITIONS:-5} "$(dirname "$0")/query_cli_jobs.sh" "$build" \
  "$results/rate.txt" >"$results/rate.log" 2>&1 || { cat "$results/rate.log"; exit 1; }

# zarngeo-query --table against the list of the same URLs: CPU a row and
# peak memory (bench/query_cli_table.sh).
echo "bench: zarngeo-query --table against a list of the same URLs"
"$(dirname "$0")/query_cli_table.sh" "$build" "$results/table.txt" >"$results/table.log" 2>&1 ||
  { cat "$results/table.log"; exit 1; }
cat "$results/table.log"

python3 "$(dirname "$0")/report.py" "$results" "$plot"
