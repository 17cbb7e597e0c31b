#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zarngeo-query -j against latency: QUERIES URLs of the sample service's
# /flat/slow route (DELAY_MS each, the round trip of a distant service), run
# at -j 1, 4 and 16, REPETITIONS times each in turns. Prints the median wall
# time, queries per second and the speed-up over -j 1 of the same run.
#
#   cmake --preset release && cmake --build --preset release
#   bench/query_cli_jobs.sh build/release
#
# Starts its own sample service unless ZARNGEO_SAMPLE_URL names one.
set -euo pipefail
build=${1:?usage: bench/query_cli_jobs.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${ZARNGEO_SAMPLE_URL:-}" ]; then
  ZARNGEO_SAMPLE_SECONDS=3600 exec "$here/../tools/sample_service/with_sample_service.sh" \
    "$build/tools/sample_service/zarngeo-sample-service" "$0" "$@"
fi
tool=$build/tools/query_cli/zarngeo-query
queries=${QUERIES:-1000}
delay=${DELAY_MS:-50}
repetitions=${REPETITIONS:-3}
jobs_list=(1 4 16)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < queries; ++i)); do
  echo "$ZARNGEO_SAMPLE_URL/flat/slow?ms=$delay&n=$i"
done >"$work/urls"
echo "bench: $queries URLs of /flat/slow?ms=$delay, $(nproc) cores, $repetitions repetitions"

for ((round = 1; round <= repetitions; ++round)); do
  for jobs in "${jobs_list[@]}"; do
    start=$(date +%s.%N)
    "$tool" -j "$jobs" --no-progress - flat <"$work/urls" >"$work/out" ||
      { echo "bench: -j $jobs: exit status $?" >&2; exit 1; }
    end=$(date +%s.%N)
    lines=$(grep -c "position: " "$work/out" || true)
    [ "$lines" -eq "$queries" ] || { echo "bench: -j $jobs: $lines positions" >&2; exit 1; }
    awk -v j="$jobs" -v s="$start" -v e="$end" 'BEGIN { print j, e - s }' >>"$work/times"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
base=$(awk '$1 == 1 { print $2 }' "$work/times" | median)
printf '%-6s %12s %12s %10s\n' "jobs" "wall (s)" "queries/s" "speed-up"
for jobs in "${jobs_list[@]}"; do
  wall=$(awk -v j="$jobs" '$1 == j { print $2 }' "$work/times" | median)
  awk -v j="$jobs" -v w="$wall" -v q="$queries" -v b="$base" \
    'BEGIN { printf "-j %-3s %12.2f %12.1f %9.2fx\n", j, w, q / w, b / w }'
done
