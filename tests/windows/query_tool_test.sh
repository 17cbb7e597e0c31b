#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# zarngeo-query.exe from the unpacked zip, run under Wine as a user runs it
# (from another folder: it finds zarngeo.dll beside itself), against the
# Linux build of the same tool:
#
#   query_tool_test.sh CHECK ZIP WORK_DIR WINE LINUX_TOOL [PYTHON]
#
#   lines          each sample route in both forms and the usage errors: the
#                  Linux tool's lines and exit status, CRLF ended; --version
#                  (Schannel, nghttp2, zlib) and --help (how a closed output
#                  ends the tool)
#   list           200 URLs with -j 8, in input order; a list with CRLF line
#                  ends and a UTF-8 byte-order mark; --rate and --retry, and
#                  --resume from the tool's own CRLF-ended --json lines
#   utf8           a non-ASCII URL on the command line reaches the server as
#                  its UTF-8 bytes (recording_server.py keeps each request
#                  target)
#   explain        --explain --json gives the Linux tool's status, record and
#                  rules for the sample routes, replies in the gzip transfer
#                  coding and the common failures (explain_compare.py); the proxy of the environment, and
#                  Windows' own proxy setting named but not used; TLS by
#                  Schannel (which under Wine checks no certificate)
#   closed-output  a reader that closes the pipe early ends the tool quietly
#                  with 74, every line before that whole
#   table          --table over a file with a non-ASCII name (a UTF-16 file
#                  name): the Linux tool's table byte for byte, LF and a
#                  CRLF table with a byte-order mark and ';' alike (no CR
#                  doubled), the same exit status
#   progress       the progress line only when asked for while standard
#                  error is a pipe; by default on a console, as wide as it,
#                  with the lines written to it as UTF-16
#
# The sample service's URL comes in ZARNGEO_SAMPLE_URL (see
# tools/sample_service/with_sample_service.sh).
set -euo pipefail
check=$1 zip=$2 work=$3 wine=$4 linux_tool=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
# Commands to run however the test ends (servers to stop, settings to undo).
cleanup=":"
trap 'eval "$cleanup"' EXIT
url=${ZARNGEO_SAMPLE_URL:?run under tools/sample_service/with_sample_service.sh}

fail() {
  echo "query_tool_test: $*" >&2
  exit 1
}
[ -f "$zip" ] || fail "$zip is missing (build zarngeo_windows_package)"
[ -x "$linux_tool" ] || fail "$linux_tool is missing (build zarngeo-query in the debug preset)"
rm -rf "$work" && mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip")
tool=$work/$(basename "$zip" .zip)/bin/zarngeo-query.exe
[ -f "$tool" ] || fail "the zip has no bin/zarngeo-query.exe"
mkdir -p "$work/elsewhere"

# windows OUT ERR ARG...: the Windows tool, its standard output and error
# into OUT and ERR, run from a folder of its own. Wine hands the program its
# arguments as UTF-16, converted from the UTF-8 of the locale.
windows() {
  local out=$1 err=$2
  shift 2
  (cd "$work/elsewhere" && LC_ALL=C.UTF-8 timeout 120 "$wine" "$tool" "$@" >"$out" 2>"$err")
}
linux() {
  local out=$1 err=$2
  shift 2
  timeout 60 "$linux_tool" "$@" >"$out" 2>"$err"
}

# same_as_linux NAME [<INPUT] ARG...: both tools with the same arguments and
# standard input: the Windows tool's output is the Linux tool's with every
# line ended by CRLF, on standard output and standard error, and the exit
# statuses match. $windows_input, when set, is the Windows tool's input instead.
same_as_linux() {
  local name=$1 input=/dev/null
  shift
  if [ "${1:-}" == "<" ]; then
    input=$2
    shift 2
  fi
  local dir=$work/$name linux_status=0 windows_status=0
  mkdir -p "$dir"
  linux "$dir/linux.out" "$dir/linux.err" "$@" <"$input" || linux_status=$?
  windows "$dir/windows.out" "$dir/windows.err" "$@" <"${windows_input:-$input}" ||
    windows_status=$?
  local problems=""
  [ "$linux_status" == "$windows_status" ] ||
    problems+=" exit status $windows_status, not $linux_status;"
  # libcurl's own sentence for a failed connect names the milliseconds it
  # took, which differ from run to run: the rest must be the same.
  local took='s/ after [0-9]+ ms: / after (some) ms: /g'
  for stream in out err; do
    sed -E -e "$took" -e 's/$/\r/' "$dir/linux.$stream" >"$dir/expected.$stream"
    sed -E "$took" "$dir/windows.$stream" >"$dir/seen.$stream"
    cmp -s "$dir/expected.$stream" "$dir/seen.$stream" ||
      problems+=" standard $stream differs (diff $dir/expected.$stream $dir/seen.$stream);"
  done
  [ -z "$problems" ] || fail "$name:$problems"
  last_status=$windows_status
  echo "same as Linux, status $linux_status: $name"
}

