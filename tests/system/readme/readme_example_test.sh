#!/bin/sh
# SPDX-License-Identifier: MIT
# readme_example_test.sh IP SERVICE EXAMPLE
# The README's walk-through as a newcomer follows it: the sample service
# started with --port 8080, then the README's C example (EXAMPLE, built from
# README.md as written), which queries http://127.0.0.1:8080/flat. Run in a
# network namespace of its own (unshare -n, as root), so that port 8080 is
# free whatever else runs on the machine; IP brings its loopback up.
set -eu
ip=$1
service=$2
example=$3
"$ip" link set lo up
out=$(mktemp)
"$service" --port 8080 --seconds 60 >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT
tries=0
while [ ! -s "$out" ] && [ "$tries" -lt 100 ]; do
  sleep 0.05
  tries=$((tries + 1))
done
url=$(head -n 1 "$out")
if [ "$url" != "http://127.0.0.1:8080" ]; then
  echo "readme_example_test.sh: the sample service did not start on port 8080 ('$url')" >&2
  exit 1
fi
status=0
printed=$("$example") || status=$?
expected="39.904200 116.407400 +-550"
if [ "$status" -ne 0 ] || [ "$printed" != "$expected" ]; then
  echo "readme_example_test.sh: the README's example printed '$printed' (exit status $status);" \
    "expected '$expected'" >&2
  exit 1
fi
echo "the README's example printed: $printed"
