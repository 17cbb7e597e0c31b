// SPDX-License-Identifier: MIT
#include "query_report.h"

#include <new>

#include "platform.h"
#include "transfer_cause.h"

namespace zarngeo_cli {

// replyTeller is handed the body inside transferWatch, so transferWatch must stay declared first:
// members are built in the order of their declaration.
QueryWatch::QueryWatch(const std::string& url, std::int16_t form, bool telling) noexcept
    : transferWatch(telling, PlaceOf(url).scheme == "https"),
      replyTeller(transferWatch.out.body, form, telling) {}

std::string NotStartedWords(zarngeo::QueryNotStarted::Why why) {
  using Why = zarngeo::QueryNotStarted::Why;
  switch (why) {
    case Why::kEmptyUrl:
      return "the URL is empty: the library refuses it before anything is sent";
    case Why::kNoHandle:
      return "libcurl could not make a transfer handle";
    case Why::kUrlTooLong:
      return "the URL is longer than the library takes (" + std::to_string(zarngeo::kLongestUrl) +
             " bytes): refused before anything is sent";
    case Why::kSchemesRefused:
      return "libcurl refused the list of protocols the library allows (http and https only)";
    case Why::kUrlRefused:
      return "libcurl refused the URL";
  }
  return "libcurl refused the URL";
}

void QueryWatch::OnNotStarted(zarngeo::QueryNotStarted::Why why) noexcept {
  // An exception leaving this noexcept function would end the program.
  try {
    transferWatch.out.facts.notStarted = NotStartedWords(why);
  } catch (const std::bad_alloc&) {
    // The record goes without it.
  }
}

// This flag is what later tells a written record from a failed transfer. Finish comes before
// QueryThroughLibrary asks replyTeller for its findings.
void QueryWatch::OnInterpreted(const zarngeo::GeoQueryState& /*state*/) noexcept {
  interpreted = true;
  replyTeller.Finish();
}

// The pointers lead to this object and its members, so the watch must outlive the query and stay
// where it is.
zarngeo::Told QueryWatch::Observers() noexcept {
  zarngeo::Told told;
  told.query = this;
  told.transfer = &transferWatch;
  told.parse = &replyTeller;
  told.rules = &replyTeller;
  return told;
}

bool ToolSteering::GoesOn() noexcept {
  // Once set, the flag stays set, so every later call ends the transfer too.
  if (Interrupted()) interrupted = true;
  return !interrupted;
}

QueryReport QueryThroughLibrary(const std::string& url, const QueryOptions& options,
                                QueryWatch& watch) {
  QueryReport report;
  report.url = url;
  // The library reads the URL up to its first NUL: a line holding one would
  // be sent cut short, so it is not sent at all.
  if (url.find('\0') != std::string::npos) {
    // With no record and `ran` false, this becomes a failed transfer that only a new run asks
    // again.
    report.notQueried = "the line holds a NUL byte";
    return report;
  }
  if (Interrupted()) return InterruptedReport(url);
  ToolSteering steering(options);
  report.status =
      zarngeo::RunQuery(url.c_str(), options.kind, &report.record, watch.Observers(), &steering);
  report.recordWritten = watch.interpreted;
  report.coordinatesGiven = watch.replyTeller.coordinatesGiven();
  report.refusalCode = watch.replyTeller.refusalCode();
  TransferFacts& facts = watch.transferWatch.out.facts;
  // The tool's own facts are added before the copy, since TimedOutByTool below judges by that
  // copy.
  facts.interrupted = steering.interrupted;
  facts.maxMilliseconds = options.maxMilliseconds;
  report.transfer = facts;
  // A record that was written stands, even if an interrupt or the time limit came at the end.
  if (!report.recordWritten) {
    report.timedOut = TimedOutByTool(report.transfer);
    report.interrupted = report.transfer.interrupted;
  }
  return report;
}

QueryReport QueryThroughLibrary(const std::string& url, const QueryOptions& options) {
  QueryWatch watch(url, zarngeo::ReplyFormOf(options.kind), false);
  return QueryThroughLibrary(url, options, watch);
}

QueryReport InterruptedReport(const std::string& url, const char* cause) {
  QueryReport report;
  report.url = url;
  report.interrupted = true;
  // Zero, since no transfer was made. The interrupted flag alone settles the outcome, whatever the
  // default status of -1 says.
  report.attempts = 0;
  report.transfer.notStarted = cause;
  return report;
}

}  // namespace zarngeo_cli
