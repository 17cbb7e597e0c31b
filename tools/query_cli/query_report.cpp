// SPDX-License-Identifier: MIT
#include "query_report.h"

#include <cmath>
#include <new>

#include "platform.h"
#include "printable_text.h"

namespace zarngeo_cli {
namespace {

constexpr std::int16_t kCoordFromLocation = zarngeo::kCoordFromLocation;

// JSON has no infinities.
std::string JsonNumber(double value) { return std::isfinite(value) ? FormatDouble(value) : "null"; }

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosition:
      return "position";
    case Outcome::kUnusableReply:
      return "unusable_reply";
    case Outcome::kServiceError:
      return "service_error";
    case Outcome::kNoCoordinates:
      return "no_coordinates";
    case Outcome::kTransferFailed:
      return "transfer_failed";
    case Outcome::kTimedOut:
      return "timed_out";
    case Outcome::kInterrupted:
      return "interrupted";
  }
  return "transfer_failed";
}

namespace {

std::string JsonTextOrNull(const std::string& text) {
  return text.empty() ? "null" : JsonString(text);
}

std::string JsonTransfer(const TransferSummary& t) {
  if (!t.ran) {
    return R"({"curlCode":null,"curlMessage":null,"httpStatus":null,"proxy":null,"cause":)" +
           JsonTextOrNull(t.cause) + "}";
  }
  return R"({"curlCode":)" + std::to_string(t.curlCode) + R"(,"curlMessage":)" +
         JsonTextOrNull(t.curlMessage) + R"(,"httpStatus":)" +
         (t.httpStatus > 0 ? std::to_string(t.httpStatus) : "null") + R"(,"proxy":)" +
         JsonTextOrNull(t.proxy) + R"(,"cause":)" + JsonTextOrNull(t.cause) + "}";
}

}  // namespace

QueryWatch::QueryWatch(std::int16_t form) noexcept : replyTeller(transferWatch.out.body, form) {}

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
  try {
    transferWatch.out.notStarted = NotStartedWords(why);
  } catch (const std::bad_alloc&) {
    // The explanation goes without it.
  }
}

void QueryWatch::OnInterpreted(const zarngeo::GeoQueryState& /*state*/) noexcept {
  interpreted = true;
  replyTeller.Finish();
}

zarngeo::Told QueryWatch::Observers() noexcept {
  zarngeo::Told told;
  told.query = this;
  told.transfer = &transferWatch;
  told.parse = &replyTeller;
  told.rules = &replyTeller;
  return told;
}

bool ToolSteering::GoesOn() noexcept {
  if (Interrupted()) interrupted = true;
  return !interrupted;
}

QueryReport RunQuery(const std::string& url, const QueryOptions& options, QueryWatch& watch) {
  QueryReport report;
  report.url = url;
  // The library reads the URL up to its first NUL: a line holding one would
  // be sent cut short, so it is not sent at all.
  if (url.find('\0') != std::string::npos) {
    report.notQueried = "the line holds a NUL byte";
    report.transfer.cause = "not queried, " + report.notQueried;
    return report;
  }
  if (Interrupted()) return InterruptedReport(url);
  ToolSteering steering(options);
  report.status =
      zarngeo::RunQuery(url.c_str(), options.kind, &report.record, watch.Observers(), &steering);
  watch.transferWatch.out.interrupted = steering.interrupted;
  report.recordWritten = watch.interpreted;
  report.coordinatesGiven = watch.replyTeller.explanation.coordinatesGiven;
  report.refusalCode = watch.replyTeller.explanation.refusalCode;
  const ExplainedTransfer& t = watch.transferWatch.out;
  TransferSummary& summary = report.transfer;
  summary.ran = t.started;
  summary.curlCode = static_cast<int>(t.code);
  summary.curlMessage = t.curlMessage;
  summary.httpStatus = t.httpStatus;
  summary.proxy = t.proxyUsed;
  report.retryAfter = t.retryAfter;
  if (!report.recordWritten) {
    summary.cause = TransferCause(t, url, options.maxMilliseconds);
    report.timedOut = TimedOutByTool(t, options.maxMilliseconds);
    report.interrupted = t.interrupted;
  }
  return report;
}

