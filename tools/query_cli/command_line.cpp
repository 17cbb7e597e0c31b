// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "zarngeo.h"

namespace zarngeo_cli {

const char* const kSynopsis =
    "usage: zarngeo-query [--json] [--max-time S] URL [flat|nested|NUMBER]\n"
    "       zarngeo-query --explain [--json] [--max-time S] URL [flat|nested|NUMBER]\n"
    "       zarngeo-query [--json] [--max-time S] [-j N] [--[no-]progress]\n"
    "                     [--rate N/s] [--retry N] [--retry-code C,...]\n"
    "                     [--retry-delay S] [--resume FILE] [--no-reuse]\n"
    "                     - [flat|nested|NUMBER]\n"
    "       zarngeo-query --version | --help | -h\n";

const char* const kHelp =
    "\n"
    "Fetches URL, reads the JSON reply in the given form (default flat) and\n"
    "prints the outcome on one line:\n"
    "  position: latitude 39.9042, longitude 116.4074, radius 550 (from \"lat\"/\"lon\")\n"
    "  no coordinates given: code 0, but no latitude and longitude texts (radius 7)\n"
    "  service error 10001\n"
    "  no usable reply\n"
    "  transfer failed: connection refused by 127.0.0.1 port 1 (libcurl 7)\n"
    "  timed out: no whole reply from 127.0.0.1 port 8080 within --max-time 5 s (libcurl 28)\n"
    "  interrupted\n"
    "With - instead of URL, reads one URL a line from standard input (blank\n"
    "lines and lines starting with # are skipped) and prints one line per URL,\n"
    "the URL, a tab, then the outcome.\n"
    "\n"
    "  --json     print each outcome as one JSON object:\n"
    "             {\"url\":\"..\",\"status\":0,\"outcome\":\"position\",\n"
    "              \"record\":{\"code\":0,\"coordKind\":0,\"latitude\":39.9042,\n"
    "                        \"longitude\":116.4074,\"radius\":550}}\n"
    "             (\"record\" is null when the transfer failed; bytes of the URL\n"
    "             that are not UTF-8 are printed as U+FFFD; \"transfer\" holds\n"
    "             curlCode, curlMessage, httpStatus, proxy and cause; \"attempts\"\n"
    "             counts the transfers made, the last one reported)\n"
    "  --explain  say what happened and why, step by step: the request, the\n"
    "             transfer, the body, the rules of the form, hints; the last line\n"
    "             is the outcome line, and the exit status the same (one URL only;\n"
    "             with --json, one object with an \"explain\" member)\n"
    "  -j N, --jobs N\n"
    "             with -, run up to N queries at once (1 to 64, default 1);\n"
    "             the lines still come out in input order, each as soon as\n"
    "             every line before it is out\n"
    "  --no-reuse with -, give every query a connection of its own, as a program\n"
    "             calling ZarnGeoQuery gets; by default the queries of a list\n"
    "             share connections, TLS sessions and resolved names (HTTP/2\n"
    "             where the server offers it), and a connection the server has\n"
    "             closed is opened again; the lines are the same either way.\n"
    "             A single URL and --explain always use a fresh connection\n"
    "  --progress, --no-progress\n"
    "             with -, show or hide the progress line on standard error\n"
    "             (queries done, failed transfers, service errors, queries a\n"
    "             second); by default it is shown when standard error is a\n"
    "             terminal, and erased at the end\n"
    "  -m S, --max-time S\n"
    "             end each query that has not ended after S seconds (as curl -m),\n"
    "             as \"timed out\", exit status 3; without it a query ends only\n"
    "             after 300 s of silence\n"
    "  --rate N/s, --rate N/m, --rate N/h\n"
    "             start at most N queries a second, minute or hour, across all\n"
    "             jobs and retries, evenly spread; the first starts at once\n"
    "  --retry N  ask a query again up to N more times (0 to 100, default 0)\n"
    "             while what it got may still succeed: a failed transfer (not\n"
    "             a URL libcurl refuses, a body past 1 MiB or a certificate),\n"
    "             --max-time, HTTP 429, 502, 503 or 504, or a --retry-code;\n"
    "             never a position, another service error or an unusable reply;\n"
    "             the line and the exit status are the last attempt's\n"
    "  --retry-code C[,C...]\n"
    "             service codes worth asking again: the flat form's \"errcode\",\n"
    "             or the nested form's \"infocode\" when its gate failed\n"
    "  --retry-delay S\n"
    "             the first wait before asking again, in seconds (0 to 60,\n"
    "             default 1), doubled each time with 20 % jitter, at most 60 s;\n"
    "             a server's Retry-After (seconds or a date, at most 300 s) wins\n"
    "  --resume FILE\n"
    "             with --json and -: FILE is the --json output of an earlier run\n"
    "             over the same list; its lines with a final outcome are written\n"
    "             again as they were, and only the others are queried (failed,\n"
    "             timed out or interrupted transfers, HTTP 429 and 5xx answers\n"
    "             that --retry would ask again, URLs it lacks); the output is\n"
    "             whole and in input order. A FILE that does not parse, or has\n"
    "             lines of URLs the list lacks, is refused with status 64\n"
    "  --version  print the versions of the tool, the library, libcurl and\n"
    "             the libraries of its TLS, HTTP/2 and gzip, and exit\n"
    "  -h, --help print this text and exit\n"
    "\n"
    "Forms: flat (0)   {\"errcode\":0,\"lat\":\"..\",\"lon\":\"..\",\"radius\":\"..\"}\n"
    "       nested (1) {\"status\":\"1\",\"infocode\":\"10000\",\n"
    "                   \"result\":{\"location\":\"LON,LAT\",\"radius\":\"..\"}}\n"
    "       NUMBER     any int32, passed to the library as it is\n"
    "\n"
    "A single URL that gives no position also gets a line on standard error\n"
    "naming the outcome and pointing at --explain; on a terminal, a query\n"
    "that has had no byte for 2 s shows how long it has waited. Ctrl-C ends\n"
    "the queries in flight: every line of a list is still written, those not\n"
    "done as \"interrupted\", and the status is 130; a second Ctrl-C ends the\n"
    "tool at once.\n"
    "\n"
    "Exit status: 0 the reply gave a position; 1 no usable reply, or no\n"
    "coordinates; 2 the service answered with an error code; 3 the transfer\n"
    "failed or timed out; 64 bad arguments, or a resume file that does not\n"
    "fit the list; 74 standard input could not be read or standard output not\n"
    "written; 130 interrupted.\n"
    "With -, the highest status of all the lines (0 when there were none).\n";

namespace {

bool ParseKind(const std::string& text, std::int32_t& kind) {
  if (text == "flat") {
    kind = ZARNGEO_REPLY_FLAT;
    return true;
  }
  if (text == "nested") {
    kind = ZARNGEO_REPLY_NESTED;
    return true;
  }
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [stop, error] = std::from_chars(begin, end, kind);
  return error == std::errc() && stop == end && !text.empty();
}

// 1 to kMaxJobs, digits only.
bool ParseJobs(const std::string& text, int& jobs) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  int value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || text.empty() || text[0] == '-' || value < 1 ||
      value > kMaxJobs) {
    return false;
  }
  jobs = value;
  return true;
}

