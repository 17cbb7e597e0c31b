#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# HTTPS on loopback: what a query costs against nginx over TLS 1.3 and 1.2
# next to a bare libcurl GET that reloads the trust store (a new handle per
# GET, as libcurl does by default) and one whose TLS contexts share a store
# loaded once (the handshake's own cost, the limit); CPU per query with 1, 8
# and 16 threads querying at once; 2,000 URLs through zarngeo-query -j 8
# beside curl --parallel and xargs -P 8 curl; and lists of 1,000 and 10,000
# URLs over https and http through zarngeo-query -j 8 and -j 32 (connections
# shared) and --no-reuse -j 8 beside the same two curl runs, on loopback and
# again (1,000) with 20 ms of round-trip time added: two network namespaces
# joined by vde_switch and wirefilter, which delays each direction by 10 ms;
# the same loopback lists over HTTP/2, which curl --parallel multiplexes over
# one connection; and 300 URLs of a static file behind nginx's limit_req (50
# requests a second, no burst, 429), with and without a Retry-After on the
# 429, through zarngeo-query -j 8 --retry 5 and -j 8 --rate 40/s.
#
#   bench/https_benchmarks.sh BUILD_DIR RESULTS_DIR
#
# Needs root, nginx, openssl, curl, iproute2 and vde2. It makes a test root and a server
# certificate for 127.0.0.1, starts nginx from a configuration of its own in a
# temporary folder (nothing of the system's nginx set-up is read or written),
# and runs the clients in a private mount namespace where a copy of
# /etc/ssl/certs with the test root appended to the bundle and hash-linked is
# mounted over the real folder, so that the root is trusted through the
# system store there and nowhere else. The machine's own store is never
# written. Everything it starts, it stops.
#
# The clients run with OpenSSL's stock key-exchange groups, X25519 first, as
# on a stock Debian or Ubuntu system (this machine's configuration puts
# P-384 first, whose handshake cost hides what threads cost): OPENSSL_CONF
# names a file of their own with HTTPS_GROUPS (default
# "X25519:P-256:X448:P-521:P-384"; "system" keeps the machine's
# configuration). NGINX_WORKERS (default 4) sets nginx's worker processes.
#
# HTTPS_PARTS (default "cpu batch lists h2 delayed limited") picks the parts
# ("threads": only the CPU per query with threads, which "cpu" includes),
# LIST_SIZES (default "1000 10000") the loopback lists' lengths (HTTP/2's
# too), LIMITED_URLS (default 300) the limited lists' length and
# LIMITED_REPETITIONS (default 1) how often each limited run is made.
# HTTPS_REPETITIONS (default 5) sets how often each CPU measurement runs,
# BATCH_REPETITIONS (default 3) how often each batch of URLs, CALLGRIND_ROUNDS
# (default 5; 3 at most here) how often each instruction count.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --inside ]; then
  # In the private mount namespace, where the test root is trusted.
  shift
  build=$1 results=$2 tls13=$3 tls12=$4 plain=$5 delayed_client=$6
  client=$build/bench/zarngeo-bench-client
  tool=$build/tools/query_cli/zarngeo-query
  repetitions=${HTTPS_REPETITIONS:-5}
  batch_repetitions=${BATCH_REPETITIONS:-3}
  rounds=${CALLGRIND_ROUNDS:-5}
  [ "$rounds" -le 3 ] || rounds=3
  declare -A base=([1.3]="https://127.0.0.1:$tls13" [1.2]="https://127.0.0.1:$tls12")
  groups=${HTTPS_GROUPS:-X25519:P-256:X448:P-521:P-384}
  if [ "$groups" != system ]; then
    conf=$(mktemp "${TMPDIR:-/tmp}/zarngeo-openssl.XXXXXX")
    trap 'rm -f "$conf"' EXIT
    printf '%s\n' 'openssl_conf = openssl_init' '[openssl_init]' 'ssl_conf = ssl_sect' \
      '[ssl_sect]' 'system_default = sys' '[sys]' "Groups = $groups" >"$conf"
    export OPENSSL_CONF=$conf
  fi
  echo "bench: https: client key-exchange groups: $groups"

  # The set-up itself: both ports answer, verified through the system store.
  for tls in 1.3 1.2; do
    curl -sSf --max-time 10 -o /dev/null "${base[$tls]}/flat" ||
      { echo "bench: https: curl cannot fetch ${base[$tls]}/flat" >&2; exit 1; }
    line=$("$tool" "${base[$tls]}/flat" flat) ||
      { echo "bench: https: zarngeo-query: $line" >&2; exit 1; }
  done
  version=$(curl -sS --max-time 10 -o /dev/null -w '%{ssl_verify_result}' "${base[1.2]}/flat")
  [ "$version" = 0 ] || { echo "bench: https: verification result $version" >&2; exit 1; }

  # Checks every mode's line of a round-robin run: all queries completed.
  complete() {
    awk '{ split($3, q, "="); split($4, c, "="); if (q[2] != c[2]) bad = 1 } END { exit bad }'
  }

  parts=" ${HTTPS_PARTS:-cpu batch lists h2 delayed limited} "

  # A list of URLS URLs (BASE/flat?n=I) through every tool in turn, paired,
  # BATCH_REPETITIONS times, a line a run in lists.txt:
  #   NETWORK SCHEME URLS TOOL REP REAL USER SYS
  # PREFIX runs the clients elsewhere (in the delayed network's namespace).
  # LIST_TOOLS (the variable) names the tools, all seven unless set: one at
  # a time too, zarngeo-query -j 1 beside one curl fetching the list in turn.
  lists() {  # NETWORK SCHEME BASE URLS PREFIX...
    local network=$1 scheme=$2 list_base=$3 urls=$4 kind rep ok work
    local kinds=${LIST_TOOLS:-zarngeo-j8 zarngeo-j32 zarngeo-no-reuse-j8 curl-parallel xargs-curl
      zarngeo-j1 curl-sequential}
    shift 4
    local prefix=("$@")
    work=$(mktemp -d "${TMPDIR:-/tmp}/zarngeo-lists.XXXXXX")
    for ((i = 0; i < urls; ++i)); do echo "$list_base/flat?n=$i"; done >"$work/urls"
    while read -r url; do printf 'url = "%s"\noutput = "/dev/null"\n' "$url"; done \
      <"$work/urls" >"$work/curl.config"
    TIMEFORMAT='%R %U %S'
    for ((rep = 1; rep <= batch_repetitions; ++rep)); do
      for kind in $kinds; do
        case $kind in
          zarngeo-*)
            local args=(-j 8)
            [ "$kind" = zarngeo-j32 ] && args=(-j 32)
            [ "$kind" = zarngeo-j1 ] && args=(-j 1)
            [ "$kind" = zarngeo-no-reuse-j8 ] && args=(--no-reuse -j 8)
            { time "${prefix[@]}" "$tool" "${args[@]}" --no-progress - flat <"$work/urls" \
              >"$work/out" 2>/dev/null; } 2>"$work/time"
            ok=$(grep -c "position: " "$work/out" || true) ;;
          curl-parallel)
            { time "${prefix[@]}" curl -s --no-progress-meter --parallel --parallel-max 8 \
              --max-time 60 -w '%{http_code}\n' -K "$work/curl.config" >"$work/out" \
              2>/dev/null; } 2>"$work/time"
            ok=$(grep -c "^200$" "$work/out" || true) ;;
          curl-sequential)
            { time "${prefix[@]}" curl -s --no-progress-meter --max-time 60 \
              -w '%{http_code}\n' -K "$work/curl.config" >"$work/out" 2>/dev/null; } 2>"$work/time"
            ok=$(grep -c "^200$" "$work/out" || true) ;;
          xargs-curl)
            { time "${prefix[@]}" xargs -P 8 -n 1 curl -s --max-time 60 -o /dev/null \
              -w '%{http_code}\n' <"$work/urls" >"$work/out" 2>/dev/null; } 2>"$work/time"
            ok=$(grep -c "^200$" "$work/out" || true) ;;
        esac
        if [ "$ok" -ne "$urls" ]; then
          echo "bench: lists: $network $scheme $kind: $ok of $urls replies" >&2
          rm -rf "$work"
          exit 1
        fi
        echo "$network $scheme $urls $kind $rep $(cat "$work/time")" >>"$results/lists.txt"
      done
    done
    rm -rf "$work"
  }

  if [[ $parts == *" lists "* ]]; then
    for urls in ${LIST_SIZES:-1000 10000}; do
      echo "bench: lists: $urls URLs over https and http on loopback" \
        "($batch_repetitions runs each)"
      lists loopback https "${base[1.3]}" "$urls"
      lists loopback http "http://127.0.0.1:$plain" "$urls"
    done
  fi
  if [[ $parts == *" h2 "* ]]; then
    # nginx offers h2 by ALPN on this port; curl and libcurl take it over
    # https by default. Checked, so that the table is of HTTP/2 indeed.
    h2_base="https://127.0.0.1:$ZARNGEO_BENCH_H2_PORT"
    version=$(curl -sS --max-time 10 -o /dev/null -w '%{http_version}' "$h2_base/flat")
    [ "$version" = 2 ] || { echo "bench: h2: curl spoke HTTP/$version" >&2; exit 1; }
    for urls in ${LIST_SIZES:-1000 10000}; do
      echo "bench: lists: $urls URLs over HTTP/2 on loopback ($batch_repetitions runs each)"
      LIST_TOOLS="zarngeo-j8 zarngeo-j32 curl-parallel" lists loopback-h2 https "$h2_base" "$urls"
    done
  fi
  if [[ $parts == *" limited "* ]]; then
    # LIMITED_URLS URLs of a static file behind limit_req at 50 a second for
    # the client, no burst: each run starts after the limiter has forgotten
    # the last one, and nginx's access log of the port (emptied before each
    # run) counts the requests and the 429s. A line a run in limited.txt:
    #   CASE REP URLS POSITIONS REQUESTS REFUSED REAL USER SYS
    limited_urls=${LIMITED_URLS:-300}
    limited_repetitions=${LIMITED_REPETITIONS:-1}
    work=$(mktemp -d "${TMPDIR:-/tmp}/zarngeo-limited.XXXXXX")
    TIMEFORMAT='%R %U %S'
    echo "bench: limited: $limited_urls URLs behind limit_req 50 r/s, no burst" \
      "($limited_repetitions runs each)"
    for ((rep = 1; rep <= limited_repetitions; ++rep)); do
      for case in retry-after no-retry-after rate-40; do
        port=$ZARNGEO_BENCH_LIMITED_PORT log=$ZARNGEO_BENCH_LIMITED_LOG
        [ "$case" != no-retry-after ] ||
          { port=$ZARNGEO_BENCH_BARE_LIMITED_PORT log=$ZARNGEO_BENCH_BARE_LIMITED_LOG; }
        args=(-j 8 --retry 5)
        [ "$case" != rate-40 ] || args=(-j 8 --rate 40/s)
        for ((i = 0; i < limited_urls; ++i)); do echo "http://127.0.0.1:$port/flat?n=$i"; done \
          >"$work/urls"
        sleep 1
        : >"$log"
        { time "$tool" "${args[@]}" --no-progress - flat <"$work/urls" >"$work/out" \
          2>/dev/null || true; } 2>"$work/time"
        ok=$(grep -c "position: " "$work/out" || true)
        requests=$(wc -l <"$log")
        refused=$(grep -c ' 429$' "$log" || true)
        echo "$case $rep $limited_urls $ok $requests $refused $(cat "$work/time")" \
          >>"$results/limited.txt"
        echo "bench: limited: $case: $ok of $limited_urls positions, $requests requests," \
          "$refused refused, $(cut -d' ' -f1 "$work/time") s"
      done
    done
    rm -rf "$work"
  fi
  if [[ $parts == *" delayed "* ]]; then
    delay=(nsenter "--net=/run/netns/$delayed_client")
    "${delay[@]}" python3 "$here/round_trip.py" 10.9.0.2 8080 >"$results/lists_round_trip.txt"
    echo "bench: lists: 1000 URLs over https and http, $(cat "$results/lists_round_trip.txt")" \
      "ms round trip ($batch_repetitions runs each)"
    lists delayed https "https://10.9.0.2:8443" 1000 "${delay[@]}"
    lists delayed http "http://10.9.0.2:8080" 1000 "${delay[@]}"
  fi
  [[ $parts == *" cpu "* || $parts == *" threads "* ]] || exit 0

  if [[ $parts == *" cpu "* ]]; then
  # 1. CPU per query, each client in one process, round-robin: the library,
  # the shared-store GET and the GET that reloads the store.
  echo "bench: https: CPU per query, TLS 1.3 and 1.2 ($repetitions runs each)"
  for ((rep = 1; rep <= repetitions; ++rep)); do
    for tls in 1.3 1.2; do
      lines=$("$client" --round-robin library,curl-shared-store,curl-nosignal 40 \
        "${base[$tls]}/flat" flat 1 2)
      complete <<<"$lines" || { echo "$lines" >&2; exit 1; }
      sed "s/^/$tls $rep /" <<<"$lines" >>"$results/https_cpu.txt"
    done
  done

  # 1. Instructions per query under callgrind, the library and the
  # shared-store GET round-robin; the reloading GET in a run of its own, with
  # fewer rounds (each reload is about a quarter of a billion instructions).
  echo "bench: https: instructions per query under callgrind ($rounds runs each)"
  for ((run = 1; run <= rounds; ++run)); do
    for tls in 1.3 1.2; do
      "$here/count_round_robin.sh" "$client" library,curl-shared-store 20 \
        "${base[$tls]}/flat" flat 1 2 | sed "s/^/$tls $run /" >>"$results/https_callgrind.txt"
    done
  done
  for tls in 1.3 1.2; do
    "$here/count_round_robin.sh" "$client" curl-nosignal 2 "${base[$tls]}/flat" flat 1 1 |
      sed "s/^/$tls 1 /" >>"$results/https_callgrind.txt"
  done

  fi

  # 2. CPU per query with threads querying at once (TLS 1.3), the library and
  # the shared-store GET round-robin on every thread; beside them 8 processes
  # of one thread each ("8p"), which share no lock and no memory, to tell what
  # threads cost within a process from what the machine's load costs.
  echo "bench: https: CPU per query at 1, 8 and 16 threads and 8 processes" \
    "($repetitions runs each)"
  for ((rep = 1; rep <= repetitions; ++rep)); do
    for threads in 1 8 16 8p; do
      if [ "$threads" = 8p ]; then
        pids=()
        for ((p = 0; p < 8; ++p)); do
          "$client" --round-robin library,curl-shared-store 40 "${base[1.3]}/flat" flat 1 2 \
            >"$results/https_process.$p" &
          pids+=($!)
        done
        for pid in "${pids[@]}"; do wait "$pid"; done
        lines=$(cat "$results"/https_process.* | awk '
          { for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[$1, kv[1]] += kv[2] } m[$1] = $2 }
          END { for (k in m) printf "%s %s queries=%d completed=%d positions=%d cpu_ns=%d wall_ns=%d\n",
                  k, m[k], v[k, "queries"], v[k, "completed"], v[k, "positions"], v[k, "cpu_ns"],
                  v[k, "wall_ns"] }' | sort -t= -k3)
        rm -f "$results"/https_process.*
      else
        lines=$("$client" --round-robin library,curl-shared-store 40 "${base[1.3]}/flat" flat \
          "$threads" 2)
      fi
      complete <<<"$lines" || { echo "$lines" >&2; exit 1; }
      sed "s/^/$threads $rep /" <<<"$lines" >>"$results/https_threads.txt"
    done
    # A thread started for each query and ended after it, beside the same
    # query on one long-lived thread.
    lines=$("$client" --round-robin library,library-new-thread 40 "${base[1.3]}/flat" flat 1 2)
    complete <<<"$lines" || { echo "$lines" >&2; exit 1; }
    sed "s/^/new $rep /" <<<"$lines" >>"$results/https_threads.txt"
  done

  [[ $parts == *" batch "* ]] || exit 0
  # 3. A batch of 2,000 URLs (TLS 1.3), each tool in turn, BATCH_REPETITIONS
  # times. zarngeo-query and xargs make a connection per URL; curl --parallel
  # keeps its connections open between transfers.
  urls=$BATCH_URLS
  echo "bench: https: $urls URLs, zarngeo-query -j 8, curl --parallel, xargs -P 8 curl" \
    "($batch_repetitions runs each)"
  batch=$(mktemp -d "${TMPDIR:-/tmp}/zarngeo-batch.XXXXXX")
  trap 'rm -rf "$batch" "${conf:-}"' EXIT
  for ((i = 0; i < urls; ++i)); do echo "${base[1.3]}/flat?n=$i"; done >"$batch/urls"
  while read -r url; do printf 'url = "%s"\noutput = "/dev/null"\n' "$url"; done \
    <"$batch/urls" >"$batch/curl.config"
  TIMEFORMAT='%R %U %S'
  for ((rep = 1; rep <= batch_repetitions; ++rep)); do
    for kind in zarngeo-query curl-parallel xargs-curl; do
      case $kind in
        zarngeo-query)
          { time "$tool" -j 8 --no-progress - flat <"$batch/urls" >"$batch/out" 2>/dev/null; } \
            2>"$batch/time"
          ok=$(grep -c "position: " "$batch/out" || true) ;;
        curl-parallel)
          { time curl -s --no-progress-meter --parallel --parallel-max 8 --max-time 60 \
            -w '%{http_code}\n' -K "$batch/curl.config" >"$batch/out" 2>/dev/null; } 2>"$batch/time"
          ok=$(grep -c "^200$" "$batch/out" || true) ;;
        xargs-curl)
          { time xargs -P 8 -n 1 curl -s --max-time 60 -o /dev/null -w '%{http_code}\n' \
            <"$batch/urls" >"$batch/out" 2>/dev/null; } 2>"$batch/time"
          ok=$(grep -c "^200$" "$batch/out" || true) ;;
      esac
      [ "$ok" -eq "$urls" ] || { echo "bench: https: $kind: $ok of $urls replies" >&2; exit 1; }
      echo "$kind $rep $urls $(cat "$batch/time")" >>"$results/https_batch.txt"
    done
  done
  exit 0
