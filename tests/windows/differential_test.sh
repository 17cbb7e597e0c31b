#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The same commands through the Windows DLL (under Wine) and the Linux
# library, both driven by zarngeo-query-host against the sample service on
# 127.0.0.1: every line must be the expected one, so the two agree.
set -euo pipefail

while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases=$2 ;;
    --linux-host) linux_host=$2 ;;
    --linux-library) linux_library=$2 ;;
    --wine) wine=$2 ;;
    --windows-host) windows_host=$2 ;;
    --windows-library) windows_library=$2 ;;
    --work) work=$2 ;;
    *) echo "differential_test: unknown argument $1" >&2; exit 64 ;;
  esac
  shift 2
done
base=${ZARNGEO_SAMPLE_URL:?run under tools/sample_service/with_sample_service.sh}
for program in "$linux_host" "$linux_library" "$windows_host" "$windows_library"; do
  [ -f "$program" ] || { echo "differential_test: $program is missing (build it first)" >&2; exit 1; }
done

mkdir -p "$work"

# The table's columns: names, commands and expected lines, in order.
names=$work/names
commands=$work/commands
expected=$work/expected
grep -v '^#' "$cases" | grep -v '^[[:space:]]*$' >"$work/cases"
awk -F'|' '{gsub(/^ +| +$/, "", $1); print $1}' "$work/cases" >"$names"
awk -F'|' -v base="$base" '{gsub(/^ +| +$/, "", $2); gsub(/\{base\}/, base, $2); print $2}' \
  "$work/cases" >"$commands"
awk -F'|' '{gsub(/^ +| +$/, "", $3); print $3}' "$work/cases" >"$expected"

timeout 120 "$linux_host" "$linux_library" <"$commands" >"$work/linux.out" ||
  echo "differential_test: the Linux host failed (status $?)" >&2
# Wine sees the build machine's / as drive Z:.
timeout 120 "$wine" "$windows_host" "Z:$windows_library" <"$commands" >"$work/windows.out" ||
  echo "differential_test: the Windows host failed (status $?)" >&2

failures=0
count=$(wc -l <"$names")
for i in $(seq "$count"); do
  name=$(sed -n "${i}p" "$names")
  want=$(sed -n "${i}p" "$expected")
  linux=$(sed -n "${i}p" "$work/linux.out")
  windows=$(sed -n "${i}p" "$work/windows.out")
  if [ "$linux" == "$want" ] && [ "$windows" == "$want" ]; then
    echo "same     $name"
  else
    failures=$((failures + 1))
    echo "DIFFERS  $name"
    echo "  expected: $want"
    echo "  linux:    $linux"
    echo "  windows:  $windows"
  fi
done
echo "$((count - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
