// SPDX-License-Identifier: MIT
// Loading and unloading the library sets libcurl up and tears it down exactly
// once. This program defines curl_global_init and curl_global_cleanup itself
// and exports them, so the library's calls land here first and are counted
// before they go on to libcurl.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "zarngeo.h"

namespace {

std::atomic<int> g_initCalls{0};
std::atomic<int> g_cleanupCalls{0};
std::atomic<long> g_initFlags{-1};

}  // namespace

extern "C" __attribute__((visibility("default"))) CURLcode curl_global_init(long flags) {
  ++g_initCalls;
  g_initFlags = flags;
  using Init = CURLcode (*)(long);
  static const auto real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_global_init"));
  return real ? real(flags) : CURLE_FAILED_INIT;
}

extern "C" __attribute__((visibility("default"))) void curl_global_cleanup(void) {
  ++g_cleanupCalls;
  using Cleanup = void (*)();
  static const auto real = reinterpret_cast<Cleanup>(dlsym(RTLD_NEXT, "curl_global_cleanup"));
  if (real) real();
}

namespace {

using QueryFunction = std::int32_t (*)(const char*, std::int32_t, GeoQueryResult*);

TEST(LibraryLifetime, LoadQueryUnloadInitialisesAndCleansUpOnce) {
  ASSERT_NE(curl_version(), nullptr);  // libcurl is this program's own dependency too
  zarngeo_test::LoopbackServer server([](httplib::Server& s) {
    zarngeo_test::ServeReply(s, "/flat", {200, R"({"errcode":0,"lat":"1","lon":"2"})"});
  });
  ASSERT_EQ(g_initCalls, 0);

  void* library = dlopen(ZARNGEO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(g_initCalls, 1);
  EXPECT_EQ(g_initFlags, CURL_GLOBAL_ALL);
  EXPECT_EQ(g_cleanupCalls, 0);

  const auto query = reinterpret_cast<QueryFunction>(dlsym(library, "ZarnGeoQuery"));
  ASSERT_NE(query, nullptr);
  const std::string url = server.Url("/flat");
  EXPECT_EQ(query(url.c_str(), 0, nullptr), 0);
  // Threads that start, query and end cause no set-up or tear-down.
  std::vector<std::thread> threads;
  std::atomic<int> successes{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (query(url.c_str(), 0, nullptr) == 0) ++successes;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(successes, 4);
  EXPECT_EQ(g_initCalls, 1);
  EXPECT_EQ(g_cleanupCalls, 0);

  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(dlopen(ZARNGEO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the library must really be unloaded";
  EXPECT_EQ(g_initCalls, 1);
  EXPECT_EQ(g_cleanupCalls, 1);
}

}  // namespace
