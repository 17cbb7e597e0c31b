// SPDX-License-Identifier: MIT
// Every query sets the options that make it end: the bound on silence (the
// low-speed limit) and TCP keepalive, besides NOSIGNAL. This program defines
// curl_easy_setopt itself and exports it, so the library's calls land here
// first and are recorded before they go on to libcurl; a dropped option
// shows in milliseconds, not after the minutes of the real-time tests.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <mutex>
#include <string>

#include "loaded_library.h"
#include "loopback_server.h"
#include "zarngeo.h"

namespace {

std::mutex g_mutex;
// The long options set on the handle of the latest query, by option.
std::map<CURLoption, long> g_longOptions;
CURL* g_handle = nullptr;

}  // namespace

extern "C" __attribute__((visibility("default"))) CURLcode curl_easy_setopt(CURL* handle,
                                                                            CURLoption option,
                                                                            ...) {
  using SetOption = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto real = reinterpret_cast<SetOption>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
  if (real == nullptr) return CURLE_FAILED_INIT;
  std::va_list arguments;
  // libcurl declares the option, an enum, as the last named parameter; its
  // values are int-sized, so the promotion clang warns of changes nothing.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(arguments, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  CURLcode code = CURLE_OK;
  // clang's analyzer loses the va_start above (an enum as the last named
  // parameter), and takes the branches, which read different types from the
  // arguments, for the same.
  // NOLINTBEGIN(clang-analyzer-valist.Uninitialized,bugprone-branch-clone)
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    const long value = va_arg(arguments, long);
    {
      const std::lock_guard<std::mutex> lock(g_mutex);
      if (handle != g_handle) g_longOptions.clear();
      g_handle = handle;
      g_longOptions[option] = value;
    }
    code = real(handle, option, value);
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = real(handle, option, va_arg(arguments, void*));  // data and function pointers
  } else {
    code = real(handle, option, va_arg(arguments, curl_off_t));
  }
  // NOLINTEND(clang-analyzer-valist.Uninitialized,bugprone-branch-clone)
  va_end(arguments);
  return code;
}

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
  ASSERT_EQ(query(url.c_str(), ZARNGEO_REPLY_FLAT, &result), 0) << url;

  const std::lock_guard<std::mutex> lock(g_mutex);
  for (const Expected& expected : kBounds) {
    const auto set = g_longOptions.find(expected.option);
    ASSERT_NE(set, g_longOptions.end()) << expected.name << " is not set for " << url;
    EXPECT_EQ(set->second, expected.value) << expected.name << " for " << url;
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, QueryOptions, testing::Values("http", "HTTP"));

}  // namespace