fi

build=$1
results=$2
export BATCH_URLS=${BATCH_URLS:-2000}
[ "$(id -u)" -eq 0 ] || { echo "bench: https: needs root (a private mount namespace)" >&2; exit 1; }
for program in nginx openssl curl unshare nsenter ip vde_switch wirefilter valgrind \
  callgrind_annotate python3; do
  command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] ||
    { echo "bench: https: $program is missing" >&2; exit 1; }
done
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -d /etc/ssl/certs ] || { echo "bench: https: no /etc/ssl/certs to stand in for" >&2; exit 1; }
rm -f "$results"/https_*.txt "$results"/lists*.txt "$results"/limited.txt
parts=" ${HTTPS_PARTS:-cpu batch lists h2 delayed limited} "

work=$(mktemp -d "${TMPDIR:-/tmp}/zarngeo-https-bench.XXXXXX")
nginx_pid=
delayed_nginx_pid=
# The delayed network's namespaces, one for the clients and one for nginx,
# named after this run.
delayed_client=zarngeo-bench-client-$$
delayed_server=zarngeo-bench-server-$$
stop() {
  for pid in "$nginx_pid" "$delayed_nginx_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # vde_switch by its pid file; wirefilter's session (its shell, sleep and
  # itself) by the shell's pid, which leads it.
  if [ -s "$work/vde/switch.pid" ]; then kill "$(cat "$work/vde/switch.pid")" 2>/dev/null || true; fi
  if [ -s "$work/vde/wirefilter.pid" ]; then
    kill -- "-$(cat "$work/vde/wirefilter.pid")" 2>/dev/null || true
  fi
  ip netns del "$delayed_client" 2>/dev/null || true
  ip netns del "$delayed_server" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

# A test root and a server certificate for 127.0.0.1 under it (P-256, as the
# HTTPS tests make them), good for two days.
pki=$work/pki
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=zarngeo benchmark root" -keyout "$pki/root.key" -out "$pki/root.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,IP:10.9.0.2,DNS:localhost" >"$pki/server.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" \
  -CAcreateserial -days 2 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null

# The copy of the system store that trusts the root too.
cp -a /etc/ssl/certs "$work/certs"
cat "$pki/root.pem" >>"$work/certs/ca-certificates.crt"
ln -s "$pki/root.pem" "$work/certs/$(openssl x509 -hash -noout -in "$pki/root.pem").0"

# The replies, as the sample service defines them.
{ read -r flat && read -r nested; } < <(python3 - "$here/../tools/sample_service/sample_replies.h" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
def reply(name):
    body = re.search(name + r" =\s*((?:R\"\(.*?\)\"\s*)+);", text, re.S).group(1)
    return "".join(re.findall(r'R"\((.*?)\)"', body, re.S))
print(reply("kFlatReply"))
print(reply("kNestedReply"))
EOF
)
[ -n "$flat" ] && [ -n "$nested" ] || { echo "bench: https: no sample replies" >&2; exit 1; }

# Six free loopback ports: TLS 1.3, TLS 1.2, plain http, HTTP/2 (TLS 1.3),
# and plain http behind the rate limiter with and without Retry-After.
read -r tls13 tls12 plain h2 limited bare_limited < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(6)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')

mkdir -p "$work/nginx/tmp"
server() {  # ADDRESS:PORT PROTOCOL (none: plain http) [http2]
  local ssl="ssl ${3:-}" tls="ssl_protocols $2; ssl_certificate $pki/server.pem;"
  tls="$tls ssl_certificate_key $pki/server.key;"
  [ "$2" != none ] || { ssl= tls=; }
  cat <<EOF
  server {
    listen $1 $ssl backlog=1024;
    $tls
    location = /flat { default_type application/json; return 200 '$flat'; }
    location = /nested { default_type application/json; return 200 '$nested'; }
  }
EOF
}
# The sample's flat reply as a static file behind limit_req (a `return`
# would run before the limiter and never be limited), 50 requests a second
# for each client address, no burst, refused with 429; with RETRY_AFTER
# seconds (0: none) in a Retry-After of the 429. Each request's time and
# status go to LOG.
limited_server() {  # ADDRESS:PORT ZONE RETRY_AFTER LOG
  local retry_after=
  [ "$3" = 0 ] || retry_after="error_page 429 = @limited;
    location @limited { add_header Retry-After $3 always; return 429 'too many requests'; }"
  cat <<EOF
  limit_req_zone \$binary_remote_addr zone=$2:1m rate=50r/s;
  server {
    listen $1 backlog=1024;
    access_log $4 limited;
    limit_req zone=$2;
    limit_req_status 429;
    location = /flat { root $work/static; default_type application/json; }
    $retry_after
  }
EOF
}
nginx_conf() {  # FOLDER SERVER...
  local folder=$1
  shift
  cat <<EOF
daemon off;
master_process on;
user nobody nogroup;
worker_processes ${NGINX_WORKERS:-4};
pid $folder/nginx.pid;
error_log $folder/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $folder/tmp/body;
  proxy_temp_path $folder/tmp/proxy;
  fastcgi_temp_path $folder/tmp/fastcgi;
  uwsgi_temp_path $folder/tmp/uwsgi;
  scgi_temp_path $folder/tmp/scgi;
$(printf '%s\n' "$@")
}
EOF
}
# Waits until nginx (PID) answers on each PORT of ADDRESS, asked through
# PREFIX (env, or nsenter into a namespace).
await_ports() {  # PID LOG ADDRESS PORT... -- PREFIX...
  local pid=$1 log=$2 address=$3 ports=() tries
  shift 3
  while [ "$1" != -- ]; do ports+=("$1"); shift; done
  shift
  for port in "${ports[@]}"; do
    tries=0
    until "$@" bash -c "exec 3<>/dev/tcp/$address/$port" 2>/dev/null; do
      tries=$((tries + 1))
      if [ "$tries" -ge 100 ] || ! kill -0 "$pid" 2>/dev/null; then
        cat "$log" >&2 || true
        echo "bench: https: nginx did not start on $address port $port" >&2
        exit 1
      fi
      sleep 0.05
    done
  done
}
mkdir -p "$work/static"
# nginx's workers run as nobody: the folders open to them.
chmod 755 "$work" "$work/static"
printf '%s' "$flat" >"$work/static/flat"
export ZARNGEO_BENCH_H2_PORT=$h2 ZARNGEO_BENCH_LIMITED_PORT=$limited
export ZARNGEO_BENCH_BARE_LIMITED_PORT=$bare_limited
export ZARNGEO_BENCH_LIMITED_LOG=$work/nginx/limited.log
export ZARNGEO_BENCH_BARE_LIMITED_LOG=$work/nginx/bare_limited.log
nginx_conf "$work/nginx" "$(server "127.0.0.1:$tls13" TLSv1.3)" \
  "$(server "127.0.0.1:$tls12" TLSv1.2)" "$(server "127.0.0.1:$plain" none)" \
  "$(server "127.0.0.1:$h2" TLSv1.3 http2)" \
  "  log_format limited '\$msec \$status';" \
  "$(limited_server "127.0.0.1:$limited" zarngeo_limited 1 "$ZARNGEO_BENCH_LIMITED_LOG")" \
  "$(limited_server "127.0.0.1:$bare_limited" zarngeo_bare_limited 0 \
    "$ZARNGEO_BENCH_BARE_LIMITED_LOG")" >"$work/nginx/nginx.conf"