// Seconds as curl -m takes them ("5", "0.5"), more than 0 and at most what a
// millisecond count of 32 bits holds.
bool ParseMaxTime(const std::string& text, long& milliseconds) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  double seconds = 0;
  const auto [stop, error] = std::from_chars(begin, end, seconds, std::chars_format::fixed);
  if (error != std::errc() || stop != end || text.empty() || !(seconds > 0) ||
      seconds > 2147483.0) {
    return false;
  }
  milliseconds = static_cast<long>(std::ceil(seconds * 1000.0));
  return true;
}

// "N/s", "N/m" or "N/h": N a count above 0 (digits only), per second, minute
// or hour.
bool ParseRate(const std::string& text, long& count, double& unitSeconds) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 2 != text.size()) return false;
  const char* begin = text.data();
  const char* end = begin + slash;
  long value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || text[0] == '-' || value < 1 || value > 1000000) {
    return false;
  }
  switch (text[slash + 1]) {
    case 's':
      unitSeconds = 1.0;
      break;
    case 'm':
      unitSeconds = 60.0;
      break;
    case 'h':
      unitSeconds = 3600.0;
      break;
    default:
      return false;
  }
  count = value;
  return true;
}

// 0 to kMaxRetries, digits only.
bool ParseRetries(const std::string& text, int& retries) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  int value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || text.empty() || text[0] == '-' || value < 0 ||
      value > kMaxRetries) {
    return false;
  }
  retries = value;
  return true;
}

// "10003" or "10003,10044": int32 codes, comma-separated, added to `codes`.
bool ParseRetryCodes(const std::string& text, std::vector<std::int32_t>& codes) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::size_t stopAt = comma == std::string::npos ? text.size() : comma;
    const char* begin = text.data() + start;
    const char* end = text.data() + stopAt;
    std::int32_t code = 0;
    const auto [stop, error] = std::from_chars(begin, end, code);
    if (error != std::errc() || stop != end || begin == end) return false;
    codes.push_back(code);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Seconds, fractions allowed, 0 to 60 (the longest wait between attempts).
bool ParseRetryDelay(const std::string& text, double& seconds) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
  if (error != std::errc() || stop != end || text.empty() || !(value >= 0) || value > 60.0) {
    return false;
  }
  seconds = value;
  return true;
}

