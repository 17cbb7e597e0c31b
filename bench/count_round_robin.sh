#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per query of each mode of one round-robin client process under
# callgrind: the inclusive cost of the mode's MeasuredSlot<I> (every query of
# that mode, nothing else: no warm-up round, no start-up, no other mode)
# divided by the rounds. Prints "MODE INSTRUCTIONS" a line, in the order given.
#
#   bench/count_round_robin.sh CLIENT MODE,MODE... ROUNDS URL KIND THREADS WARMUP
set -euo pipefail
client=$1
modes=$2
rounds=$3
out=$(mktemp "${TMPDIR:-/tmp}/zarngeo-callgrind.XXXXXX")
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" \
  "$client" --round-robin "$modes" "$rounds" "${@:4}" >"$out.lines" 2>/dev/null ||
  { echo "count_round_robin.sh: the client failed under callgrind" >&2; rm -f "$out.lines"; exit 1; }
# Every query of every mode has to have completed.
if awk '{ split($3, q, "="); split($4, c, "="); if (q[2] != c[2]) bad = 1 } END { exit !bad }' \
  "$out.lines"; then
  cat "$out.lines" >&2
  rm -f "$out.lines"
  echo "count_round_robin.sh: a query failed" >&2
  exit 1
fi
rm -f "$out.lines"
annotated=$(callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null)
IFS=, read -r -a names <<<"$modes"
for slot in "${!names[@]}"; do
  total=$(sed -n "s/^ *\([0-9,]*\) .*MeasuredSlot<$slot>(.*/\1/p" <<<"$annotated" | head -n 1 | tr -d ,)
  [ -n "$total" ] || { echo "count_round_robin.sh: no count for slot $slot" >&2; exit 1; }
  awk -v m="${names[$slot]}" -v t="$total" -v r="$rounds" 'BEGIN { printf "%s %.1f\n", m, t / r }'
done
