// SPDX-License-Identifier: MIT
// A query always ends, in real time: a peer that sends half a head and then
// nothing fails after 300 s of silence; a peer whose packets vanish fails once
// TCP keepalive gives up on it; a live server that answers after 200 s of
// silence is still read. Each test takes minutes and runs in a network
// namespace of its own (as root), where the keepalive probe count can be
// lowered and a peer made to vanish with nftables without touching the
// machine. The realtime test stage runs them beside the other stages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "loaded_library.h"
#include "network_namespace.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"

namespace zarngeo_test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kFlatReply(zarngeo_sample::kFlatReply);
const std::string kHalfAHead = "HTTP/1.1 200 OK\r\nContent-Type: appl";

// The keepalive probes a vanished peer gets before its connection is given
// up, in this test's namespace only: 60 s idle, then one probe 60 s long.
constexpr const char* kProbesInTheNamespace = "1";

// Bounds every wait of a server script, so that each ends by itself.
constexpr int kLongestWaitSeconds = 420;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

ino_t NetworkNamespace() {
  struct stat own {};
  return stat("/proc/thread-self/ns/net", &own) == 0 ? own.st_ino : 0;
}

bool WriteFile(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

// From now on the namespace drops every packet, both ways: to each end of a
// connection the other has vanished, without a reset or an error.
bool DropEveryPacket() {
  std::FILE* nft = ::popen(ZARNGEO_NFT " -f -", "w");
  if (nft == nullptr) return false;
  std::fputs(
      "table inet zarngeo_vanished {\n"
      "  chain in { type filter hook input priority 0; policy drop; }\n"
      "  chain out { type filter hook output priority 0; policy drop; }\n"
      "}\n",
      nft);
  return ::pclose(nft) == 0;
}

// Waits, a second at a time, until the client closes or `stop` is set.
void WaitForTheClient(int socket, const std::atomic<bool>& stop) {
  const timeval second{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
  char piece[256];
  for (int i = 0; i < kLongestWaitSeconds && !stop.load(); ++i) {
    const ssize_t got = ::recv(socket, piece, sizeof piece, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
  }
}

class RealTime : public testing::Test {
 protected:
  void SetUp() override {
    const ino_t outer = NetworkNamespace();
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0)
        << "a network namespace of its own needs root (CI runs as root): " << std::strerror(errno);
    ASSERT_NE(NetworkNamespace(), outer);
    ASSERT_TRUE(BringLoopbackUp()) << std::strerror(errno);
    ASSERT_TRUE(WriteFile("/proc/sys/net/ipv4/tcp_keepalive_probes", kProbesInTheNamespace));
  }

  // Queries `url` and records how long the query took.
  std::int32_t TimedQuery(const std::string& url, GeoQueryResult& record) {
    const Clock::time_point start = Clock::now();
    const std::int32_t status = LoadedQuery()(url.c_str(), 0, &record);
    seconds_ = SecondsSince(start);
    RecordProperty("seconds", std::to_string(seconds_));
    std::printf("the query ended after %.1f s\n", seconds_);
    return status;
  }

  double seconds_ = 0;
};

// libcurl itself would wait for ever here: only the bound on silence, a byte
// a second over 300 s, ends the query.
TEST_F(RealTime, SilentPeerFailsAfter300Seconds) {
  std::atomic<bool> done{false};
  RawTcpServer server([&](int socket) {
    ReadRequestHead(socket);
    SendAll(socket, kHalfAHead);
    WaitForTheClient(socket, done);
  });
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(TimedQuery(server.Url("/geo"), record), -1);
  done = true;
  EXPECT_TRUE(IsUntouched(record));
  EXPECT_GE(seconds_, 290.0);
  EXPECT_LE(seconds_, 330.0);
}

// Dropped packets bring no reset and no error: keepalive probes go
// unanswered, and the query ends well before the 300 s bound on silence.
TEST_F(RealTime, VanishedPeerFailsOnceKeepaliveGivesUp) {
  std::atomic<bool> done{false};
  std::atomic<bool> dropping{false};
  RawTcpServer server([&](int socket) {
    ReadRequestHead(socket);
    SendAll(socket, kHalfAHead);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the client has it
    dropping = DropEveryPacket();
    WaitForTheClient(socket, done);
  });
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(TimedQuery(server.Url("/geo"), record), -1);
  done = true;
  ASSERT_TRUE(dropping.load()) << "nft could not drop the namespace's packets";
  EXPECT_TRUE(IsUntouched(record));
  // 60 s idle and one probe 60 s long, from the last byte received.
  EXPECT_GE(seconds_, 110.0);
  EXPECT_LE(seconds_, 200.0);
}

// Silence shorter than the bound never cuts a live server off.
TEST_F(RealTime, AnswerAfter200SecondsOfSilenceIsRead) {
  std::atomic<bool> done{false};
  RawTcpServer server([&](int socket) {
    ReadRequestHead(socket);
    for (int i = 0; i < 200 && !done.load(); ++i)
      std::this_thread::sleep_for(std::chrono::seconds(1));
    SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(kFlatReply.size()) + "\r\n\r\n" + kFlatReply);
  });
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(TimedQuery(server.Url("/geo"), record), 0);
  done = true;
  EXPECT_EQ(record.latitude, 39.9042);
  EXPECT_EQ(record.longitude, 116.4074);
  EXPECT_EQ(record.radius, 550);
  EXPECT_GE(seconds_, 200.0);
}

}  // namespace
}  // namespace zarngeo_test
