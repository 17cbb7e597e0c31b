// zarngeo-query: a command-line host of the library. Queries one URL, or one
// URL a line from standard input, and prints one line per query.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "command_line.h"
#include "query_report.h"

namespace {

using zarngeo_cli::CommandLine;
using zarngeo_cli::QueryReport;

// False when standard output cannot take the text (a full disk, a closed file).
bool Write(const std::string& text, FILE* to) {
  return std::fputs(text.c_str(), to) >= 0 && std::fflush(to) == 0;
}

// Flushed line by line: someone watching a long list sees each answer as it comes.
bool Print(const QueryReport& report, const CommandLine& line, bool withUrl) {
  std::string text = line.json ? zarngeo_cli::JsonLine(report) : zarngeo_cli::ReadableLine(report);
  if (withUrl && !line.json) text = report.url + "\t" + text;
  return Write(text + "\n", stdout);
}

int OutputFailed() {
  (void)std::fputs("zarngeo-query: cannot write standard output\n", stderr);
  return zarngeo_cli::kExitIoError;
}

int QueryOne(const CommandLine& line) {
  const QueryReport report = zarngeo_cli::RunQuery(line.url, line.kind);
  if (!Print(report, line, false)) return OutputFailed();
  return zarngeo_cli::ExitStatusOf(zarngeo_cli::OutcomeOf(report));
}

std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int QueryEachInputLine(const CommandLine& line) {
  int worst = zarngeo_cli::kExitPosition;
  std::string input;
  while (std::getline(std::cin, input)) {
    const std::string url = Trimmed(input);
    if (url.empty() || url[0] == '#') continue;
    const QueryReport report = zarngeo_cli::RunQuery(url, line.kind);
    if (!Print(report, line, true)) return OutputFailed();
    worst = std::max(worst, zarngeo_cli::ExitStatusOf(zarngeo_cli::OutcomeOf(report)));
  }
  if (std::cin.bad()) {
    (void)std::fputs("zarngeo-query: cannot read standard input\n", stderr);
    return zarngeo_cli::kExitIoError;
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = zarngeo_cli::ParseCommandLine(argc, argv);
  switch (line.action) {
    case zarngeo_cli::Action::kHelp:
      return Write(std::string(zarngeo_cli::kSynopsis) + zarngeo_cli::kHelp, stdout)
                 ? 0
                 : OutputFailed();
    case zarngeo_cli::Action::kVersion:
      return Write(std::string("zarngeo-query ") + ZARNGEO_VERSION + "\n", stdout) ? 0
                                                                                   : OutputFailed();
    case zarngeo_cli::Action::kUsageError:
      (void)Write("zarngeo-query: " + line.problem + "\n" + zarngeo_cli::kSynopsis +
                      "Run zarngeo-query --help for more.\n",
                  stderr);
      return zarngeo_cli::kExitUsage;
    case zarngeo_cli::Action::kQuery:
      break;
  }
  return line.url == "-" ? QueryEachInputLine(line) : QueryOne(line);
}
