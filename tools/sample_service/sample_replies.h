// SPDX-License-Identifier: MIT
// Example replies of a location service in both reply forms, served over
// HTTP for the demo and the tests.
#ifndef ZARNGEO_TOOLS_SAMPLE_REPLIES_H
#define ZARNGEO_TOOLS_SAMPLE_REPLIES_H

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarngeo_sample {

// The replies of the service's main routes, defined here alone: the tests,
// the fuzz seeds (checked against these by a test) and the benchmarks take
// them from here.
inline constexpr std::string_view kFlatReply =
    R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"})";
inline constexpr std::string_view kFlatError = R"({"errcode":10001})";
inline constexpr std::string_view kNestedReply =
    R"({"status":"1","infocode":"10000",)"
    R"("result":{"location":"116.4074,39.9042","radius":"550"}})";
inline constexpr std::string_view kNestedDenied = R"({"status":"0","infocode":"10003"})";

// What they say: the position of kFlatReply and kNestedReply (and of every
// route that serves them), and the service error of kFlatError.
inline constexpr double kLatitude = 39.9042;
inline constexpr double kLongitude = 116.4074;
inline constexpr std::int16_t kRadius = 550;
inline constexpr std::int16_t kFlatErrorCode = 10001;

// Replies as a real service sends them, with members the library skips, for
// measuring interpretation: the same position as above.
inline constexpr std::string_view kTypicalFlatReply =
    R"({"errcode":0,"ip":"198.51.100.23","lat":"39.9042","lon":"116.4074",)"
    R"("radius":"550","country":"CN","province":"Beijing","city":"Beijing",)"
    R"("district":"Dongcheng","isp":"example net","updated":1703232000})";
inline constexpr std::string_view kTypicalNestedReply =
    R"({"status":"1","info":"OK","infocode":"10000","result":{"type":"4",)"
    R"("location":"116.4074,39.9042","radius":"550","desc":"Dongcheng, Beijing",)"
    R"("country":"China","province":"Beijing","city":"Beijing","citycode":"010",)"
    R"("adcode":"110101","road":"","street":"","poi":""}})";

// The flat reply for a place looked up by its address: a position of that
// address's own, the same each time (its latitude, longitude and radius
// drawn from the address's bytes), or kFlatError for an empty address.
std::string AddressReply(std::string_view address);

// Registers the service's routes:
//   /flat            kFlatReply
//   /flat?address=A  AddressReply(A), A percent-decoded
//   /flat/error      kFlatError
//   /nested          kNestedReply
//   /nested/chunked  the same nested reply, sent in small chunks
//   /nested/denied   kNestedDenied
//   /flat/typical    kTypicalFlatReply
//   /nested/typical  kTypicalNestedReply
//   /flat/sized/N    a successful flat reply of exactly N bytes (see SizedFlatReply);
//                    N up to kMaxSizedReplyBytes
//   /flat/slow?ms=N  the /flat reply after a pause of N milliseconds (default
//                    kDefaultSlowReplyMilliseconds, at most kMaxSlowReplyMilliseconds)
// and fixtures for checking how a host reads replies on the wire:
//   /flat/split          the flat reply with a length, in three pieces
//   /flat/chunked        the flat reply, one byte a chunk
//   /flat/nul            the flat reply, then a NUL byte and garbage
//   /empty               200 with an empty body
//   /missing             404 with an HTML page
//   /cap/exact           the flat reply padded to exactly 1 MiB (also .../chunked)
//   /cap/over            padded to 1 MiB and one byte (also .../chunked)
//   /deep                a flat reply with a member nested 200000 arrays deep
//   /deep/unclosed       200000 opening brackets
//   /cap/brackets        1 MiB of opening brackets
//   /cap/members         {"a": repeated to 1 MiB (padded with a space)
void AddSampleRoutes(httplib::Server& server);

// Largest body /flat/sized/N serves, well past the 1 MiB the library accepts.
constexpr std::size_t kMaxSizedReplyBytes = std::size_t{64} << 20;

// The pause of /flat/slow: a distant service's latency, bounded so that a
// stray request cannot hold one of the service's threads for long.
constexpr long kDefaultSlowReplyMilliseconds = 50;
constexpr long kMaxSlowReplyMilliseconds = 10000;

// The /flat reply grown to exactly `bytes` bytes (or its own size, when
// larger) with a "nearby" list of places, each with numbers, strings and a
// boolean, so that a large reply exercises the whole parser.
std::string SizedFlatReply(std::size_t bytes);

}  // namespace zarngeo_sample

#endif  // ZARNGEO_TOOLS_SAMPLE_REPLIES_H
