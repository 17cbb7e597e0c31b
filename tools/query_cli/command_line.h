// SPDX-License-Identifier: MIT
// The arguments of zarngeo-query: what to query, in which reply form, and how
// to print the outcome.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_COMMAND_LINE_H
#define ZARNGEO_TOOLS_QUERY_CLI_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace zarngeo_cli {

enum class Action { kQuery, kHelp, kVersion, kUsageError };

// Whether a list run shows its progress line on standard error.
enum class Progress { kWhenTerminal, kOn, kOff };

// Most queries -j runs at once: plenty to hide a distant service's latency,
// few enough not to flood it.
constexpr int kMaxJobs = 64;

// Most retries of one query: past this a service that keeps refusing is
// not going to answer today.
constexpr int kMaxRetries = 100;

struct CommandLine {
  Action action = Action::kUsageError;
  std::string url;        // the URL to query; "-" reads a list (standard input, or --input)
  std::int32_t kind = 0;  // ZARNGEO_REPLY_FLAT unless the form says otherwise
  bool json = false;      // one JSON object a line instead of readable text
  bool explain = false;   // say what happened, step by step (one URL only)
  int jobs = 1;           // queries at once with "-", 1 to kMaxJobs
  Progress progress = Progress::kWhenTerminal;
  long maxMilliseconds = 0;  // --max-time: the tool's own bound on each query, 0 for none
  // --rate N/unit: at most rateCount starts per rateUnitSeconds; 0 for no bound.
  long rateCount = 0;
  double rateUnitSeconds = 0.0;
  std::string rateText;                  // as given ("20/s"), for the progress line
  int retries = 0;                       // --retry: attempts after the first, at most
  std::vector<std::int32_t> retryCodes;  // --retry-code: service codes worth asking again
  double retryDelaySeconds = 1.0;        // --retry-delay: the first wait, doubled each time
  std::string resumeFile;                // --resume: the --json output of an earlier run
  std::string inputFile;                 // --input: the list's file, "-" standard input
  // --table: a CSV table to query row by row, "-" standard input; with
  // --url, the template of each row's URL.
  std::string tableFile;
  std::string urlTemplate;
  char delimiter = ',';  // --delimiter: ',', ';' or a tab
  std::string prefix;    // --prefix: before each appended column's name
  bool reuse = true;     // a list's queries share connections; --no-reuse: a fresh one each
  std::string problem;   // what was wrong, for kUsageError
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage lines.
extern const char* const kSynopsis;
// What --help prints: the usage lines, then a text made from the one table
// of options that the parser reads (its last sentence, on a closed output,
// is the system's: kClosedOutputHelp).
std::string HelpText();
// Each option as --help heads it ("-j N, --jobs N"), in its order.
std::vector<std::string> OptionHeadings();

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_COMMAND_LINE_H
