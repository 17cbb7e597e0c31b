// SPDX-License-Identifier: MIT
// zarngeo-query: a command-line host of the library. Queries one URL, or one
// URL a line from standard input, and prints one line per query.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "command_line.h"
#include "connection_share.h"
#include "explain_report.h"
#include "ordered_queries.h"
#include "platform.h"
#include "printable_text.h"
#include "progress_line.h"
#include "query_report.h"
#include "resume_file.h"
#include "retried_query.h"
#include "standard_output.h"
#include "table_resume.h"
#include "table_rows.h"
#include "table_values.h"
#include "transfer_cause.h"
#include "url_lines.h"
#include "url_template.h"

namespace {

using zarngeo_cli::CommandLine;
using zarngeo_cli::QueryReport;
using zarngeo_cli::StandardOutput;
using zarngeo_cli::WriteResult;

int OutputFailed() {
  (void)std::fputs("zarngeo-query: cannot write standard output\n", stderr);
  return zarngeo_cli::kExitIoError;
}

// 0 when written; otherwise the exit status, after SIGPIPE has had its say.
int WriteOrStatus(const StandardOutput& out, const std::string& text) {
  const WriteResult result = out.Write(text);
  if (result == WriteResult::kWritten) return 0;
  if (result == WriteResult::kReaderGone) out.EndForGoneReader();
  return OutputFailed();
}

// Flushed line by line: someone watching a long list sees each answer as it comes.
std::string OutputLine(const QueryReport& report, const CommandLine& line, bool withUrl) {
  std::string text = line.json ? zarngeo_cli::JsonLine(report) : zarngeo_cli::ReadableLine(report);
  if (withUrl && !line.json) text = zarngeo_cli::ReadableUrl(report) + "\t" + text;
  return text + "\n";
}

zarngeo_cli::QueryOptions OptionsOf(const CommandLine& line) {
  zarngeo_cli::QueryOptions options;
  options.kind = line.kind;
  options.maxMilliseconds = line.maxMilliseconds;
  return options;
}

zarngeo_cli::RetryRules RetryRulesOf(const CommandLine& line) {
  zarngeo_cli::RetryRules rules;
  rules.retries = line.retries;
  rules.retryCodes = line.retryCodes;
  rules.delaySeconds = line.retryDelaySeconds;
  return rules;
}

// What every query of a list or a table runs under. `share` outlives the
// list (RunInInputOrder joins its threads): a connection for each job, kept
// between its queries in the job's handle, and the resolved names shared.
zarngeo_cli::ListRules ListRulesOf(const CommandLine& line,
                                   std::optional<zarngeo_cli::ConnectionShare>& share) {
  zarngeo_cli::ListRules rules;
  rules.options = OptionsOf(line);
  if (line.reuse) {
    share.emplace(static_cast<long>(line.jobs));
    rules.options.shared = share->get();
  }
  rules.retry = RetryRulesOf(line);
  rules.rateCount = line.rateCount;
  rules.rateUnitSeconds = line.rateUnitSeconds;
  return rules;
}

// Writes a list's or a table's line above the progress line (on the same
// terminal, results go above it, not into it). Output that cannot be written
// ends the process at once: not exit(), since queries still run on other
// threads and the reader may wait for input, and exit() would unload the
// library under them.
void WriteAboveProgress(const StandardOutput& out, zarngeo_cli::ProgressLine& progress,
                        bool outputOnTerminal, const std::string& text) {
  if (outputOnTerminal) progress.Hide();
  const WriteResult result = out.Write(text);
  if (result != WriteResult::kWritten) {
    progress.Finish();
    if (result == WriteResult::kReaderGone) out.EndForGoneReader();
    (void)OutputFailed();
    (void)std::fflush(stderr);
    zarngeo_cli::EndProcessNow(zarngeo_cli::kExitIoError);
  }
  if (outputOnTerminal) progress.Show();
}

// The live line of a single query on a terminal: how long it has gone without
// a byte, once that is long enough to wonder.
class LiveLine {
 public:
  LiveLine(const CommandLine& line, bool outputOnSameTerminal)
      : shown_(stderr, zarngeo_cli::IsTerminal(stderr)), outputOnTerminal_(outputOnSameTerminal) {
    const zarngeo_cli::UrlPlace place = zarngeo_cli::PlaceOf(line.url);
    place_ = zarngeo_cli::ReadableText(place.host.find(':') != std::string::npos
                                           ? "[" + place.host + "]:" + place.port
                                           : place.host + ":" + place.port);
    if (line.maxMilliseconds > 0) {
      char bound[64];
      (void)std::snprintf(bound, sizeof bound, "; --max-time ends it after %g s",
                          static_cast<double>(line.maxMilliseconds) / 1000.0);
      bound_ = bound;
    } else {
      bound_ = "; a query ends after 300 s of silence";
    }
  }

