// SPDX-License-Identifier: MIT
#include "query_report.h"

#include <cmath>
#include <new>

#include "printable_text.h"

namespace zarngeo_cli {
namespace {

constexpr std::int16_t kCoordFromLocation = zarngeo::kCoordFromLocation;

// JSON has no infinities.
std::string JsonNumber(double value) { return std::isfinite(value) ? FormatDouble(value) : "null"; }

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosition:
      return "position";
    case Outcome::kUnusableReply:
      return "unusable_reply";
    case Outcome::kServiceError:
      return "service_error";
    case Outcome::kTransferFailed:
      return "transfer_failed";
  }
  return "transfer_failed";
}

}  // namespace

QueryWatch::QueryWatch(std::int16_t form) noexcept
    : QueryObserver(&transferWatch, &replyTeller, &replyTeller),
      replyTeller(transferWatch.out.body, form) {}

void QueryWatch::OnNotStarted(NotStarted why) noexcept {
  const char* said = "libcurl refused an option the library sets (http and https only)";
  if (why == NotStarted::kEmptyUrl) {
    said = "the URL is empty: the library refuses it before anything is sent";
  } else if (why == NotStarted::kNoHandle) {
    said = "libcurl could not make a transfer handle";
  }
  try {
    transferWatch.out.notStarted = said;
  } catch (const std::bad_alloc&) {
    // The explanation goes without it.
  }
}

void QueryWatch::OnInterpreted(const zarngeo::GeoQueryState& /*state*/) noexcept {
  interpreted = true;
  replyTeller.Finish();
}

QueryReport RunQuery(const std::string& url, std::int32_t kind, QueryWatch& watch) {
  QueryReport report;
  report.url = url;
  // The library reads the URL up to its first NUL: a line holding one would
  // be sent cut short, so it is not sent at all.
  if (url.find('\0') != std::string::npos) {
    report.notQueried = "the line holds a NUL byte";
    return report;
  }
  report.status = zarngeo::RunQuery(url.c_str(), kind, &report.record, &watch);
  report.recordWritten = watch.interpreted;
  return report;
}

QueryReport RunQuery(const std::string& url, std::int32_t kind) {
  QueryWatch watch(zarngeo::ReplyFormOf(kind));
  return RunQuery(url, kind, watch);
}

Outcome OutcomeOf(const QueryReport& report) {
  if (!report.recordWritten) return Outcome::kTransferFailed;
  if (report.status == 0) return Outcome::kPosition;
  if (report.status == -1) return Outcome::kUnusableReply;
  return Outcome::kServiceError;
}

int ExitStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosition:
      return kExitPosition;
    case Outcome::kUnusableReply:
      return kExitUnusableReply;
    case Outcome::kServiceError:
      return kExitServiceError;
    case Outcome::kTransferFailed:
      return kExitTransferFailed;
  }
  return kExitTransferFailed;
}

std::string ReadableLine(const QueryReport& report) {
  const GeoQueryResult& r = report.record;
  switch (OutcomeOf(report)) {
    case Outcome::kPosition:
      // The library leaves both coordinates 0 when "lat" and "lon" were not
      // both there (or not strings): then no member gave them.
      if (r.coordKind != kCoordFromLocation && r.latitude == 0.0 && r.longitude == 0.0) {
        return "position: no coordinates given (latitude 0, longitude 0), radius " +
               std::to_string(r.radius);
      }
      return "position: latitude " + FormatDouble(r.latitude) + ", longitude " +
             FormatDouble(r.longitude) + ", radius " + std::to_string(r.radius) +
             (r.coordKind == kCoordFromLocation ? R"( (from "location"))"
                                                : R"( (from "lat"/"lon"))");
    case Outcome::kUnusableReply:
      return "no usable reply";
    case Outcome::kServiceError:
      return "service error " + std::to_string(report.status);
    case Outcome::kTransferFailed:
      if (!report.notQueried.empty()) return "transfer failed: not queried, " + report.notQueried;
      return "transfer failed";
  }
  return "transfer failed";
}

std::string JsonLine(const QueryReport& report) {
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
         "}";
}

std::string ReadableUrl(const QueryReport& report) { return ReadableText(report.url); }

}  // namespace zarngeo_cli
