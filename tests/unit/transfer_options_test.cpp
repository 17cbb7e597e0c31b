// SPDX-License-Identifier: MIT
// Every query sets the options that make it end: the bound on silence (the
// low-speed limit) and TCP keepalive, besides NOSIGNAL. This program defines
// curl_easy_setopt itself and exports it (support/recorded_options.h), so
// the library's calls land there first and are recorded before they go on to
// libcurl; a dropped option shows in milliseconds, not after the minutes of
// the real-time tests.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "loaded_library.h"
#include "loopback_server.h"
#include "recorded_options.h"
#include "zarngeo.h"

namespace {

struct Expected {
  const char* name;
  CURLoption option;
  long value;
};

// A silent peer fails after 300 s below a byte a second; a vanished one once
// keepalive probes go unanswered (60 s idle, 60 s apart).
constexpr Expected kBounds[] = {
    {"CURLOPT_LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT, 1},
    {"CURLOPT_LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME, 300},
    {"CURLOPT_TCP_KEEPALIVE", CURLOPT_TCP_KEEPALIVE, 1},
    {"CURLOPT_TCP_KEEPIDLE", CURLOPT_TCP_KEEPIDLE, 60},
    {"CURLOPT_TCP_KEEPINTVL", CURLOPT_TCP_KEEPINTVL, 60},
    {"CURLOPT_NOSIGNAL", CURLOPT_NOSIGNAL, 1},
};

// Each way a URL takes through the transfer's set-up: a plain http:// one,
// and one in capitals, which gets the protocol list as well.
class QueryOptions : public testing::TestWithParam<const char*> {};

TEST_P(QueryOptions, EveryQuerySetsTheSilenceBoundAndKeepalive) {
  // libcurl is this program's own dependency too, where RTLD_NEXT finds it.
  ASSERT_NE(curl_version(), nullptr);
  zarngeo_test::LoopbackServer server([](httplib::Server& s) {
    zarngeo_test::ServeReply(s, "/flat", {200, R"({"errcode":0,"lat":"1","lon":"2"})"});
  });
  const zarngeo_test::QueryFunction query = zarngeo_test::LoadedQuery();
  ASSERT_NE(query, nullptr);
  const std::string url = GetParam() + server.Url("/flat").substr(4);
  GeoQueryResult result{};
  zarngeo_test::ForgetOptions();
  ASSERT_EQ(query(url.c_str(), ZARNGEO_REPLY_FLAT, &result), 0) << url;

  const std::map<CURLoption, long> options = zarngeo_test::RecordedOptions();
  for (const Expected& expected : kBounds) {
    const auto set = options.find(expected.option);
    ASSERT_NE(set, options.end()) << expected.name << " is not set for " << url;
    EXPECT_EQ(set->second, expected.value) << expected.name << " for " << url;
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, QueryOptions, testing::Values("http", "HTTP"));

}  // namespace
