#include "sample_replies.h"

#include <algorithm>
#include <cstddef>
#include <string>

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

}  // namespace

void AddSampleRoutes(httplib::Server& server) {
  ServeFixed(server, "/flat", kFlatReply);
  ServeFixed(server, "/flat/error", kFlatError);
  ServeFixed(server, "/nested", kNestedReply);
  ServeFixed(server, "/nested/denied", kNestedDenied);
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