"$nginx" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
await_ports "$nginx_pid" "$work/nginx/error.log" 127.0.0.1 "$tls13" "$tls12" "$plain" "$h2" \
  "$limited" "$bare_limited" -- env

# The delayed network (machine notes, "Network faults between test hosts"):
# the clients' namespace holds tap device zga on a vde_switch hub, nginx's
# namespace tap device zgb, and wirefilter between the hub and zgb delays
# each frame by 10 ms each way. wirefilter reads its console from a pipe
# that never ends; both run until stop() ends them.
if [[ $parts == *" delayed "* ]]; then
  vde=$work/vde
  mkdir -p "$vde" "$work/delayed-nginx/tmp"
  ip netns add "$delayed_client"
  ip netns add "$delayed_server"
  nsenter "--net=/run/netns/$delayed_client" vde_switch --daemon --hub --tap zga \
    --sock "$vde/switch" --pidfile "$vde/switch.pid" </dev/null >"$vde/switch.log" 2>&1
  for _ in $(seq 100); do [ -S "$vde/switch/ctl" ] && break; sleep 0.05; done
  nsenter "--net=/run/netns/$delayed_server" setsid -f sh -c \
    'echo $$ >"$0/wirefilter.pid"; sleep infinity | wirefilter -v "$0/switch:tap://zgb" -d 10' \
    "$vde" </dev/null >"$vde/wirefilter.log" 2>&1
  for _ in $(seq 100); do
    ip -n "$delayed_server" link show zgb >/dev/null 2>&1 && break
    sleep 0.05
  done
  ip -n "$delayed_client" addr add 10.9.0.1/24 dev zga
  ip -n "$delayed_server" addr add 10.9.0.2/24 dev zgb
  ip -n "$delayed_client" link set lo up
  ip -n "$delayed_server" link set lo up
  ip -n "$delayed_client" link set zga up
  ip -n "$delayed_server" link set zgb up
  nginx_conf "$work/delayed-nginx" "$(server 10.9.0.2:8443 TLSv1.3)" \
    "$(server 10.9.0.2:8080 none)" >"$work/delayed-nginx/nginx.conf"
  nsenter "--net=/run/netns/$delayed_server" "$nginx" -p "$work/delayed-nginx" \
    -e "$work/delayed-nginx/error.log" -c "$work/delayed-nginx/nginx.conf" &
  delayed_nginx_pid=$!
  await_ports "$delayed_nginx_pid" "$work/delayed-nginx/error.log" 10.9.0.2 8443 8080 -- \
    nsenter "--net=/run/netns/$delayed_client"
fi
echo "bench: https: nginx $("$nginx" -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$tls13 (TLS 1.3)" \
  "and :$tls12 (TLS 1.2)"

unshare -m --propagation private -- \
  sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$work/certs" \
  "$here/https_benchmarks.sh" --inside "$build" "$results" "$tls13" "$tls12" "$plain" \
  "$delayed_client"