// The value of an option that takes one, as "--name VALUE" or "--name=VALUE".
enum class Taken { kNotThisOption, kValue, kMissing };
Taken TakeValue(const std::string& arg, const std::string& name, int argc, const char* const* argv,
                int& i, std::string& value) {
  if (arg == name) {
    if (i + 1 == argc) return Taken::kMissing;
    value = argv[++i];
    return Taken::kValue;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    return Taken::kValue;
  }
  return Taken::kNotThisOption;
}

// "-1", "-70000": a negative form number, not an option.
bool IsNegativeNumber(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' &&
         arg.find_first_not_of("0123456789", 1) == std::string::npos;
}

CommandLine UsageError(std::string problem) {
  CommandLine line;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  std::string value;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-' ||
        (operands.size() == 1 && IsNegativeNumber(arg))) {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      line.action = Action::kHelp;
      return line;
    } else if (arg == "--version") {
      line.action = Action::kVersion;
      return line;
    } else if (arg == "--json") {
      line.json = true;
    } else if (arg == "--explain") {
      line.explain = true;
    } else if (arg == "--no-reuse") {
      line.reuse = false;
    } else if (arg == "--progress") {
      line.progress = Progress::kOn;
    } else if (arg == "--no-progress") {
      line.progress = Progress::kOff;
    } else if (arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0 ||
               arg.rfind("-j", 0) == 0) {
      if (arg == "-j" || arg == "--jobs") {
        if (i + 1 == argc) return UsageError(arg + " needs a number");
        value = argv[++i];
      } else {
        value = arg.substr(arg[1] == 'j' ? 2 : 7);
      }
      if (!ParseJobs(value, line.jobs)) {
        return UsageError("the number of jobs must be 1 to " + std::to_string(kMaxJobs) + ", not " +
                          value);
      }
    } else if (arg == "-m" || arg == "--max-time" || arg.rfind("--max-time=", 0) == 0) {
      if (arg == "-m" || arg == "--max-time") {
        if (i + 1 == argc) return UsageError(arg + " needs a number of seconds");
        value = argv[++i];
      } else {
        value = arg.substr(11);
      }
      if (!ParseMaxTime(value, line.maxMilliseconds)) {
        return UsageError("the time limit must be a number of seconds above 0, not " + value);
      }
    } else if (const Taken rate = TakeValue(arg, "--rate", argc, argv, i, value);
               rate != Taken::kNotThisOption) {
      if (rate == Taken::kMissing) return UsageError("--rate needs a rate, such as 20/s");
      if (!ParseRate(value, line.rateCount, line.rateUnitSeconds)) {
        return UsageError("the rate must be N/s, N/m or N/h with N from 1 to 1000000, not " +
                          value);
      }
      line.rateText = value;
    } else if (const Taken retry = TakeValue(arg, "--retry", argc, argv, i, value);
               retry != Taken::kNotThisOption) {
      if (retry == Taken::kMissing) return UsageError("--retry needs a number");
      if (!ParseRetries(value, line.retries)) {
        return UsageError("the number of retries must be 0 to " + std::to_string(kMaxRetries) +
                          ", not " + value);
      }
    } else if (const Taken codes = TakeValue(arg, "--retry-code", argc, argv, i, value);
               codes != Taken::kNotThisOption) {
      if (codes == Taken::kMissing) return UsageError("--retry-code needs a service code");
      if (!ParseRetryCodes(value, line.retryCodes)) {
        return UsageError("--retry-code takes service codes, C or C,C,..., not " + value);
      }
    } else if (const Taken delay = TakeValue(arg, "--retry-delay", argc, argv, i, value);
               delay != Taken::kNotThisOption) {
      if (delay == Taken::kMissing) return UsageError("--retry-delay needs a number of seconds");
      if (!ParseRetryDelay(value, line.retryDelaySeconds)) {
        return UsageError("the retry delay must be 0 to 60 seconds, not " + value);
      }
    } else if (const Taken resume = TakeValue(arg, "--resume", argc, argv, i, value);
               resume != Taken::kNotThisOption) {
      if (resume == Taken::kMissing || value.empty()) return UsageError("--resume needs a file");
      line.resumeFile = value;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (operands.empty()) return UsageError("no URL given");
  if (operands.size() > 2) return UsageError("too many arguments");
  if (operands.size() == 2 && !ParseKind(operands[1], line.kind)) {
    return UsageError("unknown reply form " + operands[1]);
  }
  if (line.explain && operands[0] == "-") return UsageError("--explain takes one URL, not -");
  if (line.explain && (line.retries > 0 || line.rateCount > 0 || !line.resumeFile.empty())) {
    return UsageError("--explain tells one transfer: no --rate, --retry or --resume with it");
  }
  if (!line.resumeFile.empty() && (operands[0] != "-" || !line.json)) {
    return UsageError("--resume goes with --json and a list (-): it reads and writes --json lines");
  }
  line.url = operands[0];
  line.action = Action::kQuery;
  return line;
}

}  // namespace zarngeo_cli
