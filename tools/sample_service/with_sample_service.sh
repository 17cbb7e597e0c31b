#!/bin/sh
# SPDX-License-Identifier: MIT
# with_sample_service.sh SERVICE COMMAND [ARG...]
# Starts the sample service on 127.0.0.1, runs COMMAND with its base URL in
# ZARNGEO_SAMPLE_URL, stops the service and exits with COMMAND's status.
# ZARNGEO_SAMPLE_SECONDS (default 300) bounds the service's life in case this
# script is killed before it can stop it. ZARNGEO_SAMPLE_ADDRESSES=N
# has it listen on 127.0.0.1 to 127.0.0.N, on the same port.
set -eu
service=$1
shift
out=$(mktemp)
"$service" --seconds "${ZARNGEO_SAMPLE_SECONDS:-300}" \
  ${ZARNGEO_SAMPLE_ADDRESSES:+--addresses "$ZARNGEO_SAMPLE_ADDRESSES"} >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT
url=
tries=0
while [ -z "$url" ] && [ "$tries" -lt 100 ]; do
  sleep 0.05
  url=$(head -n 1 "$out")
  tries=$((tries + 1))
done
if [ -z "$url" ]; then
  echo "with_sample_service.sh: the sample service did not start" >&2
  exit 1
fi
status=0
ZARNGEO_SAMPLE_URL=$url "$@" || status=$?
exit "$status"