lines() {
  # name, exit status, arguments
  local cases=(
    "flat         0  $url/flat flat"
    "flat-default 0  $url/flat"
    "nested       0  $url/nested nested"
    "chunked      0  $url/nested/chunked 1"
    "split        0  $url/flat/split flat"
    "error        2  $url/flat/error flat"
    "denied       1  $url/nested/denied nested"
    "wrong-form   1  $url/nested flat"
    "empty        1  $url/empty flat"
    "not-found    1  $url/missing flat"
    "refused      3  http://127.0.0.1:1/flat flat"
    "over-cap     3  $url/cap/over flat"
    "usage-error  64 --bogus $url/flat"
    "bad-jobs     64 -j 65 -"
  )
  local name status arguments
  for entry in "${cases[@]}"; do
    read -r name status arguments <<<"$entry"
    # shellcheck disable=SC2086 # the URL and the form as two arguments
    same_as_linux "$name" $arguments
    [ "$last_status" == "$status" ] || fail "$name: exit status $last_status, not $status"
    case "$arguments" in
      -*) ;;
      # shellcheck disable=SC2086
      *) same_as_linux "$name-json" --json $arguments ;;
    esac
  done

  # --version: the same tool and library, the same libcurl, Schannel for TLS,
  # and the same nghttp2 and zlib (Debian's, built in) as Linux's libcurl.
  local dir=$work/version
  mkdir -p "$dir"
  linux "$dir/linux.out" /dev/null --version
  windows "$dir/windows.out" /dev/null --version || fail "--version: exit status $?"
  sed -e 's/, TLS by [^,]*/, TLS by Schannel/' -e 's/$/\r/' "$dir/linux.out" |
    cmp -s - "$dir/windows.out" || fail "--version printed: $(cat "$dir/windows.out")"
  echo "--version: $(tr -d '\r' <"$dir/windows.out" | tr '\n' ' ')"

  # --help: the Linux tool's text, but for how a closed output ends it.
  linux "$dir/linux-help" /dev/null --help
  windows "$dir/windows-help" /dev/null --help || fail "--help: exit status $?"
  grep -v SIGPIPE "$dir/linux-help" | sed 's/$/\r/' | cmp -s - <(head -n -2 "$dir/windows-help") ||
    fail "--help differs from the Linux tool's: diff $dir/linux-help $dir/windows-help"
  grep -q "the tool ends quietly with status 74" "$dir/windows-help" ||
    fail "--help does not say how a closed output ends the tool"
  echo "--help: as on Linux, and a closed output ends the tool with 74"
}

