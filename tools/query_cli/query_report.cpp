// SPDX-License-Identifier: MIT
#include "query_report.h"

#include <new>

#include "platform.h"
#include "transfer_cause.h"

namespace zarngeo_cli {

QueryWatch::QueryWatch(const std::string& url, std::int16_t form, bool telling) noexcept
    : QueryObserver(&transferWatch, &replyTeller, &replyTeller),
      transferWatch(telling, PlaceOf(url).scheme == "https"),
      replyTeller(transferWatch.out.body, form, telling) {}

void QueryWatch::OnNotStarted(NotStarted why) noexcept {
  const char* said = "libcurl refused an option the library sets (http and https only)";
  if (why == NotStarted::kEmptyUrl) {
    said = "the URL is empty: the library refuses it before anything is sent";
  } else if (why == NotStarted::kNoHandle) {
    said = "libcurl could not make a transfer handle";
  }
  try {
    transferWatch.out.facts.notStarted = said;
  } catch (const std::bad_alloc&) {
    // The record goes without it.
  }
}

void QueryWatch::OnInterpreted(const zarngeo::GeoQueryState& /*state*/) noexcept {
  interpreted = true;
  replyTeller.Finish();
}

QueryReport QueryThroughLibrary(const std::string& url, const QueryOptions& options,
                                QueryWatch& watch) {
  QueryReport report;
  report.url = url;
  // The library reads the URL up to its first NUL: a line holding one would
  // be sent cut short, so it is not sent at all.
  if (url.find('\0') != std::string::npos) {
    report.notQueried = "the line holds a NUL byte";
    return report;
  }
  if (Interrupted()) return InterruptedReport(url);
  watch.transferWatch.SetMaxMilliseconds(options.maxMilliseconds);
  report.status =
      zarngeo::RunQuery(url.c_str(), options.kind, &report.record, &watch, options.shared);
  report.recordWritten = watch.interpreted;
  report.coordinatesGiven = watch.replyTeller.coordinatesGiven;
  report.refusalCode = watch.replyTeller.refusalCode;
  report.transfer = watch.transferWatch.out.facts;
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
  report.attempts = 0;
  report.transfer.notStarted = cause;
  return report;
}

}  // namespace zarngeo_cli