  void Silent(double seconds) {
    if (seconds < zarngeo_cli::kSilentSecondsShown) {
      shown_.Hide();
      return;
    }
    shown_.DrawNow("waiting for " + place_ + ": " +
                   std::to_string(static_cast<long long>(seconds)) + " s without a byte" + bound_);
  }
  // Off the terminal before other text goes to it.
  void Hide() {
    if (outputOnTerminal_) shown_.Hide();
  }
  void Finish() { shown_.Finish(); }

 private:
  zarngeo_cli::ProgressLine shown_;
  bool outputOnTerminal_;
  std::string place_;
  std::string bound_;
};

int QueryOne(const CommandLine& line, const StandardOutput& out) {
  LiveLine live(line, zarngeo_cli::IsTerminal(stdout));
  zarngeo_cli::StartPacer pacer(line.rateCount, line.rateUnitSeconds);
  const zarngeo_cli::Pacing pacing{pacer};
  const QueryReport report = zarngeo_cli::RunWithRetries(line.url, RetryRulesOf(line), pacing, [&] {
    zarngeo_cli::QueryWatch watch(line.url, zarngeo::ReplyFormOf(line.kind), false);
    watch.transferWatch.onSilence = [&live](double seconds) {
      if (seconds < 0) {
        live.Finish();
      } else {
        live.Silent(seconds);
      }
    };
    return zarngeo_cli::QueryThroughLibrary(line.url, OptionsOf(line), watch);
  });
  live.Finish();
  if (const int failed = WriteOrStatus(out, OutputLine(report, line, false))) return failed;
  const zarngeo_cli::Outcome outcome = zarngeo_cli::OutcomeOf(report);
  if (zarngeo_cli::ExplainTellsMore(report)) {
    // A person's first query often fails; say where to look, when --explain
    // shows more than the line: a failed transfer's cause is on the line.
    const std::string said = zarngeo_cli::ReadableLine(report);
    (void)std::fputs(("zarngeo-query: " + said.substr(0, said.find(": ")) +
                      "; run it again with --explain to see why\n")
                         .c_str(),
                     stderr);
  }
  return zarngeo_cli::ExitStatusOf(outcome);
}

// The query as the library makes it, told step by step; the same outcome.
// In text, each stage is written as it happens; in JSON, the one object at the end.
int ExplainOne(const CommandLine& line, const StandardOutput& out) {
  LiveLine live(line, zarngeo_cli::IsTerminal(stdout));
  zarngeo_cli::ExplainHooks hooks;
  WriteResult failed = WriteResult::kWritten;
  if (!line.json) {
    hooks.show = [&](const std::string& text) {
      if (failed != WriteResult::kWritten) return;
      live.Hide();
      failed = out.Write(text);
    };
  }
  hooks.silence = [&live](double seconds) {
    if (seconds < 0) {
      live.Finish();
    } else {
      live.Silent(seconds);
    }
  };
  const zarngeo_cli::Explanation explanation =
      zarngeo_cli::Explain(line.url, OptionsOf(line), hooks);
  live.Finish();
  if (failed != WriteResult::kWritten) {
    if (failed == WriteResult::kReaderGone) out.EndForGoneReader();
    return OutputFailed();
  }
  std::string text;
  if (line.json) {
    text = zarngeo_cli::ExplainedJson(explanation);
  } else {
    // What was shown as it happened is the start of the whole text.
    text = zarngeo_cli::ExplainedText(explanation);
    const std::string& shown = explanation.shown;
    text = text.compare(0, shown.size(), shown) == 0 ? text.substr(shown.size()) : "\n" + text;
  }
  if (const int written = WriteOrStatus(out, text)) return written;
  return zarngeo_cli::ExitStatusOf(zarngeo_cli::OutcomeOf(explanation.report));
}

// Like curl --version: what answers a query, from the tool down to TLS,
// HTTP/2 and the gzip and deflate codings.
std::string Versions() {
  return std::string("zarngeo-query ") + ZARNGEO_VERSION + "\nlibzarngeo " + ZARNGEO_VERSION +
         "\n" + zarngeo_cli::LibcurlAndItsParts() + "\n";
}

bool ShowProgress(zarngeo_cli::Progress progress) {
  switch (progress) {
    case zarngeo_cli::Progress::kOn:
      return true;
    case zarngeo_cli::Progress::kOff:
      return false;
    case zarngeo_cli::Progress::kWhenTerminal:
      break;
  }
  return zarngeo_cli::IsTerminal(stderr);
}

// --resume: the earlier run read, and the whole list with it, so that a file
// that does not fit the list is refused before any query. The entries in
// input order, or the message and false.
bool ResumedEntries(const CommandLine& line, zarngeo_cli::UrlLines& urls,
                    std::vector<zarngeo_cli::ListEntry>& entries, std::string& problem) {
  zarngeo_cli::EarlierRun earlier;
  std::string note;
  if (!earlier.Read(line.resumeFile, problem, note)) return false;
  if (!note.empty()) (void)std::fputs(("zarngeo-query: " + note + "\n").c_str(), stderr);
  for (std::string url; urls.Next(url);) {
    zarngeo_cli::ListEntry entry;
    // Asked again whatever --retry would ask again, and what an interrupt
    // or a failure before the transfer left unanswered.
    if (zarngeo_cli::QueryReport found;
        earlier.Take(url, found) &&
        zarngeo_cli::AskAgainDecision(found, line.retryCodes) == zarngeo_cli::AskAgain::kNever) {
      entry.earlier = std::move(found);
    }
    entry.url = std::move(url);
    entries.push_back(std::move(entry));
  }
  std::size_t left = 0;
  const std::string untaken = earlier.Untaken(left);
  if (!untaken.empty()) {
    problem = "the resume file " + line.resumeFile + " has " + std::to_string(left) +
              (left == 1 ? " line" : " lines") + " of " + untaken +
              " beyond what the list holds: it is not the output of a run over this list";
    return false;
  }
  return true;
}

// Runs a list's or a table's entries under the progress line: `textOf` gives
// each report's text (empty: nothing written) and raises `worst`, the worst
// exit status so far, which is returned.
int RunUnderProgress(const CommandLine& line, const StandardOutput& out,
                     const zarngeo_cli::NextEntry& next,
                     const std::function<std::string(const QueryReport&, int& worst)>& textOf) {
  zarngeo_cli::ProgressLine progress(stderr, ShowProgress(line.progress));
  progress.HoldsRate(line.rateText);
  // Results on the same terminal go above the progress line, not into it.
  const bool outputOnTerminal = zarngeo_cli::IsTerminal(stdout);
  int worst = zarngeo_cli::kExitPosition;
  std::optional<zarngeo_cli::ConnectionShare> share;
  const zarngeo_cli::ListRules rules = ListRulesOf(line, share);
  zarngeo_cli::RunInInputOrder(
      next, line.jobs, rules,
      [&](const QueryReport& report) {
        const std::string text = textOf(report, worst);
        if (!text.empty()) WriteAboveProgress(out, progress, outputOnTerminal, text);
      },
      [&](const zarngeo_cli::QueryCounts& counts) { progress.Update(counts); });
  progress.Finish();
  return worst;
}

int QueryEachInputLine(const CommandLine& line, const StandardOutput& out) {
  const bool fromFile = !line.inputFile.empty() && line.inputFile != "-";
  std::FILE* from = fromFile ? zarngeo_cli::OpenForReading(line.inputFile) : stdin;
  const std::string source = fromFile ? "the list " + line.inputFile : "standard input";
  if (from == nullptr) {
    (void)std::fputs(
        ("zarngeo-query: cannot read " + source + ": " + std::strerror(errno) + "\n").c_str(),
        stderr);
    return zarngeo_cli::kExitIoError;
  }
  // Closed when the list is done.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(fromFile ? from : nullptr,
                                                               &std::fclose);
  zarngeo_cli::UrlLines urls(from);
  std::vector<zarngeo_cli::ListEntry> resumed;
  std::size_t nextResumed = 0;
  zarngeo_cli::NextEntry next = [&urls](zarngeo_cli::ListEntry& entry) {
    return urls.Next(entry.url);
  };
  if (!line.resumeFile.empty()) {
    std::string problem;
    const bool fits = ResumedEntries(line, urls, resumed, problem);
    if (urls.failed()) {
      (void)std::fputs(("zarngeo-query: cannot read " + source + "\n").c_str(), stderr);
      return zarngeo_cli::kExitIoError;
    }
    if (!fits) {
      (void)std::fputs(("zarngeo-query: " + problem + "\n").c_str(), stderr);
      return zarngeo_cli::kExitUsage;
    }
    next = [&](zarngeo_cli::ListEntry& entry) {
      if (nextResumed == resumed.size()) return false;
      entry = std::move(resumed[nextResumed++]);
      return true;
    };
  }
  const int worst =
      RunUnderProgress(line, out, next, [&line](const QueryReport& report, int& worstSoFar) {
        worstSoFar =
            std::max(worstSoFar, zarngeo_cli::ExitStatusOf(zarngeo_cli::OutcomeOf(report)));
        return OutputLine(report, line, true);
      });
  if (urls.failed()) {
    (void)std::fputs(("zarngeo-query: cannot read " + source + "\n").c_str(), stderr);
    return zarngeo_cli::kExitIoError;
  }
  return zarngeo_cli::Interrupted() ? zarngeo_cli::kExitInterrupted : worst;
}

