// SPDX-License-Identifier: MIT
// Servers that misbehave on the wire, replies far past the cap, and many
// queries in a row: a failed transfer, or a reply cut off before its head
// ended, gives -1 and leaves the caller's record alone; a reply whose body
// simply runs to the close is read; an over-long reply is cut off early, and
// nothing piles up.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "address_sanitizer.h"
#include "loaded_library.h"
#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"

namespace zarngeo_test {
namespace {

const std::string kFlatReply{zarngeo_sample::kFlatReply};

struct WireFault {
  const char* name;
  std::function<void(int socket)> script;
};

void PrintTo(const WireFault& fault, std::ostream* out) { *out << fault.name; }

std::string ChunkSizeLine(std::size_t size) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line;
}

// Reads the request, sends `bytes` and closes in order.
std::function<void(int)> ClosesAfter(std::string bytes) {
  return [bytes = std::move(bytes)](int socket) {
    ReadRequestHead(socket);
    SendAll(socket, bytes);
  };
}

std::vector<WireFault> WireFaults() {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kFlatReply.size()) + "\r\n\r\n";
  return {
      {"ResetBeforeReadingTheRequest", [](int socket) { ResetOnClose(socket); }},
      {"ResetBeforeTheHeaders",
       [](int socket) {
         ReadRequestHead(socket);
         ResetOnClose(socket);
       }},
      {"CloseBeforeTheHeaders", [](int socket) { ReadRequestHead(socket); }},
      {"ResetInsideTheHeaders",
       [head](int socket) {
         ReadRequestHead(socket);
         SendAll(socket, head.substr(0, 30));
         ResetOnClose(socket);
       }},
      {"ResetMidBody",
       [head](int socket) {
         ReadRequestHead(socket);
         SendAll(socket, head + kFlatReply.substr(0, 20));
         ResetOnClose(socket);
       }},
      {"NotHttpAtAll",
       [](int socket) {
         ReadRequestHead(socket);
         SendAll(socket, "SSH-2.0-OpenSSH_9.2\r\n");
       }},
      // Closed inside the head: libcurl itself calls some of these a success.
      {"CloseRightAfterTheStatusLine", ClosesAfter("HTTP/1.1 200 OK\r\n")},
      {"CloseInsideAHeaderLine", ClosesAfter("HTTP/1.1 200 OK\r\nContent-Ty")},
      {"CloseAfterContentLengthZero", ClosesAfter("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n")},
      {"CloseAfterAHeaderWithBareLineFeed",
       ClosesAfter("HTTP/1.0 200 OK\nContent-Type: application/json\n")},
      {"CloseInsideA100ContinueHead", ClosesAfter("HTTP/1.1 100 Continue\r\n")},
      {"CloseAfterA100ContinueHead", ClosesAfter("HTTP/1.1 100 Continue\r\n\r\n")},
      {"CloseInsideTheHeadAfter100Continue",
       ClosesAfter("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/json\r\n")},
      // libcurl reads the first head as a 100 Continue, the head watcher as
      // a final head that ended: only the reset at the next status line keeps
      // the cut-off head that follows from passing for a whole reply.
      {"CloseInsideTheHeadAfterA100WithTwoSpaces",
       ClosesAfter("HTTP/1.1  100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/json\r\n")},
      {"BrokenChunkedCoding",
       [](int socket) {
         ReadRequestHead(socket);
         SendAll(socket,
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "zz\r\n" +
                     kFlatReply + "\r\n0\r\n\r\n");
       }},
  };
}

class BrokenTransfer : public testing::TestWithParam<WireFault> {};

