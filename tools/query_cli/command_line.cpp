#include "command_line.h"

#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "zarngeo.h"

namespace zarngeo_cli {

const char* const kSynopsis =
    "usage: zarngeo-query [--json] URL [flat|nested|NUMBER]\n"
    "       zarngeo-query [--json] - [flat|nested|NUMBER]\n"
    "       zarngeo-query --version | --help\n";

const char* const kHelp =
    "\n"
    "Fetches URL, reads the JSON reply in the given form (default flat) and\n"
    "prints the outcome on one line:\n"
    "  position: latitude 39.9042, longitude 116.4074, radius 550 (from \"lat\"/\"lon\")\n"
    "  service error 10001\n"
    "  no usable reply\n"
    "  transfer failed\n"
    "With - instead of URL, reads one URL a line from standard input (blank\n"
    "lines and lines starting with # are skipped) and prints one line per URL,\n"
    "the URL, a tab, then the outcome.\n"
    "\n"
    "  --json     print each outcome as one JSON object:\n"
    "             {\"url\":\"..\",\"status\":0,\"outcome\":\"position\",\n"
    "              \"record\":{\"code\":0,\"coordKind\":0,\"latitude\":39.9042,\n"
    "                        \"longitude\":116.4074,\"radius\":550}}\n"
    "             (\"record\" is null when the transfer failed)\n"
    "  --version  print the version and exit\n"
    "\n"
    "Forms: flat (0)   {\"errcode\":0,\"lat\":\"..\",\"lon\":\"..\",\"radius\":\"..\"}\n"
    "       nested (1) {\"status\":\"1\",\"infocode\":\"10000\",\n"
    "                   \"result\":{\"location\":\"LON,LAT\",\"radius\":\"..\"}}\n"
    "       NUMBER     any int32, passed to the library as it is\n"
    "\n"
    "Exit status: 0 the reply gave a position; 1 no usable reply; 2 the service\n"
    "answered with an error code; 3 the transfer failed; 64 bad arguments;\n"
    "74 standard input could not be read or standard output not written.\n"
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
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
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (operands.empty()) return UsageError("no URL given");
  if (operands.size() > 2) return UsageError("too many arguments");
  if (operands.size() == 2 && !ParseKind(operands[1], line.kind)) {
    return UsageError("unknown reply form " + operands[1]);
  }
  line.url = operands[0];
  line.action = Action::kQuery;
  return line;
}

}  // namespace zarngeo_cli