// A row of --table on its way from the input to the output, in input order:
// what its line needs besides the query's report.
struct PendingRow {
  zarngeo_cli::TableRow row;
  bool queried = false;
  std::string kept;         // --resume: the earlier output row, written again as it stood
  std::string keptOutcome;  // and its outcome
};

// The exit status of a final outcome an earlier table names.
int ExitStatusOfWord(const std::string& outcome) {
  if (outcome == "position") return zarngeo_cli::kExitPosition;
  if (outcome == "service_error") return zarngeo_cli::kExitServiceError;
  return zarngeo_cli::kExitUnusableReply;
}

// Builds each row's URL and queries the rows as a list's lines, writing the
// table back row by row in input order with the appended columns.
int QueryTable(const CommandLine& line, const StandardOutput& out) {
  const bool fromFile = line.tableFile != "-";
  std::FILE* from = fromFile ? zarngeo_cli::OpenForReading(line.tableFile) : stdin;
  const std::string source = fromFile ? "the table " + line.tableFile : "standard input";
  if (from == nullptr) {
    (void)std::fputs(
        ("zarngeo-query: cannot read " + source + ": " + std::strerror(errno) + "\n").c_str(),
        stderr);
    return zarngeo_cli::kExitIoError;
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(fromFile ? from : nullptr,
                                                               &std::fclose);
  zarngeo_cli::TableRows rows(
      [from](char* buffer, std::size_t size) -> std::ptrdiff_t {
        const std::size_t got = std::fread(buffer, 1, size, from);
        return got > 0 || std::ferror(from) == 0 ? static_cast<std::ptrdiff_t>(got) : -1;
      },
      line.delimiter);
  const auto refuse = [](const std::string& problem) {
    (void)std::fputs(("zarngeo-query: " + problem + "\n").c_str(), stderr);
    return zarngeo_cli::kExitUsage;
  };
  const auto unreadable = [&source] {
    (void)std::fputs(("zarngeo-query: cannot read " + source + "\n").c_str(), stderr);
    return zarngeo_cli::kExitIoError;
  };
  std::string problem;
  switch (rows.ReadHeader(problem)) {
    case zarngeo_cli::TableRows::Result::kOk:
      break;
    case zarngeo_cli::TableRows::Result::kReadError:
      return unreadable();
    default:
      return refuse(problem);
  }
  const std::vector<std::string>& header = rows.header().fields;
  zarngeo_cli::UrlTemplate urlTemplate;
  if (!urlTemplate.Compile(line.urlTemplate, header, problem)) return refuse(problem);
  std::vector<std::string> names;
  if (!zarngeo_cli::AppendedColumnNames(header, line.prefix, names, problem)) {
    return refuse(problem);
  }
  const zarngeo_cli::TableLayout layout =
      zarngeo_cli::LayoutOf(rows.reader(), rows.header(), line.delimiter);
  // The table's own line ends, on Windows too; --json lines are the tool's.
  if (!line.json) out.KeepLineEnds();

  // --resume: the earlier table and the whole table read first, so that an
  // earlier table that does not fit is refused before any query.
  std::vector<PendingRow> resumed;
  std::size_t nextResumed = 0;
  if (!line.resumeFile.empty()) {
    zarngeo_cli::EarlierTable earlier;
    if (!earlier.Read(line.resumeFile, line.delimiter, problem) ||
        !earlier.FitsHeader(header, names, problem)) {
      return refuse(problem);
    }
    for (;;) {
      PendingRow item;
      const zarngeo_cli::TableRows::Result result = rows.Next(item.row);
      if (result == zarngeo_cli::TableRows::Result::kReadError) return unreadable();
      if (result != zarngeo_cli::TableRows::Result::kOk) break;
      if (earlier.Take(item.row.record, line.retryCodes, item.kept, item.keptOutcome, problem) ==
          zarngeo_cli::EarlierTable::Match::kMismatch) {
        return refuse(problem);
      }
      resumed.push_back(std::move(item));
    }
    if (!earlier.AllTaken(problem)) return refuse(problem);
  }

  if (!line.json) {
    if (const int failed =
            WriteOrStatus(out, zarngeo_cli::OutputHeader(rows.header(), names, layout))) {
      return failed;
    }
  }

  // The rows read and not yet written, oldest first: the job reading the
  // next row adds, the one delivering takes, both in input order.
  std::mutex pendingMutex;
  std::deque<PendingRow> pending;
  bool readFailed = false;
  const zarngeo_cli::NextEntry next = [&](zarngeo_cli::ListEntry& entry) {
    PendingRow item;
    if (!line.resumeFile.empty()) {
      if (nextResumed == resumed.size()) return false;
      item = std::move(resumed[nextResumed++]);
    } else {
      const zarngeo_cli::TableRows::Result result = rows.Next(item.row);
      if (result != zarngeo_cli::TableRows::Result::kOk) {
        readFailed = result == zarngeo_cli::TableRows::Result::kReadError;
        return false;
      }
    }
    std::string url;
    std::string why;
    entry = zarngeo_cli::ListEntry();
    if (!item.kept.empty()) {
      entry.earlier = QueryReport();  // written again as it stood
    } else if (item.row.kind == zarngeo_cli::TableRow::Kind::kRow &&
               urlTemplate.Expand(item.row.record.fields, url, why)) {
      entry.url = std::move(url);
      item.queried = true;
    } else {
      // Not queried: handed through as it is, so that it keeps its place.
      if (item.row.kind == zarngeo_cli::TableRow::Kind::kRow) {
        item.row.kind = zarngeo_cli::TableRow::Kind::kBadRow;
        item.row.cause = "line " + std::to_string(item.row.record.line) + ": " + why;
      }
      entry.earlier = QueryReport();
    }
    const std::lock_guard<std::mutex> lock(pendingMutex);
    pending.push_back(std::move(item));
    return true;
  };

  const int worst =
      RunUnderProgress(line, out, next, [&](const QueryReport& report, int& worstSoFar) {
        PendingRow item;
        {
          const std::lock_guard<std::mutex> lock(pendingMutex);
          item = std::move(pending.front());
          pending.pop_front();
        }
        const zarngeo_cli::TableRow& row = item.row;
        std::string text;
        if (!item.kept.empty()) {
          text = item.kept;
          if (text.back() != '\n') text += layout.lineEnd;
          worstSoFar = std::max(worstSoFar, ExitStatusOfWord(item.keptOutcome));
        } else if (row.kind == zarngeo_cli::TableRow::Kind::kEmptyLine) {
          // Not a row: written back as it stood, nothing appended.
          text = line.json ? std::string() : row.record.bytes + row.record.lineEnd;
        } else if (!item.queried) {
          text = line.json ? zarngeo_cli::BadRowJsonLine(row.cause, header, row.record) + "\n"
                           : zarngeo_cli::OutputRow(row.record,
                                                    zarngeo_cli::BadRowValues(row.cause), layout);
          worstSoFar = std::max(worstSoFar, zarngeo_cli::kExitUnusableReply);
        } else {
          text = line.json ? zarngeo_cli::TableJsonLine(report, header, row.record) + "\n"
                           : zarngeo_cli::OutputRow(row.record,
                                                    zarngeo_cli::AppendedValuesOf(report), layout);
          worstSoFar =
              std::max(worstSoFar, zarngeo_cli::ExitStatusOf(zarngeo_cli::OutcomeOf(report)));
        }
        return text;
      });
  if (readFailed) return unreadable();
  return zarngeo_cli::Interrupted() ? zarngeo_cli::kExitInterrupted : worst;
}

}  // namespace

