#include "query_report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace zarngeo_cli {
namespace {

// The library writes coordKind as 0 or 2 whenever it writes the record, never
// 1: a 1 left after the call means the record was not touched.
constexpr std::int16_t kUnwrittenCoordKind = 1;
constexpr std::int16_t kCoordFromLocation = 2;

// Shortest text that reads back as the same double ("inf" past the range).
std::string FormatDouble(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "?";
}

// JSON has no infinities.
std::string JsonNumber(double value) { return std::isfinite(value) ? FormatDouble(value) : "null"; }

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escape[8];
      (void)std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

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

QueryReport RunQuery(const std::string& url, std::int32_t kind) {
  QueryReport report;
  report.url = url;
  report.record.coordKind = kUnwrittenCoordKind;
  report.status = ZarnGeoQuery(url.c_str(), kind, &report.record);
  report.recordWritten = report.record.coordKind != kUnwrittenCoordKind;
  return report;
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
      return "position: latitude " + FormatDouble(r.latitude) + ", longitude " +
             FormatDouble(r.longitude) + ", radius " + std::to_string(r.radius) +
             (r.coordKind == kCoordFromLocation ? R"( (from "location"))"
                                                : R"( (from "lat"/"lon"))");
    case Outcome::kUnusableReply:
      return "no usable reply";
    case Outcome::kServiceError:
      return "service error " + std::to_string(report.status);
    case Outcome::kTransferFailed:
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
         R"(,"outcome":")" + OutcomeName(OutcomeOf(report)) + R"(","record":)" + record + "}";
}

}  // namespace zarngeo_cli
