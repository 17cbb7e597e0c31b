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

void Print(const QueryReport& report, const CommandLine& line, bool withUrl) {
  const std::string text = line.json ? zarngeo_cli::JsonLine(report)
                           : withUrl ? report.url + "\t" + zarngeo_cli::ReadableLine(report)
                                     : zarngeo_cli::ReadableLine(report);
  std::printf("%s\n", text.c_str());
  // Someone watching a long list sees each answer as it comes.
  std::fflush(stdout);
}

int QueryOne(const CommandLine& line) {
  const QueryReport report = zarngeo_cli::RunQuery(line.url, line.kind);
  Print(report, line, false);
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
    Print(report, line, true);
    worst = std::max(worst, zarngeo_cli::ExitStatusOf(zarngeo_cli::OutcomeOf(report)));
  }
  if (std::cin.bad()) {
    std::fputs("zarngeo-query: cannot read standard input\n", stderr);
    return zarngeo_cli::kExitInputError;
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = zarngeo_cli::ParseCommandLine(argc, argv);
  switch (line.action) {
    case zarngeo_cli::Action::kHelp:
      std::fputs(zarngeo_cli::kSynopsis, stdout);
      std::fputs(zarngeo_cli::kHelp, stdout);
      return 0;
    case zarngeo_cli::Action::kVersion:
      std::printf("zarngeo-query %s\n", ZARNGEO_VERSION);
      return 0;
    case zarngeo_cli::Action::kUsageError:
      std::fprintf(stderr, "zarngeo-query: %s\n%sRun zarngeo-query --help for more.\n",
                   line.problem.c_str(), zarngeo_cli::kSynopsis);
      return zarngeo_cli::kExitUsage;
    case zarngeo_cli::Action::kQuery:
      break;
  }
  return line.url == "-" ? QueryEachInputLine(line) : QueryOne(line);
}
