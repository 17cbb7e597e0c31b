#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zarngeo-query's list mode, in two parts (MODES, default "jobs rate"):
#
# jobs: -j against latency. QUERIES URLs of the sample service's /flat/slow
#   route (DELAY_MS each, the round trip of a distant service), run at -j 1,
#   4 and 16, REPETITIONS times each in turns. Prints the median wall time,
#   queries per second and the speed-up over -j 1 of the same run.
# rate: --rate against none. RATE_URLS URLs of /flat (default 2000) at
#   -j 8 with --rate RATE (default 500/s) and without, REPETITIONS times each
#   in turns. Prints the median wall time and CPU (user + system) of each,
#   the wall time against the one the rate sets ((URLS - 1) / N) and the CPU
#   against the unlimited run's. CPU time spread over seconds also pays for
#   waking idle cores, so the tool's own work is counted too, as callgrind's
#   instructions: RATE_CALLGRIND_URLS (default 200; 0 for none) URLs at
#   --rate RATE_CALLGRIND (default 50/s, which the tool keeps up with under
#   valgrind) and without. RESULTS_FILE, when given, gets each run as
#   "rate|unlimited RUN URLS RATE WALL USER SYSTEM", and each count as
#   "instructions-rate|instructions-unlimited RUN URLS RATE TOTAL".
#
#   cmake --preset release && cmake --build --preset release
#   bench/query_cli_jobs.sh build/release [RESULTS_FILE]
#
# Starts its own sample service unless ZARNGEO_SAMPLE_URL names one.
set -euo pipefail
. "$(dirname "$0")/query_cli_setup.sh"
queries=${QUERIES:-1000}
delay=${DELAY_MS:-50}
repetitions=${REPETITIONS:-3}
modes=${MODES:-jobs rate}
jobs_list=(1 4 16)

if [[ " $modes " == *" rate "* ]]; then
  rate_urls=${RATE_URLS:-2000}
  rate=${RATE:-500/s}
  for ((i = 0; i < rate_urls; ++i)); do echo "$ZARNGEO_SAMPLE_URL/flat?n=$i"; done >"$work/rate_urls"
  echo "bench: $rate_urls URLs of /flat at -j 8, --rate $rate and unlimited, $repetitions repetitions"
  TIMEFORMAT='%R %U %S'
  for ((round = 1; round <= repetitions; ++round)); do
    for kind in rate unlimited; do
      limit=()
      [ "$kind" = unlimited ] || limit=(--rate "$rate")
      { time "$tool" -j 8 "${limit[@]}" --no-progress - flat <"$work/rate_urls" >"$work/out"; } \
        2>"$work/time" || { echo "bench: --rate: $kind: exit status $?" >&2; exit 1; }
      lines=$(grep -c "position: " "$work/out" || true)
      [ "$lines" -eq "$rate_urls" ] || { echo "bench: --rate: $kind: $lines positions" >&2; exit 1; }
      line="$kind $round $rate_urls $rate $(cat "$work/time")"
      echo "$line" >>"$work/rate_times"
      [ -z "$results_file" ] || echo "$line" >>"$results_file"
    done
  done
  callgrind_urls=${RATE_CALLGRIND_URLS:-200}
  callgrind_rate=${RATE_CALLGRIND:-50/s}
  if [ "$callgrind_urls" -gt 0 ]; then
    head -n "$callgrind_urls" "$work/rate_urls" >"$work/callgrind_urls"
    echo "bench: $callgrind_urls URLs under callgrind, --rate $callgrind_rate and unlimited"
    for ((round = 1; round <= repetitions; ++round)); do
      for kind in rate unlimited; do
        limit=()
        [ "$kind" = unlimited ] || limit=(--rate "$callgrind_rate")
        valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$tool" -j 8 \
          "${limit[@]}" --no-progress - flat <"$work/callgrind_urls" >"$work/out" 2>/dev/null ||
          { echo "bench: --rate under callgrind: $kind: exit status $?" >&2; exit 1; }
        line="instructions-$kind $round $callgrind_urls $callgrind_rate"
        line+=" $(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$work/callgrind.out")"
        echo "$line" >>"$work/rate_times"
        [ -z "$results_file" ] || echo "$line" >>"$results_file"
      done
    done
  fi
  per=${rate#*/}
  count=${rate%/*}
  unit=$(case $per in s) echo 1 ;; m) echo 60 ;; h) echo 3600 ;; esac)
  ideal=$(awk -v u="$rate_urls" -v c="$count" -v s="$unit" 'BEGIN { print (u - 1) * s / c }')
  printf '%-10s %10s %10s %14s %14s\n' "" "wall (s)" "CPU (s)" "wall vs ideal" "CPU vs none"
  none_cpu=$(awk '$1 == "unlimited" { print $6 + $7 }' "$work/rate_times" | median)
  for kind in rate unlimited; do
    wall=$(awk -v k="$kind" '$1 == k { print $5 }' "$work/rate_times" | median)
    cpu=$(awk -v k="$kind" '$1 == k { print $6 + $7 }' "$work/rate_times" | median)
    awk -v k="$kind" -v w="$wall" -v c="$cpu" -v i="$ideal" -v n="$none_cpu" \
      'BEGIN { printf "%-10s %10.2f %10.2f %14s %13.2fx\n", k, w, c, (k == "rate") ? sprintf("%.3fx", w / i) : "", c / n }'
  done
  if [ "$callgrind_urls" -gt 0 ]; then
    limited=$(awk '$1 == "instructions-rate" { print $5 }' "$work/rate_times" | median)
    none=$(awk '$1 == "instructions-unlimited" { print $5 }' "$work/rate_times" | median)
    awk -v l="$limited" -v n="$none" -v u="$callgrind_urls" -v r="$callgrind_rate" \
      'BEGIN { printf "instructions, %d URLs: --rate %s %.0f, unlimited %.0f, %.3fx\n", u, r, l, n, l / n }'
  fi
fi
[[ " $modes " == *" jobs "* ]] || exit 0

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

base=$(awk '$1 == 1 { print $2 }' "$work/times" | median)
printf '%-6s %12s %12s %10s\n' "jobs" "wall (s)" "queries/s" "speed-up"
for jobs in "${jobs_list[@]}"; do
  wall=$(awk -v j="$jobs" '$1 == j { print $2 }' "$work/times" | median)
  awk -v j="$jobs" -v w="$wall" -v q="$queries" -v b="$base" \
    'BEGIN { printf "-j %-3s %12.2f %12.1f %9.2fx\n", j, w, q / w, b / w }'
done