TEST_P(BrokenTransfer, FailsAndLeavesTheRecordAlone) {
  RawTcpServer server(GetParam().script);
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(LoadedQuery()(server.Url("/geo").c_str(), 0, &record), -1);
  EXPECT_TRUE(IsUntouched(record));
  EXPECT_EQ(LoadedQuery()(server.Url("/geo").c_str(), 1, nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(WireFaults, BrokenTransfer, testing::ValuesIn(WireFaults()),
                         [](const auto& faultInfo) { return std::string(faultInfo.param.name); });

// Replies that end when the server closes, but only after a complete head:
// complete replies, read as usual.
std::vector<WireFault> CloseDelimitedReplies() {
  return {
      {"BodyUntilClose",
       ClosesAfter("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + kFlatReply)},
      {"BodyUntilCloseAfter100Continue",
       ClosesAfter("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" + kFlatReply)},
      {"BareLineFeedsHttp10", ClosesAfter("HTTP/1.0 200 OK\nServer: old\n\n" + kFlatReply)},
      {"ChunkedWithTrailers",
       ClosesAfter("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Done\r\n\r\n" +
                   ChunkSizeLine(kFlatReply.size()) + kFlatReply + "\r\n0\r\nX-Done: 1\r\n\r\n")},
  };
}

class CompleteReplyOnTheWire : public testing::TestWithParam<WireFault> {};

TEST_P(CompleteReplyOnTheWire, IsRead) {
  RawTcpServer server(GetParam().script);
  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(LoadedQuery()(server.Url("/geo").c_str(), 0, &record), 0);
  EXPECT_EQ(record.latitude, zarngeo_sample::kLatitude);
  EXPECT_EQ(record.longitude, zarngeo_sample::kLongitude);
  EXPECT_EQ(record.radius, 550);
  EXPECT_TRUE(KeepsUnwrittenBytes(record));
}

INSTANTIATE_TEST_SUITE_P(CloseDelimited, CompleteReplyOnTheWire,
                         testing::ValuesIn(CloseDelimitedReplies()),
                         [](const auto& replyInfo) { return std::string(replyInfo.param.name); });

// A server that would send 256 MiB: the transfer must stop soon after the
// 1 MiB cap, not once everything has crossed the wire.
TEST(OverlongReply, TransferStopsSoonAfterTheCap) {
  constexpr std::size_t kAnnounced = std::size_t{256} << 20;
  static const std::string piece(std::size_t{64} << 10, '[');
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> finished{false};
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/huge", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          kAnnounced, "application/json",
          [&](std::size_t, std::size_t length, httplib::DataSink& sink) {
            const std::size_t size = std::min(length, piece.size());
            if (!sink.write(piece.data(), size)) return false;
            sent += size;
            return true;
          },
          [&](bool) { finished = true; });
    });
  });

  GeoQueryResult record = FilledRecord();
  EXPECT_EQ(LoadedQuery()(server.Url("/huge").c_str(), 0, &record), -1);
  EXPECT_TRUE(IsUntouched(record));
  for (int i = 0; i < 1000 && !finished.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(finished.load()) << "the server was still sending 10 s after the query returned";
  RecordProperty("bytes_sent", std::to_string(sent.load()));
  // What loopback's socket buffers hold beyond the cap is a few MiB at most.
  EXPECT_LT(sent.load(), kAnnounced / 16) << "sent " << sent.load() << " bytes";
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

// Bytes allocated and not yet freed, as the process's allocator counts them.
// glibc counts the main arena, which is where this thread's queries allocate.
long long HeapBytesInUse() {
#ifdef ZARNGEO_TEST_ASAN
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

// The flat reply served from a child process of its own, until this side
// closes its end of a pipe. A server's threads in the querying process would
// count in its heap: glibc gives a process at most 8 arenas a core, and
// beyond that threads share arenas, the main one first, so on 2 cores the
// server's 40 threads allocate beside the queries, and what they hold at the
// moment of counting changes from run to run.
class ServerProcess {
 public:
  ServerProcess() {
    int toParent[2];
    int fromParent[2];
    if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0) return;
    // Forked before any thread of the server exists; the child starts its own.
    child_ = ::fork();
    if (child_ == 0) {
      ::close(toParent[0]);
      ::close(fromParent[1]);
      int status = 1;
      {
        LoopbackServer server([](httplib::Server& s) {
          ServeReply(s, "/flat", {200, kFlatReply});
        });
        const int port = server.port();
        char ignored = 0;
        if (::write(toParent[1], &port, sizeof port) == sizeof port &&
            ::read(fromParent[0], &ignored, 1) == 0) {
          status = 0;
        }
      }
      ::_exit(status);
    }
    ::close(toParent[1]);
    ::close(fromParent[0]);
    stop_ = fromParent[1];
    if (child_ > 0 && ::read(toParent[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
    ::close(toParent[0]);
  }
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  [[nodiscard]] std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  [[nodiscard]] bool serving() const { return port_ > 0; }
  // Ends the server; true when it served and stopped cleanly.
  bool Stop() {
    if (child_ <= 0) return false;
    ::close(stop_);
    int status = 0;
    const bool ended = ::waitpid(child_, &status, 0) == child_;
    child_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t child_ = -1;
  int stop_ = -1;
  int port_ = -1;
};

TEST(RepeatedQueries, TenThousandInARowLeaveNoDescriptorsOrHeapBehind) {
  ServerProcess server;
  ASSERT_TRUE(server.serving());
  const std::string url = server.Url("/flat");
  const auto failures = [&](int queries) {
    int failed = 0;
    for (int i = 0; i < queries; ++i) {
      GeoQueryResult record = FilledRecord();
      if (LoadedQuery()(url.c_str(), 0, &record) != 0 ||
          record.latitude != zarngeo_sample::kLatitude)
        ++failed;
    }
    return failed;
  };

  ASSERT_EQ(failures(200), 0);  // libcurl's and the allocator's one-time set-up
  const std::size_t descriptorsBefore = OpenDescriptors();
  const long long heapBefore = HeapBytesInUse();

  ASSERT_EQ(failures(10000), 0);
  const long long heapGrowth = HeapBytesInUse() - heapBefore;
  const std::size_t descriptorsAfter = OpenDescriptors();
  EXPECT_TRUE(server.Stop());
  RecordProperty("heap_growth_bytes", std::to_string(heapGrowth));
  // Each query closes its connection before it returns.
  EXPECT_LE(descriptorsAfter, descriptorsBefore);
  // One byte kept per query would already show as 10,000.
  EXPECT_LT(heapGrowth, 8192) << "the heap grew by " << heapGrowth << " bytes";
}

}  // namespace
}  // namespace zarngeo_test
