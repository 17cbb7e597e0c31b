// SPDX-License-Identifier: MIT
// The sample replies are defined once (tools/sample_service/sample_replies.h):
// what each says, as the library reads it from the service's routes; and the
// fuzz seeds and docs/api.md, which carry them as text and must not drift
// from that definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "loaded_library.h"
#include "loopback_server.h"
#include "sample_replies.h"

namespace zarngeo_test {
namespace {

using zarngeo_sample::kLatitude;
using zarngeo_sample::kLongitude;
using zarngeo_sample::kRadius;

struct RouteCase {
  const char* path;
  std::int32_t kind;
  std::int32_t status;
  std::int16_t coordKind;
  double latitude;
  double longitude;
  std::int16_t radius;
};

// Every route of the service that serves a whole reply of the main ones, in
// the form the library is asked for.
TEST(SampleRoutes, SayWhatTheDefinitionSays) {
  const RouteCase cases[] = {
      {"/flat", 0, 0, 0, kLatitude, kLongitude, kRadius},
      {"/flat/split", 0, 0, 0, kLatitude, kLongitude, kRadius},
      {"/flat/chunked", 0, 0, 0, kLatitude, kLongitude, kRadius},
      {"/flat/typical", 0, 0, 0, kLatitude, kLongitude, kRadius},
      {"/flat/sized/4000", 0, 0, 0, kLatitude, kLongitude, kRadius},
      {"/flat/slow?ms=0", 0, 0, 0, kLatitude, kLongitude, kRadius},
      {"/flat/error", 0, zarngeo_sample::kFlatErrorCode, 0, 0.0, 0.0, 0},
      {"/nested", 1, 0, 2, kLatitude, kLongitude, kRadius},
      {"/nested/chunked", 1, 0, 2, kLatitude, kLongitude, kRadius},
      {"/nested/typical", 1, 0, 2, kLatitude, kLongitude, kRadius},
      {"/nested/denied", 1, -1, 0, 0.0, 0.0, 0},
  };
  LoopbackServer service(zarngeo_sample::AddSampleRoutes);
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.path);
    GeoQueryResult record = FilledRecord();
    EXPECT_EQ(LoadedQuery()(service.Url(c.path).c_str(), c.kind, &record), c.status);
    EXPECT_EQ(record.code, c.status);
    EXPECT_EQ(record.coordKind, c.coordKind);
    EXPECT_EQ(record.latitude, c.latitude);
    EXPECT_EQ(record.longitude, c.longitude);
    EXPECT_EQ(record.radius, c.radius);
  }
  EXPECT_EQ(zarngeo_sample::SizedFlatReply(4000).size(), 4000U);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A seed is the reply form's digit, then the reply. The fuzzer reads the
// seeds from the source tree, so they stay files; this keeps them the
// definition's.
TEST(FuzzSeeds, AreTheSampleReplies) {
  const struct {
    const char* file;
    char form;
    std::string_view reply;
  } seeds[] = {
      {"flat", '0', zarngeo_sample::kFlatReply},
      {"flat-error", '0', zarngeo_sample::kFlatError},
      {"nested", '1', zarngeo_sample::kNestedReply},
      {"nested-denied", '1', zarngeo_sample::kNestedDenied},
      {"flat-typical", '0', zarngeo_sample::kTypicalFlatReply},
      {"nested-typical", '1', zarngeo_sample::kTypicalNestedReply},
  };
  for (const auto& seed : seeds) {
    EXPECT_EQ(ReadFile(std::string(ZARNGEO_SOURCE_DIR) + "/fuzz/corpus/" + seed.file),
              seed.form + std::string(seed.reply))
        << "fuzz/corpus/" << seed.file << " differs from sample_replies.h";
  }
}

// The reply forms' examples in docs/api.md, each on a line of its own.
TEST(ApiDocumentation, ShowsTheSampleReplies) {
  const std::string page = ReadFile(std::string(ZARNGEO_SOURCE_DIR) + "/docs/api.md");
  ASSERT_FALSE(page.empty());
  for (const std::string_view reply :
       {zarngeo_sample::kFlatReply, zarngeo_sample::kFlatError, zarngeo_sample::kNestedReply,
        zarngeo_sample::kNestedDenied}) {
    EXPECT_NE(page.find("\n" + std::string(reply) + "\n"), std::string::npos)
        << "docs/api.md does not show " << reply;
  }
}

}  // namespace
}  // namespace zarngeo_test