QueryReport RunQuery(const std::string& url, const QueryOptions& options) {
  QueryWatch watch(zarngeo::ReplyFormOf(options.kind));
  return RunQuery(url, options, watch);
}

QueryReport InterruptedReport(const std::string& url, const char* cause) {
  QueryReport report;
  report.url = url;
  report.interrupted = true;
  report.attempts = 0;
  report.transfer.cause = cause;
  return report;
}

Outcome OutcomeOf(const QueryReport& report) {
  if (!report.earlierLine.empty()) return report.earlierOutcome;
  if (report.interrupted) return Outcome::kInterrupted;
  if (report.timedOut) return Outcome::kTimedOut;
  if (!report.recordWritten) return Outcome::kTransferFailed;
  if (report.status == 0) {
    return report.coordinatesGiven ? Outcome::kPosition : Outcome::kNoCoordinates;
  }
  if (report.status == -1) return Outcome::kUnusableReply;
  return Outcome::kServiceError;
}

int ExitStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosition:
      return kExitPosition;
    case Outcome::kNoCoordinates:
    case Outcome::kUnusableReply:
      return kExitUnusableReply;
    case Outcome::kServiceError:
      return kExitServiceError;
    case Outcome::kTransferFailed:
    case Outcome::kTimedOut:
      return kExitTransferFailed;
    case Outcome::kInterrupted:
      return kExitInterrupted;
  }
  return kExitTransferFailed;
}

namespace {

std::string ReadableOutcome(const QueryReport& report) {
  const GeoQueryResult& r = report.record;
  switch (OutcomeOf(report)) {
    case Outcome::kNoCoordinates:
      // The library answers 0 and leaves both coordinates 0 when "lat" and
      // "lon" were not both there as texts: no member gave them.
      return "no coordinates given: code 0, but no latitude and longitude texts (radius " +
             std::to_string(r.radius) + ")";
    case Outcome::kPosition:
      return "position: latitude " + FormatDouble(r.latitude) + ", longitude " +
             FormatDouble(r.longitude) + ", radius " + std::to_string(r.radius) +
             (r.coordKind == kCoordFromLocation ? R"( (from "location"))"
                                                : R"( (from "lat"/"lon"))");
    case Outcome::kUnusableReply:
      return "no usable reply";
    case Outcome::kServiceError:
      return "service error " + std::to_string(report.status);
    case Outcome::kTransferFailed:
      return "transfer failed: " + report.transfer.cause;
    case Outcome::kTimedOut:
      return "timed out: " + report.transfer.cause;
    case Outcome::kInterrupted:
      return "interrupted";
  }
  return "transfer failed";
}

}  // namespace

std::string ReadableLine(const QueryReport& report) {
  std::string line = ReadableOutcome(report);
  if (report.attempts > 1) line += ", after " + std::to_string(report.attempts) + " attempts";
  return line;
}

std::string JsonLine(const QueryReport& report) {
  if (!report.earlierLine.empty()) return report.earlierLine;
  const GeoQueryResult& r = report.record;
  std::string record = "null";
  if (report.recordWritten) {
    record = R"({"code":)" + std::to_string(r.code) + R"(,"coordKind":)" +
             std::to_string(r.coordKind) + R"(,"latitude":)" + JsonNumber(r.latitude) +
             R"(,"longitude":)" + JsonNumber(r.longitude) + R"(,"radius":)" +
             std::to_string(r.radius) + "}";
  }
  return R"({"url":)" + JsonString(report.url) + R"(,"status":)" + std::to_string(report.status) +
         R"(,"outcome":")" + OutcomeName(OutcomeOf(report)) + R"(","record":)" + record +
         (report.notQueried.empty() ? "" : R"(,"notQueried":)" + JsonString(report.notQueried)) +
         R"(,"transfer":)" + JsonTransfer(report.transfer) + R"(,"attempts":)" +
         std::to_string(report.attempts) + "}";
}

std::string ReadableUrl(const QueryReport& report) { return ReadableText(report.url); }

}  // namespace zarngeo_cli
