// SPDX-License-Identifier: MIT
#include "query_report.h"

#include <charconv>
#include <cmath>
#include <cstddef>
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

// The UTF-8 sequence at the start of `text`: how many bytes it takes, and
// whether it is well-formed (no overlong form, surrogate or value past
// U+10FFFF). An ill-formed one takes its longest prefix that could still have
// begun a well-formed sequence, at least one byte, so that it becomes a single
// U+FFFD as the Unicode standard recommends.
struct Utf8Sequence {
  std::size_t length;
  bool wellFormed;
};

Utf8Sequence Utf8SequenceAt(const unsigned char* text, std::size_t available) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const bool fits =
        i < available && text[i] >= (i == 1 ? low : 0x80) && text[i] <= (i == 1 ? high : 0xBF);
    if (!fits) return {i, false};
  }
  return {length, true};
}

// A JSON string of `text`, whatever its bytes: quotes, backslashes and
// control characters escaped, ill-formed UTF-8 replaced by U+FFFD.
std::string JsonString(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = bytes[at];
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
      ++at;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      (void)std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
      quoted += escape;
      ++at;
    } else if (byte < 0x80) {
      quoted += static_cast<char>(byte);
      ++at;
    } else {
      const Utf8Sequence sequence = Utf8SequenceAt(bytes + at, text.size() - at);
      if (sequence.wellFormed) {
        quoted.append(text, at, sequence.length);
      } else {
        quoted += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      }
      at += sequence.length;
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
