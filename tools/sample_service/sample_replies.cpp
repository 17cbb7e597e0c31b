// SPDX-License-Identifier: MIT
#include "sample_replies.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zarngeo_sample {
namespace {

// Registers handlers that answer with canned location replies, whole, chunked or in timed pieces,
// so a client's reading and parsing can be tried against known bytes. The bodies are constants or
// strings built once at program start, and the handlers hold views of them rather than copies. The
// sized and slow routes instead work from the request, and answer 400 when its number is out of
// range.
constexpr const char* kJson = "application/json";

// Each body lives as long as the program (constants and statics of this file).
void ServeFixed(httplib::Server& server, const char* path, std::string_view body) {
  // The capture copies the view, not the bytes: a temporary string passed as body would dangle by
  // the first request.
  server.Get(path, [body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body.data(), body.size(), kJson);
  });
}

// Chunked transfer coding, `size` bytes a chunk.
void ServeChunked(httplib::Server& server, const char* path, std::string_view body,
                  std::size_t size) {
  server.Get(path, [body, size](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        kJson, [body, size](std::size_t offset, httplib::DataSink& sink) {
          // The provider is called again with offset moved on by what was written, so it keeps no
          // state of its own. done() ends the chunked reply; an empty body gets there on the first
          // call.
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          return sink.write(body.data() + offset, std::min(size, body.size() - offset));
        });
  });
}

// With a Content-Length, written in pieces cut at `cuts` with a pause after
// each, so they reach the client as separate reads.
void ServeSplit(httplib::Server& server, const char* path, std::string_view body,
                const std::vector<std::size_t>& cuts) {
  server.Get(path, [body, cuts](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        body.size(), kJson, [body, cuts](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          std::size_t end = body.size();
          for (const std::size_t cut : cuts) {
            if (cut > offset) {
              end = std::min(cut, body.size());
              break;
            }
          }
          if (!sink.write(body.data() + offset, end - offset)) return false;
          if (end < body.size()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return true;
        });
  });
}

std::string PaddedTo(std::string_view reply, std::size_t size) {
  // The size must be no smaller than the reply, as the unsigned difference would wrap. Trailing
  // spaces are legal JSON white space, so the padded reply still parses to the same values.
  return std::string(reply) + std::string(size - reply.size(), ' ');
}

constexpr std::size_t kBodyCap = std::size_t{1} << 20;  // the library's reply cap
constexpr std::size_t kDepth = 200000;                  // far past what a recursive parser survives

const std::string kEmpty;
const std::string kNotFound = "<html><body>Not Found</body></html>";
// The NUL is added as a counted string because a plain literal would be cut off at it.
const std::string kFlatWithNul = std::string(kFlatReply) + std::string(1, '\0') + "{{{not json";
const std::string kAtCap = PaddedTo(kFlatReply, kBodyCap);
const std::string kOverCap = PaddedTo(kFlatReply, kBodyCap + 1);
// The brackets balance, so this is well-formed JSON whose only difficulty is its depth.
const std::string kDeepMember = R"({"errcode":0,"lat":"1.5","lon":"-2.25","radius":"7","deep":)" +
                                std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
const std::string kDeepUnclosed(kDepth, '[');
// Exactly the cap of nesting that never closes, for a parse stack's peak.
const std::string kCapOfBrackets(kBodyCap, '[');
std::string CapOfOpenMembers() {
  // Each opening takes 5 bytes: 209715 of them make 1048575, and the padding adds the one space
  // left.
  std::string text;
  while (text.size() + 5 <= kBodyCap) text += R"({"a":)";
  return PaddedTo(text, kBodyCap);
}
const std::string kCapOfOpenMembers = CapOfOpenMembers();

// The flat reply without its closing brace, then the list of places.
std::string SizedHead() {
  return std::string(kFlatReply.substr(0, kFlatReply.size() - 1)) + R"(,"nearby":[)";
}
// Closes the list and opens the filler string that makes the size exact.
constexpr std::string_view kSizedFillerOpen = R"(],"note":")";
constexpr std::string_view kSizedTail = R"("})";

bool ParseMilliseconds(const std::string& text, long& out) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that doesn't fit, so "50ms" fails the end test, while
  // "-5" parses and fails the sign test. On failure out keeps its value.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 0 ||
      value > kMaxSlowReplyMilliseconds) {
    return false;
  }
  out = value;
  return true;
}

// The index supplies the decimals: 12 gives lat 39.12, lon 116.12 and open true.
std::string NearbyPlace(std::size_t index) {
  const std::string id = std::to_string(index);
  return R"({"id":)" + id + R"(,"name":"place )" + id + R"(","lat":39.)" + id + R"(,"lon":116.)" +
         id + R"(,"open":)" + (index % 2 == 0 ? "true" : "false") + "}";
}

// Ten-thousandths as a decimal text: -123456 is "-12.3456".
std::string TenThousandths(long value) {
  const long whole = (value < 0 ? -value : value) / 10000;
  const std::string fraction = std::to_string((value < 0 ? -value : value) % 10000);
  return (value < 0 ? "-" : "") + std::to_string(whole) + "." +
         std::string(4 - fraction.size(), '0') + fraction;
}

}  // namespace

