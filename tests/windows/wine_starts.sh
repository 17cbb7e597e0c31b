#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Counts how often Wine fails to start a program: COUNT starts of
# `cmd /c exit`, PARALLEL at a time, in a prefix of this run's own with one
# persistent wineserver; prints the starts and the failures, and fails on any.
# Not part of a stage (20,000 starts take minutes): it measures the cure in
# cmake/wine64-fixed-layout.sh, and WINE=/usr/lib/wine/wine64 the fault.
#
#   tests/windows/wine_starts.sh COUNT PARALLEL
set -euo pipefail
count=${1:?usage: $0 COUNT PARALLEL} parallel=${2:?usage: $0 COUNT PARALLEL}
here=$(cd "$(dirname "$0")" && pwd)
wine=${WINE:-$here/../../cmake/wine64-fixed-layout.sh}
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
trap 'timeout 60 wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
timeout 300 "$here/../../cmake/wine64-fixed-layout.sh" wineboot -i >/dev/null 2>&1
timeout 120 wineserver -w
wineserver -p >/dev/null 2>&1
timeout 120 "$here/../../cmake/wine64-fixed-layout.sh" cmd /c exit >/dev/null 2>&1

# Each start's exit status, one a line.
seq "$count" | xargs -P "$parallel" -n 1 sh -c \
  'timeout 120 "$0" cmd /c exit >/dev/null 2>&1; echo $?' "$wine" >"$work/statuses"
failures=$(grep -cvx 0 "$work/statuses" || true)
echo "wine_starts: $(wc -l <"$work/statuses") starts of $wine, $parallel at a time: $failures failed"
[ "$failures" -eq 0 ]
