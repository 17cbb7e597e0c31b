#include "sample_replies.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace zarngeo_sample {
namespace {

constexpr const char* kJson = "application/json";

const std::string kFlatReply = R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"})";
const std::string kFlatError = R"({"errcode":10001})";
const std::string kNestedReply = R"({"status":"1","infocode":"10000",)"
                                 R"("result":{"location":"116.4074,39.9042","radius":"550"}})";
const std::string kNestedDenied = R"({"status":"0","infocode":"10003"})";

void ServeFixed(httplib::Server& server, const char* path, const std::string& body) {
  server.Get(path, [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, kJson);
  });
}

constexpr std::string_view kSizedHead =
    R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550","nearby":[)";
// Closes the list and opens the filler string that makes the size exact.
constexpr std::string_view kSizedFillerOpen = R"(],"note":")";
constexpr std::string_view kSizedTail = R"("})";

std::string NearbyPlace(std::size_t index) {
  const std::string id = std::to_string(index);
  return R"({"id":)" + id + R"(,"name":"place )" + id + R"(","lat":39.)" + id + R"(,"lon":116.)" +
         id + R"(,"open":)" + (index % 2 == 0 ? "true" : "false") + "}";
}

}  // namespace

std::string SizedFlatReply(std::size_t bytes) {
  const std::size_t frame = kSizedHead.size() + kSizedFillerOpen.size() + kSizedTail.size();
  std::string reply(kSizedHead);
  reply.reserve(std::max(bytes, frame));
  for (std::size_t index = 0;; ++index) {
    std::string place = (index == 0 ? "" : ",") + NearbyPlace(index);
    if (reply.size() + place.size() + frame - kSizedHead.size() > bytes) break;
    reply += place;
  }
  reply += kSizedFillerOpen;
  const std::size_t used = reply.size() + kSizedTail.size();
  if (bytes > used) reply.append(bytes - used, 'x');
  reply += kSizedTail;
  return reply;
}

void AddSampleRoutes(httplib::Server& server) {
  ServeFixed(server, "/flat", kFlatReply);
  ServeFixed(server, "/flat/error", kFlatError);
  ServeFixed(server, "/nested", kNestedReply);
  ServeFixed(server, "/nested/denied", kNestedDenied);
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
}

}  // namespace zarngeo_sample
