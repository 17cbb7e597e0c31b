// SPDX-License-Identifier: MIT
// One query's outcome as zarngeo-query reports it: a readable line, a JSON
// line and an exit status.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_QUERY_REPORT_H
#define ZARNGEO_TOOLS_QUERY_CLI_QUERY_REPORT_H

#include <cstdint>
#include <optional>
#include <string>

#include "explain_transfer.h"
#include "query/run_query.h"
#include "reply_explanation.h"
#include "transfer_cause.h"
#include "zarngeo.h"

namespace zarngeo_cli {

enum class Outcome {
  kPosition,
  kNoCoordinates,  // code 0, but no coordinate texts: the library's 0 is no position here
  kUnusableReply,
  kServiceError,
  kTransferFailed,
  kTimedOut,     // past --max-time: a failed transfer, with an outcome of its own
  kInterrupted,  // Ctrl-C ended it, or came before it started
};

// Exit statuses, ordered so that the worst outcome of a list is the highest.
constexpr int kExitPosition = 0;
constexpr int kExitUnusableReply = 1;
constexpr int kExitServiceError = 2;
constexpr int kExitTransferFailed = 3;
constexpr int kExitUsage = 64;
constexpr int kExitIoError = 74;  // standard input unreadable or standard output unwritable

// How the query's own transfer went, for every outcome.
struct TransferSummary {
  bool ran = false;  // libcurl performed it (not refused before it started)
  int curlCode = 0;
  std::string curlMessage;  // libcurl's own sentence, when it failed
  long httpStatus = 0;      // 0 when no status line came
  std::string proxy;        // the proxy it went through, as the environment named it
  std::string cause;        // in plain words, when it failed
};

struct QueryReport {
  std::string url;
  std::int32_t status = -1;  // what ZarnGeoQuery returned
  bool recordWritten = false;
  GeoQueryResult record{};
  std::string notQueried;  // why the URL was not sent, when it was not (a failed transfer)
  TransferSummary transfer;
  bool coordinatesGiven = false;
  bool timedOut = false;
  bool interrupted = false;
  std::optional<std::int32_t> refusalCode;  // a nested refusal's "infocode"
  std::string retryAfter;                   // the reply's Retry-After header, if any
  int attempts = 1;  // transfers made for this line, the last one's outcome reported
  // A line of an earlier run's --json output that stands for this query
  // (--resume), written as it was, and the outcome it names.
  std::string earlierLine;
  Outcome earlierOutcome = Outcome::kPosition;
};

// The tool's own bounds and the form, the same for every query of a run.
struct QueryOptions {
  std::int32_t kind = 0;
  long maxMilliseconds = 0;  // --max-time; 0 for none
  // The connections a list's queries share; null for a fresh connection
  // each time, as ZarnGeoQuery makes it (a single URL, --explain, --no-reuse).
  const zarngeo::SharedConnections* shared = nullptr;
  // A list's job's own handle, which each of its queries resets and sets up
  // afresh (with `shared` only); null for a fresh handle a query.
  CURL* keptHandle = nullptr;
};

// What the library's stages tell of one query in `form`.
class QueryWatch final : public zarngeo::QueryObserver {
 public:
  explicit QueryWatch(std::int16_t form) noexcept;

  void OnNotStarted(zarngeo::QueryNotStarted::Why why) noexcept override;
  void OnInterpreted(const zarngeo::GeoQueryState& state) noexcept override;
  // Every stage's observer, as the library's stages take them.
  zarngeo::Told Observers() noexcept;

  TransferWatch transferWatch;
  ReplyTeller replyTeller;   // of the body transferWatch keeps
  bool interpreted = false;  // the record was written
};

// What the tool changes about a query's transfer: its --max-time, its end at
// an interrupt, the share of a list's connections.
class ToolSteering final : public zarngeo::TransferSteering {
 public:
  explicit ToolSteering(const QueryOptions& options) noexcept : options_(options) {}

  [[nodiscard]] long MaxMilliseconds() const noexcept override { return options_.maxMilliseconds; }
  [[nodiscard]] const zarngeo::SharedConnections* Shared() const noexcept override {
    return options_.shared;
  }
  // False once the tool is interrupted.
  bool GoesOn() noexcept override;
  CURL* KeptHandle() noexcept override { return options_.keptHandle; }

  bool interrupted = false;  // the transfer was ended on an interrupt

 private:
  const QueryOptions& options_;
};

// The readable words for a query refused before its transfer started.
std::string NotStartedWords(zarngeo::QueryNotStarted::Why why);

// Runs one query through the library's own query function, watched by
// `watch`, and tells apart a record the library wrote from one it left alone
// (a failed transfer): both return -1.
QueryReport RunQuery(const std::string& url, const QueryOptions& options, QueryWatch& watch);
QueryReport RunQuery(const std::string& url, const QueryOptions& options);

// A list line that an interrupt came before: not queried, or not again.
QueryReport InterruptedReport(const std::string& url,
                              const char* cause = "interrupted before it started");

Outcome OutcomeOf(const QueryReport& report);
int ExitStatusOf(Outcome outcome);
// "position", "transfer_failed", ...: the outcome's word in --json.
const char* OutcomeName(Outcome outcome);

// "position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon")"
std::string ReadableLine(const QueryReport& report);
// {"url":..,"status":..,"outcome":..,"record":{..} or null,"transfer":{..}}
std::string JsonLine(const QueryReport& report);
// The URL of a list line as the readable output shows it, control bytes escaped.
std::string ReadableUrl(const QueryReport& report);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_QUERY_REPORT_H