list() {
  local routes=("$url/flat" "$url/flat/slow?ms=40" "$url/flat/error" "http://127.0.0.1:1/flat"
    "$url/nested" "$url/flat/split" "$url/empty" "$url/flat/slow?ms=5" "$url/missing")
  local input=$work/list.txt
  : >"$input"
  for i in $(seq 0 199); do
    echo "${routes[$((i * 7 % ${#routes[@]}))]}" >>"$input"
  done
  same_as_linux list-200-j8 "<" "$input" -j 8 -
  # And the lines are in input order: the URLs come out as they went in.
  cut -f1 "$work/list-200-j8/windows.out" | tr -d '\r' | cmp -s - "$input" ||
    fail "the lines of -j 8 are not in input order"
  same_as_linux list-200-j8-json "<" "$input" --json -j 8 -

  # A list as Notepad saves it: a byte-order mark, CRLF line ends, a blank
  # line and a comment; the Linux tool gets the same URLs as a plain list.
  local plain=$work/plain.txt windows_list=$work/crlf-bom.txt
  printf '%s\n' "$url/flat" "" "# a comment" "$url/nested/chunked" "$url/flat/error" >"$plain"
  { printf '\xEF\xBB\xBF'; sed 's/$/\r/' "$plain"; } >"$windows_list"
  windows_input=$windows_list same_as_linux crlf-bom "<" "$plain" -j 2 - nested

  # A list held to a rate and retried, as on Linux; then resumed by the
  # Windows tool from its own output, whose lines end in CRLF: the answered
  # lines written again byte for byte, the refused URL asked again.
  local day=$work/day.txt status
  printf '%s\n' "$url/flat" "http://127.0.0.1:1/flat" "$url/flat/error" >"$day"
  same_as_linux rate-retry "<" "$day" --rate 20/s -j 2 --retry 1 --retry-delay 0.05 -
  grep -q "after 2 attempts" "$work/rate-retry/windows.out" ||
    fail "--retry 1 did not ask the refused URL again"
  status=0
  windows "$work/day1.json" "$work/day1.err" --json - <"$day" || status=$?
  [ "$status" -eq 3 ] || fail "the first run's status is $status, not 3"
  status=0
  windows "$work/day2.json" "$work/day2.err" --json --resume "$work/day1.json" - <"$day" ||
    status=$?
  [ "$status" -eq 3 ] || fail "the resumed run's status is $status, not 3: $(cat "$work/day2.err")"
  [ "$(sed -n '1p;3p' "$work/day1.json")" == "$(sed -n '1p;3p' "$work/day2.json")" ] ||
    fail "--resume did not write the answered lines as they stood (diff $work/day1.json $work/day2.json)"
  [ "$(grep -c $'\r$' "$work/day2.json")" -eq 3 ] || fail "the resumed lines do not end in CRLF"
  printf '{"url":\r\n' >"$work/bad.json"
  status=0
  windows "$work/bad.out" "$work/bad.err" --json --resume "$work/bad.json" - <"$day" || status=$?
  [ "$status" -eq 64 ] && [ ! -s "$work/bad.out" ] ||
    fail "a malformed resume file gave status $status: $(cat "$work/bad.err")"
  echo "--rate, --retry and --resume: as on Linux, resumed from CRLF lines"
}

