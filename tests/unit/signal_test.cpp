// SPDX-License-Identifier: MIT
// Queries leave the process's signal handling alone: SIGPIPE keeps the
// disposition the host gave it, however many threads query at once, and a
// server that resets the connection while the request is still being sent
// raises no SIGPIPE in the host. Each case runs in a child process of its
// own, so a signal that kills it or a disposition it changes stays there.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loaded_library.h"
#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"

namespace zarngeo_test {
namespace {

const std::string kFlatReply{zarngeo_sample::kFlatReply};

volatile sig_atomic_t g_sigpipes = 0;
void CountSigpipe(int /*signal*/) { g_sigpipes = g_sigpipes + 1; }

enum class HostSigpipe { kDefault, kOwnHandler };

std::string Name(HostSigpipe host) {
  switch (host) {
    case HostSigpipe::kDefault:
      return "HostDefault";
    case HostSigpipe::kOwnHandler:
      return "HostHandler";
  }
  return "";
}

struct sigaction Install(HostSigpipe host) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);  // a mask and flags of the host's own, kept as they are
  action.sa_flags = SA_RESTART;
  action.sa_handler = host == HostSigpipe::kDefault ? SIG_DFL : &CountSigpipe;
  sigaction(SIGPIPE, &action, nullptr);
  struct sigaction installed {};  // as the kernel reports it back (flags it adds included)
  sigaction(SIGPIPE, nullptr, &installed);
  return installed;
}

bool IsStill(const struct sigaction& installed) {
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  return now.sa_handler == installed.sa_handler && now.sa_flags == installed.sa_flags &&
         sigismember(&now.sa_mask, SIGUSR1) == 1 && sigismember(&now.sa_mask, SIGINT) == 0;
}

// Exit codes of the child: 0 all well, 1 a query failed, 10 + round the
// disposition was changed after that round, 3 a SIGPIPE reached the handler.
[[noreturn]] void QueryFromManyThreads(HostSigpipe host) {
  LoopbackServer server([](httplib::Server& s) { ServeReply(s, "/flat", {200, kFlatReply}); });
  // After the server has started: cpp-httplib ignores SIGPIPE as it starts.
  const struct sigaction installed = Install(host);
  const std::string url = server.Url("/flat");
  constexpr int kRounds = 4;
  constexpr int kThreads = 16;
  constexpr int kQueriesPerThread = 15;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int q = 0; q < kQueriesPerThread; ++q) {
          if (LoadedQuery()(url.c_str(), 0, nullptr) != 0) ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (failures > 0) std::_Exit(1);
    if (!IsStill(installed)) std::_Exit(10 + round);
  }
  std::_Exit(g_sigpipes == 0 ? 0 : 3);
}

// Just under libcurl's 1 MiB limit for a request head, and far more than a
// small receive buffer takes in: the client is still sending when the reset
// comes.
constexpr std::size_t kLongPath = std::size_t{900} * 1024;
constexpr int kSmallReceiveBuffer = 4096;

// Reads a little of the request, then resets: the client is still writing
// the rest of a very long URL when the reset arrives.
void ResetMidRequest(int socket) {
  char piece[1024];
  (void)::recv(socket, piece, sizeof piece, 0);
  ResetOnClose(socket);
}

[[noreturn]] void QueryAServerThatResetsMidRequest(HostSigpipe host) {
  const struct sigaction installed = Install(host);
  RawTcpServer server(&ResetMidRequest, kSmallReceiveBuffer);
  const std::string url = server.Url("/" + std::string(kLongPath, 'a'));
  for (int attempt = 0; attempt < 5; ++attempt) {
    GeoQueryResult record = FilledRecord();
    if (LoadedQuery()(url.c_str(), 0, &record) != -1 || !IsUntouched(record)) std::_Exit(1);
  }
  if (!IsStill(installed)) std::_Exit(10);
  std::_Exit(g_sigpipes == 0 ? 0 : 3);
}

class HostSignals : public testing::TestWithParam<HostSigpipe> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(HostSignals, SixteenThreadsQueryingKeepTheHostsSigpipeDisposition) {
  EXPECT_EXIT(QueryFromManyThreads(GetParam()), testing::ExitedWithCode(0), "");
}

TEST_P(HostSignals, ResetWhileTheRequestIsSentRaisesNoSigpipe) {
  EXPECT_EXIT(QueryAServerThatResetsMidRequest(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Sigpipe, HostSignals,
                         testing::Values(HostSigpipe::kDefault, HostSigpipe::kOwnHandler),
                         [](const auto& hostInfo) { return Name(hostInfo.param); });

}  // namespace
}  // namespace zarngeo_test
