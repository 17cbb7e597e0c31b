// zarngeo-query: a command-line host of the library. Runs one query and
// prints the record as one JSON line.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zarngeo.h"

namespace {

constexpr int kExitPosition = 0;
constexpr int kExitFailed = 1;
constexpr int kExitServiceError = 2;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "usage: zarngeo-query URL [flat|nested|NUMBER]\n"
    "\n"
    "Fetches URL, reads the JSON reply in the given form (default flat) and\n"
    "prints the record as one JSON line:\n"
    "  {\"code\":0,\"coordKind\":0,\"latitude\":39.9042,\"longitude\":116.4074,\"radius\":550}\n"
    "\n"
    "Forms: flat (0)   {\"errcode\":0,\"lat\":\"..\",\"lon\":\"..\",\"radius\":\"..\"}\n"
    "       nested (1) {\"status\":\"1\",\"infocode\":\"10000\",\n"
    "                   \"result\":{\"location\":\"LON,LAT\",\"radius\":\"..\"}}\n"
    "       NUMBER     any int32, passed to the library as it is\n"
    "\n"
    "Exit status: 0 the reply gave a position; 1 no usable reply or the\n"
    "transfer failed (code -1); 2 the service answered with an error code;\n"
    "64 bad arguments.\n";

bool ParseKind(const std::string& text, std::int32_t& kind) {
  if (text == "flat") {
    kind = ZARNGEO_REPLY_FLAT;
    return true;
  }
  if (text == "nested") {
    kind = ZARNGEO_REPLY_NESTED;
    return true;
  }
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [stop, error] = std::from_chars(begin, end, kind);
  return error == std::errc() && stop == end && !text.empty();
}

// Shortest text that reads back as the same double.
std::string FormatDouble(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return "null";
  std::string formatted(text, end);
  if (formatted == "inf" || formatted == "-inf" || formatted == "nan" || formatted == "-nan") {
    return "null";  // JSON has no such numbers
  }
  return formatted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::int32_t kind = ZARNGEO_REPLY_FLAT;
  if (argc < 2 || argc > 3 || (argc == 3 && !ParseKind(argv[2], kind))) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  // What a failed transfer leaves: the library does not write the record then.
  GeoQueryResult record{};
  record.code = -1;
  const std::int32_t status = ZarnGeoQuery(argv[1], kind, &record);

  std::printf("{\"code\":%d,\"coordKind\":%d,\"latitude\":%s,\"longitude\":%s,\"radius\":%d}\n",
              static_cast<int>(record.code), static_cast<int>(record.coordKind),
              FormatDouble(record.latitude).c_str(), FormatDouble(record.longitude).c_str(),
              static_cast<int>(record.radius));
  if (status == 0) return kExitPosition;
  if (status == -1) return kExitFailed;
  return kExitServiceError;
}