std::string AddressReply(std::string_view address) {
  if (address.empty()) return std::string(kFlatError);
  // FNV-1a: any change to the address moves the place.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : address) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  const long latitude = static_cast<long>(hash % 1800001) - 900000;
  const long longitude = static_cast<long>((hash / 1800001) % 3600001) - 1800000;
  const long radius = 10 + static_cast<long>((hash >> 48) % 990);
  return R"({"errcode":0,"lat":")" + TenThousandths(latitude) + R"(","lon":")" +
         TenThousandths(longitude) + R"(","radius":")" + std::to_string(radius) + R"("})";
}

// Adds whole places while they fit, then fills the gap with x characters inside the "note" string.
// The fixed parts take 83 bytes (71 head, 10 filler opening, 2 tail), so a smaller request still
// yields 83. For 150 bytes, place 0 takes 60, making 143, and 7 x characters follow.
std::string SizedFlatReply(std::size_t bytes) {
  const std::string head = SizedHead();
  const std::size_t frame = head.size() + kSizedFillerOpen.size() + kSizedTail.size();
  std::string reply(head);
  reply.reserve(std::max(bytes, frame));
  for (std::size_t index = 0;; ++index) {
    std::string place = (index == 0 ? "" : ",") + NearbyPlace(index);
    // reply already contains the head, so the head is taken out of frame to avoid counting it
    // twice.
    if (reply.size() + place.size() + frame - head.size() > bytes) break;
    reply += place;
  }
  reply += kSizedFillerOpen;
  const std::size_t used = reply.size() + kSizedTail.size();
  // The test also keeps the unsigned subtraction from wrapping when bytes is below the minimum.
  if (bytes > used) reply.append(bytes - used, 'x');
  reply += kSizedTail;
  return reply;
}

void AddSampleRoutes(httplib::Server& server) {
  server.Get("/flat", [](const httplib::Request& request, httplib::Response& response) {
    if (request.has_param("address")) {
      response.set_content(AddressReply(request.get_param_value("address")), kJson);
    } else {
      response.set_content(kFlatReply.data(), kFlatReply.size(), kJson);
    }
  });
  ServeFixed(server, "/flat/error", kFlatError);
  ServeFixed(server, "/nested", kNestedReply);
  ServeFixed(server, "/nested/denied", kNestedDenied);
  ServeFixed(server, "/flat/typical", kTypicalFlatReply);
  ServeFixed(server, "/nested/typical", kTypicalNestedReply);
  server.Get(R"(/flat/sized/(\d{1,9}))",
             [](const httplib::Request& request, httplib::Response& response) {
               const std::size_t bytes = std::stoul(request.matches[1]);
               if (bytes > kMaxSizedReplyBytes) {
                 response.status = 400;
                 response.set_content("reply size too large\n", "text/plain");
                 return;
               }
               response.set_content(SizedFlatReply(bytes), kJson);
             });
  // Seven-byte chunks: the client sees the reply in many pieces.
  server.Get("/nested/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(kJson, [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= kNestedReply.size()) {
        sink.done();
        return true;
      }
      const std::size_t length = std::min<std::size_t>(7, kNestedReply.size() - offset);
      return sink.write(kNestedReply.data() + offset, length);
    });
  });

  // Fixtures for hosts that check how replies on the wire are read.
  ServeSplit(server, "/flat/split", kFlatReply, {24, 40});  // cuts inside "39.9042"
  ServeChunked(server, "/flat/chunked", kFlatReply, 1);
  ServeFixed(server, "/flat/nul", kFlatWithNul);
  ServeFixed(server, "/empty", kEmpty);
  server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content(kNotFound, "text/html");
  });
  ServeFixed(server, "/cap/exact", kAtCap);
  ServeChunked(server, "/cap/exact/chunked", kAtCap, 16384);
  ServeFixed(server, "/cap/over", kOverCap);
  ServeChunked(server, "/cap/over/chunked", kOverCap, 16384);
  ServeFixed(server, "/deep", kDeepMember);
  ServeFixed(server, "/deep/unclosed", kDeepUnclosed);
  ServeFixed(server, "/cap/brackets", kCapOfBrackets);
  ServeFixed(server, "/cap/members", kCapOfOpenMembers);

  // Latency of a distant service, for hosts that query many URLs at once.
  server.Get("/flat/slow", [](const httplib::Request& request, httplib::Response& response) {
    long delay = kDefaultSlowReplyMilliseconds;
    if (request.has_param("ms") && !ParseMilliseconds(request.get_param_value("ms"), delay)) {
      response.status = 400;
      response.set_content(
          "ms must be a whole number from 0 to " + std::to_string(kMaxSlowReplyMilliseconds) + "\n",
          "text/plain");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    response.set_content(kFlatReply.data(), kFlatReply.size(), kJson);
  });
}

}  // namespace zarngeo_sample
