#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zarngeo-query --table against the same queries as a list of URLs: ROWS
# rows (default 100000) of a table of addresses, each asked of the sample
# service's /flat?address= at -j 8, and the list of the very URLs the table
# builds, REPETITIONS times each (default 3) in turns. Prints the median CPU
# (user + system) of each, their ratio (the table's work a row over the
# list's), and the peak resident memory of each; and the table's peak memory
# at ROWS / 10 rows, to show it does not grow with the table. RESULTS_FILE,
# when given, gets each run as "table|list|table-tenth RUN ROWS WALL USER
# SYSTEM MAXRSS_KB".
#
#   cmake --preset release && cmake --build --preset release
#   bench/query_cli_table.sh build/release [RESULTS_FILE]
#
# Starts its own sample service unless ZARNGEO_SAMPLE_URL names one.
set -euo pipefail
. "$(dirname "$0")/query_cli_setup.sh"
rows=${ROWS:-100000}
repetitions=${REPETITIONS:-3}

# A quoted address with a comma and a space a row; the list is the URLs the
# table's template makes of them (%20 for the space, %2C for the comma).
template="$ZARNGEO_SAMPLE_URL/flat?address={address}"
awk -v rows="$rows" 'BEGIN { print "id,address"; for (i = 0; i < rows; ++i) printf "%d,\"Street %d, Town\"\n", i, i }' \
  >"$work/table.csv"
awk -v rows="$rows" -v base="$ZARNGEO_SAMPLE_URL" \
  'BEGIN { for (i = 0; i < rows; ++i) printf "%s/flat?address=Street%%20%d%%2C%%20Town\n", base, i }' \
  >"$work/urls"
head -n $((rows / 10 + 1)) "$work/table.csv" >"$work/tenth.csv"

run() {
  local kind=$1 round=$2 count=$3
  shift 3
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/out" ||
    { echo "bench: $kind: exit status $?" >&2; exit 1; }
  local positions
  positions=$(grep -c "position" "$work/out" || true)
  [ "$positions" -eq "$count" ] || { echo "bench: $kind: $positions positions of $count" >&2; exit 1; }
  local line
  line="$kind $round $count $(cat "$work/time")"
  echo "$line" >>"$work/times"
  [ -z "$results_file" ] || echo "$line" >>"$results_file"
}

echo "bench: $rows rows as a table and as a list of URLs at -j 8, $repetitions repetitions"
for ((round = 1; round <= repetitions; ++round)); do
  run table "$round" "$rows" "$tool" -j 8 --no-progress --table "$work/table.csv" --url "$template"
  run list "$round" "$rows" "$tool" -j 8 --no-progress --input "$work/urls"
  run table-tenth "$round" $((rows / 10)) "$tool" -j 8 --no-progress --table "$work/tenth.csv" \
    --url "$template"
done
cpu() { awk -v k="$1" '$1 == k { print $5 + $6 }' "$work/times" | median; }
rss() { awk -v k="$1" '$1 == k { print $7 }' "$work/times" | median; }
table_cpu=$(cpu table)
list_cpu=$(cpu list)
printf 'table  %s rows: CPU %.2f s, peak memory %d KiB\n' "$rows" "$table_cpu" "$(rss table)"
printf 'list   %s URLs: CPU %.2f s, peak memory %d KiB\n' "$rows" "$list_cpu" "$(rss list)"
printf 'table  %s rows: peak memory %d KiB\n' $((rows / 10)) "$(rss table-tenth)"
awk -v t="$table_cpu" -v l="$list_cpu" 'BEGIN { printf "CPU a row, table over list: %.3f x\n", t / l }'
