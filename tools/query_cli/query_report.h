// SPDX-License-Identifier: MIT
// One query run through the library's own query function, its record filled
// from what the stages told and from libcurl's information.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_QUERY_REPORT_H
#define ZARNGEO_TOOLS_QUERY_CLI_QUERY_REPORT_H

#include <cstdint>
#include <string>

#include "explain_transfer.h"
#include "query/run_query.h"
#include "query_outcome.h"
#include "query_record.h"
#include "reply_explanation.h"

namespace zarngeo_cli {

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

// What the library's stages tell of one query of `url` in `form`; with
// `telling`, in words for --explain too, else only the facts of the record.
class QueryWatch final : public zarngeo::QueryObserver {
 public:
  QueryWatch(const std::string& url, std::int16_t form, bool telling) noexcept;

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
QueryReport QueryThroughLibrary(const std::string& url, const QueryOptions& options,
                                QueryWatch& watch);
// The same, watched for the facts alone.
QueryReport QueryThroughLibrary(const std::string& url, const QueryOptions& options);

// A list line that an interrupt came before: not queried, or not again.
QueryReport InterruptedReport(const std::string& url,
                              const char* cause = "interrupted before it started");

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_QUERY_REPORT_H