# start_recording_server PYTHON NAME [CERT KEY]: recording_server.py in the
# background, its base URL in $recorded_base and the targets it got in
# $work/NAME.targets; stopped when the test ends.
start_recording_server() {
  local python=$1 name=$2
  shift 2
  local port=$work/$name.port scheme=http
  [ $# -eq 0 ] || scheme=https
  "$python" "$here/recording_server.py" "$port" "$work/$name.targets" 60 "$@" &
  cleanup+="; kill $! 2>/dev/null || true"
  for _ in $(seq 100); do
    [ -s "$port" ] && break
    sleep 0.05
  done
  [ -s "$port" ] || fail "the recording server did not start"
  recorded_base=$scheme://127.0.0.1:$(cat "$port")
}

utf8() {
  local python=$1
  start_recording_server "$python" utf8
  local base=$recorded_base targets=$work/utf8.targets path
  # Latin, CJK and a character outside the BMP (a UTF-16 surrogate pair).
  path=$(printf '/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC?q=\xF0\x9F\x98\x80')
  local dir=$work/utf8
  mkdir -p "$dir"
  windows "$dir/windows.out" "$dir/windows.err" --json "$base$path" ||
    fail "the Windows tool failed (status $?) on $base$path"
  linux "$dir/linux.out" "$dir/linux.err" --json "$base$path" ||
    fail "the Linux tool failed (status $?) on $base$path"
  # libcurl percent-encodes the path's bytes above ASCII and sends the
  # query's as they are; either way the bytes are the UTF-8 ones, and the
  # Linux tool sends the same.
  [ "$(wc -l <"$targets")" == 2 ] && [ "$(sed -n 1p "$targets")" == "$(sed -n 2p "$targets")" ] ||
    fail "the two tools sent different targets: $(od -c "$targets")"
  local sent
  sent=$(head -n 1 "$targets")
  [ "$(printf '%b' "${sent//%/\\x}")" == "$path" ] ||
    fail "the server got $(od -c "$targets"), not $path"
  sed 's/$/\r/' "$dir/linux.out" | cmp -s - "$dir/windows.out" ||
    fail "the JSON lines differ: $(cat "$dir/windows.out")"
  echo "the request target as UTF-8 bytes, from both tools: $sent"
}

closed_output() {
  trap '' PIPE
  local line expected
  expected="$url/flat	position: latitude 39.9042, longitude 116.4074, radius 550"
  expected+=$(printf ' (from "lat"/"lon")\r')
  for jobs in 1 8; do
    local dir=$work/closed-$jobs
    mkdir -p "$dir"
    mkfifo "$dir/in" "$dir/out"
    windows "$dir/out" "$dir/err" -j "$jobs" - <"$dir/in" &
    local pid=$!
    exec 3>"$dir/in" 4<"$dir/out"
    # The input stays open: the tool can only end by its output.
    for _ in $(seq 8); do echo "$url/flat" >&3; done
    IFS= read -r -t 30 line <&4 || fail "-j $jobs: no first line"
    exec 4<&-
    # More lines, whose answers find the reader gone; the tool may be gone
    # already, and its input with it.
    for _ in $(seq 8); do echo "$url/flat" >&3 2>/dev/null || true; done
    local status=0
    wait "$pid" || status=$?
    exec 3>&-
    [ "$line" == "$expected" ] || fail "-j $jobs: the first line was '$line'"
    [ "$status" == 74 ] || fail "-j $jobs: exit status $status, not 74"
    [ ! -s "$dir/err" ] || fail "-j $jobs: said $(cat "$dir/err")"
    echo "-j $jobs: a closed reader ends the tool quietly with 74"
  done
}

progress() {
  local dir=$work/progress
  mkdir -p "$dir"
  # A run longer than the first redrawing (250 ms).
  printf '%s\n' "$url/flat/slow?ms=700" >"$dir/list"
  windows "$dir/default.out" "$dir/default.err" - <"$dir/list"
  [ ! -s "$dir/default.err" ] || fail "a progress line on a pipe: $(od -c "$dir/default.err")"
  windows "$dir/on.out" "$dir/on.err" --progress - <"$dir/list"
  local shown
  shown=$(tr '\r' '\n' <"$dir/on.err")
  grep -Eq "^done [0-2]  failed transfers 0  service errors 0" <<<"$shown" ||
    fail "--progress drew no line: $(od -c "$dir/on.err")"
  # Erased at the end: the last thing written is a carriage return.
  [ "$(tail -c 1 "$dir/on.err" | od -An -c | tr -d ' ')" == '\r' ] ||
    fail "--progress left its line behind"
  cmp -s "$dir/default.out" "$dir/on.out" || fail "--progress changed standard output"
  echo "the progress line: none on a pipe, drawn and erased with --progress"

  # On a console: Wine makes one of a pseudo-terminal (script(1)), drawn with
  # escape sequences, which are taken out here (a cursor step is a space).
  printf '%s\n' "$url/flat/slow?ms=700" "$url/flat?q=caf$(printf '\xC3\xA9\xE6\x97\xA5')" \
    >"$dir/console-list"
  local columns rows
  for columns in 30 200; do
    LC_ALL=C.UTF-8 timeout 120 script -qec "stty cols $columns rows 25 && cd '$work/elsewhere' &&
      '$wine' '$tool' - <'$dir/console-list'" /dev/null >"$dir/console-$columns.raw"
    perl -pe 's/\e\[(\d*)C/" " x ($1||1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g' \
      "$dir/console-$columns.raw" | tr '\r' '\n' | sed 's/ *$//' >"$dir/console-$columns"
    rows=$(grep '^done ' "$dir/console-$columns" | sort -u)
    case "$columns" in
      # Cut to one column less than the console's, so that it never wraps.
      30) grep -Eq '^done [0-2]  failed transfers 0  s$' <<<"$rows" &&
        ! grep -Evq '^done [0-2]  failed transfers 0  s$' <<<"$rows" ||
        fail "on a 30-column console the progress line was: $rows" ;;
      200) grep -Eq '^done [0-2]  failed transfers 0  service errors 0  [0-9.]+ queries/s$' \
        <<<"$rows" ||
        fail "on a 200-column console the progress line was: $rows" ;;
    esac
  done
  # The lines on the console, written as UTF-16: every character shows.
  # (the tab shows as spaces to the next tab stop)
  grep -qE "^$url/flat\\?q=caf$(printf '\xC3\xA9\xE6\x97\xA5') +position: latitude 39.9042" \
    "$dir/console-200" || fail "the console did not show the second line: $(cat "$dir/console-200")"
  echo "on a console: the progress line by default, as wide as the console; UTF-16 lines"
}

# explained_same NAME STATUS ARG...: --explain --json through both tools:
# the exit status STATUS, and the same url, status, outcome, record and
# explain.rules (explain_compare.py); --explain in text ends with the same
# outcome line.
explained_same() {
  local name=$1 status=$2
  shift 2
  local dir=$work/explain-$name linux_status=0 windows_status=0
  mkdir -p "$dir"
  linux "$dir/linux.json" "$dir/linux.err" --explain --json "$@" || linux_status=$?
  windows "$dir/windows.json" "$dir/windows.err" --explain --json "$@" || windows_status=$?
  [ "$linux_status" == "$status" ] && [ "$windows_status" == "$status" ] ||
    fail "$name: exit status $windows_status on Windows, $linux_status on Linux, not $status"
  "$python" "$here/explain_compare.py" "$dir/linux.json" "$dir/windows.json" >"$dir/differences" ||
    fail "$name: --explain --json differs: $(cat "$dir/differences")"
  linux "$dir/linux.txt" /dev/null --explain "$@" || true
  windows "$dir/windows.txt" /dev/null --explain "$@" || windows_status=$?
  [ "$windows_status" == "$status" ] || fail "$name: --explain exit status $windows_status"
  [ "$(tail -n 1 "$dir/windows.txt")" == "$(tail -n 1 "$dir/linux.txt")"$'\r' ] ||
    fail "$name: --explain ends with '$(tail -n 1 "$dir/windows.txt")'"
  echo "explained as on Linux, status $status: $name"
}

# The member "explain.NAME" of FILE's JSON line, one string a line.
explain_member() {
  "$python" -c 'import json, sys
value = json.load(open(sys.argv[1]))["explain"]
for part in sys.argv[2].split("."):
    value = value[part]
print("\n".join(value if isinstance(value, list) else [str(value)]))' "$1" "$2"
}

explain() {
  python=$1  # for explained_same
  local cases=(
    "flat           0 $url/flat flat"
    "nested         0 $url/nested nested"
    "chunked        0 $url/nested/chunked nested"
    "split          0 $url/flat/split flat"
    "service-error  2 $url/flat/error flat"
    "denied         1 $url/nested/denied nested"
    "nested-as-flat 1 $url/nested flat"
    "flat-as-nested 1 $url/flat nested"
    "html-404       1 $url/missing flat"
    "empty          1 $url/empty flat"
    "refused        3 http://127.0.0.1:1/flat flat"
    "over-cap       3 $url/cap/over flat"
    "broken-json    1 $url/deep/unclosed flat"
    "scheme         3 ftp://127.0.0.1:1/flat flat"
  )
  # The replies the sample service has no route for. Figures as JSON numbers
  # are not read: code 0 with zeros, which the tool calls no coordinates (1).
  # A reply in the gzip transfer coding, unasked, is read (libcurl with zlib).
  start_recording_server "$python" replies
  cases+=(
    "errcode-string 1 $recorded_base/errcode-string flat"
    "numbers        1 $recorded_base/numbers flat"
    "head-cut       3 $recorded_base/head-cut flat"
    "gzip-chunked   0 $recorded_base/gzip-chunked flat"
    "gzip-to-close  0 $recorded_base/gzip-to-close flat"
  )
  local name status arguments
  for entry in "${cases[@]}"; do
    read -r name status arguments <<<"$entry"
    # shellcheck disable=SC2086 # the URL and the form as two arguments
    explained_same "$name" "$status" $arguments
  done

  # A proxy from the environment, as on Linux: here one that refuses.
  http_proxy=http://127.0.0.1:1 explained_same proxy 3 "$url/flat" flat
  # Read whole before grep looks: grep -q would stop at its match and fail
  # the helper's write under pipefail.
  lines=$(explain_member "$work/explain-proxy/windows.json" transfer.lines)
  grep -q "proxy: Uses proxy env variable http_proxy" <<<"$lines" ||
    fail "--explain did not name the proxy: $(explain_member "$work/explain-proxy/windows.json" \
      transfer.lines)"
  # Variable names are case-insensitive on Windows: HTTP_PROXY is http_proxy,
  # which Linux's libcurl ignores.
  local dir=$work/explain-proxy-upper status=0
  mkdir -p "$dir"
  HTTP_PROXY=http://127.0.0.1:1 windows "$dir/windows.json" /dev/null --explain --json \
    "$url/flat" || status=$?
  [ "$status" == 3 ] || fail "HTTP_PROXY was not used on Windows (status $status)"
  lines=$(explain_member "$dir/windows.json" transfer.lines)
  grep -qi "proxy env variable http_proxy" <<<"$lines" ||
    fail "--explain did not name HTTP_PROXY: $(explain_member "$dir/windows.json" transfer.lines)"
  echo "explained: HTTP_PROXY is http_proxy on Windows"

  # Windows' own proxy setting is named and not used: the query goes direct.
  local settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
  local value
  for value in ProxyServer ProxyEnable; do
    cleanup+="; timeout 60 '$wine' reg delete '$settings' /v $value /f >/dev/null 2>&1 || true"
  done
  timeout 60 "$wine" reg add "$settings" /v ProxyServer /t REG_SZ /d 127.0.0.1:1 /f >/dev/null
  timeout 60 "$wine" reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null
  dir=$work/explain-system-proxy
  mkdir -p "$dir"
  windows "$dir/windows.json" /dev/null --explain --json "$url/flat" ||
    fail "with Windows' proxy set, the query failed (status $?)"
  lines=$(explain_member "$dir/windows.json" request)
  grep -qF "Windows' proxy setting (Internet Options) is 127.0.0.1:1: not used" <<<"$lines" ||
    fail "--explain did not name Windows' proxy: $(explain_member "$dir/windows.json" request)"
  echo "explained: Windows' proxy setting, named and not used"

  # HTTPS to a server whose certificate signs itself. Under Wine, Schannel
  # does not check server certificates at all: the Windows tool reads the
  # reply where on Windows it fails (libcurl code 60, "schannel:
  # SEC_E_UNTRUSTED_ROOT ...", and the hint on Windows' certificate store),
  # as the Linux tool does here. What Wine does show is the TLS part of the
  # explanation: Schannel, its session and the certificate's fields.
  dir=$work/explain-tls
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" \
    -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
  start_recording_server "$python" tls "$dir/cert.pem" "$dir/key.pem"
  windows "$dir/windows.json" /dev/null --explain --json "$recorded_base/flat" ||
    fail "under Wine, https to a self-signed certificate failed (status $?)"
  lines=$(explain_member "$dir/windows.json" request)
  grep -q "TLS by Schannel" <<<"$lines" ||
    fail "--explain did not name Schannel"
  local lines
  lines=$(explain_member "$dir/windows.json" transfer.lines)
  grep -qx "certificate issuer: CN=localhost" <<<"$lines" ||
    fail "--explain did not show the certificate: $lines"
  # Schannel does not say it in libcurl's verbose text: it is asked.
  grep -Eqx 'TLS: TLSv1\.[23] \(Schannel\), AES [0-9]+ bits' <<<"$lines" ||
    fail "--explain did not show the TLS session: $lines"
  local linux_status=0
  linux "$dir/linux.json" /dev/null --explain --json "$recorded_base/flat" || linux_status=$?
  [ "$linux_status" == 3 ] && [ "$(explain_member "$dir/linux.json" transfer.curlCode)" == 60 ] ||
    fail "the Linux tool took the self-signed certificate (status $linux_status)"
  echo "explained: TLS by Schannel, its session and the certificate (unchecked under Wine)"
}

table() {
  local name
  name="adressen-k$(printf '\xc3\xb6')ln.csv"
  local kind
  for kind in lf crlf; do
    local dir=$work/table-$kind linux_status=0 windows_status=0 delimiter=,
    mkdir -p "$dir"
    if [ "$kind" = lf ]; then
      printf 'id,address\n1,"Main St 5, Springfield"\n2,K\xc3\xb6ln\n3,\n4,x,y\n'
    else
      delimiter=';'
      printf '\xef\xbb\xbfid;address\r\n1;"Main St 5; Springfield"\r\n2;K\xc3\xb6ln\r\n\r\n3;x;y\r\n'
    fi >"$work/elsewhere/$name"
    local args=(-j 4 --delimiter "$delimiter" --url "$url/flat?address={address}")
    linux "$dir/linux.out" "$dir/linux.err" --table "$work/elsewhere/$name" "${args[@]}" ||
      linux_status=$?
    windows "$dir/windows.out" "$dir/windows.err" --table "$name" "${args[@]}" ||
      windows_status=$?
    [ "$linux_status" == "$windows_status" ] ||
      fail "table $kind: exit status $windows_status, not $linux_status"
    cmp -s "$dir/linux.out" "$dir/windows.out" ||
      fail "table $kind: the table differs (cmp $dir/linux.out $dir/windows.out)"
    grep -q position "$dir/windows.out" || fail "table $kind: no position in $dir/windows.out"
    echo "the Linux tool's table, status $linux_status: $kind"
  done
}

case "$check" in
  lines) lines ;;
  list) list ;;
  utf8) utf8 "$@" ;;
  explain) explain "$@" ;;
  closed-output) closed_output ;;
  progress) progress ;;
  table) table ;;
  *) fail "no check '$check'" ;;
esac
