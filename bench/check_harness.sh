#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short round of the harness itself, for CI: every client mode completes a
# few queries of both reply forms with a position, and the paired query
# benchmark runs over the service's addresses without a failed query, and the
# list mode's --rate runs complete.
#
#   ZARNGEO_SAMPLE_ADDRESSES=2 tools/sample_service/with_sample_service.sh SERVICE \
#     bench/check_harness.sh BUILD_DIR
set -euo pipefail
build=$1
url=${ZARNGEO_SAMPLE_URL:?run under tools/sample_service/with_sample_service.sh}
client=$build/bench/zarngeo-bench-client
modes=$("$client" --modes)
[ -n "$modes" ] || { echo "bench: no client modes" >&2 && exit 1; }
for mode in $modes; do
  for route in flat nested; do
    line=$("$client" "$mode" 3 "$url/$route" "$route" 2)
    case $line in
      "queries=3 completed=3 positions=3 "*) ;;
      *) echo "bench: $mode $route: $line" >&2 && exit 1 ;;
    esac
  done
done
out=$(ZARNGEO_BENCH_SERVICE=$url ZARNGEO_BENCH_ADDRESSES=${ZARNGEO_SAMPLE_ADDRESSES:-1} \
  "$build/bench/zarngeo-bench-query" --benchmark_filter='paired/.*threads:(1|2)$|paired/nested' \
  --benchmark_min_time=0.01 2>&1) || { echo "$out"; exit 1; }
if grep -q "ERROR OCCURRED" <<<"$out"; then
  echo "$out" >&2
  exit 1
fi
# The --rate part of the list-mode benchmark, in a tenth of a second: every
# URL a position at the rate and without (no callgrind here).
out=$(MODES=rate RATE_URLS=50 RATE=500/s RATE_CALLGRIND_URLS=0 REPETITIONS=1 \
  "$(dirname "$0")/query_cli_jobs.sh" "$build" 2>&1) || { echo "$out" >&2; exit 1; }
# The table benchmark in a few hundred rows: every row a position as a
# table and as the list of its URLs.
out=$(ROWS=300 REPETITIONS=1 "$(dirname "$0")/query_cli_table.sh" "$build" 2>&1) ||
  { echo "$out" >&2; exit 1; }