int zarngeo_cli::ToolMain(int argc, char** argv) {
  const StandardOutput out;
  const CommandLine line = zarngeo_cli::ParseCommandLine(argc, argv);
  switch (line.action) {
    case zarngeo_cli::Action::kHelp:
      return WriteOrStatus(out, zarngeo_cli::HelpText() + zarngeo_cli::kClosedOutputHelp);
    case zarngeo_cli::Action::kVersion:
      return WriteOrStatus(out, Versions());
    case zarngeo_cli::Action::kUsageError:
      (void)std::fputs(("zarngeo-query: " + line.problem + "\n" + zarngeo_cli::kSynopsis +
                        "Run zarngeo-query --help for more.\n")
                           .c_str(),
                       stderr);
      return zarngeo_cli::kExitUsage;
    case zarngeo_cli::Action::kQuery:
      break;
  }
  zarngeo_cli::CatchInterrupts();
  if (line.explain) return ExplainOne(line, out);
  if (!line.tableFile.empty()) return QueryTable(line, out);
  return line.url == "-" ? QueryEachInputLine(line, out) : QueryOne(line, out);
}

#ifndef _WIN32
// On Windows wmain (platform_win32.cpp) converts the UTF-16 command line first.
int main(int argc, char** argv) { return zarngeo_cli::ToolMain(argc, argv); }
#endif
