// SPDX-License-Identifier: MIT
// The threads a query starts: libcurl resolves a host name on a thread of its
// own, one for each query, ended before the query returns; an IP address or
// localhost needs none. The host name comes from a private /etc/hosts,
// bind-mounted in a mount namespace of the test's own, and is queried in a
// network namespace of its own (both need root, as CI has). This program
// defines and exports pthread_create, so every thread libcurl starts is
// counted here first.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loaded_library.h"
#include "network_namespace.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"

namespace {

std::atomic<int> g_threadsStarted{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
    void* argument) noexcept {
  ++g_threadsStarted;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real ? real(thread, attributes, start, argument) : EAGAIN;
}

namespace zarngeo_test {
namespace {

constexpr const char* kHostName = "geo-service.zarngeo.test";
const std::string kFlatReply(zarngeo_sample::kFlatReply);

std::size_t ThreadsNow() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
    ::closedir(folder);
  }
  return count;
}

class ResolverThreads : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::unshare(CLONE_NEWNS | CLONE_NEWNET), 0)
        << "mount and network namespaces of its own need root (CI runs as root): "
        << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    ASSERT_TRUE(BringLoopbackUp()) << std::strerror(errno);
    char hosts[] = "/tmp/zarngeo-hosts.XXXXXX";
    const int file = ::mkstemp(hosts);
    ASSERT_GE(file, 0);
    const std::string line = std::string("127.0.0.1 ") + kHostName + "\n";
    ASSERT_EQ(::write(file, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(file);
    const int mounted = ::mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr);
    const int error = errno;
    ::unlink(hosts);  // the mount keeps the file while the namespace lives
    ASSERT_EQ(mounted, 0) << std::strerror(error);
  }
};

// Queries `host` `queries` times; the threads started meanwhile, per query.
double ThreadsPerQuery(RawTcpServer& server, const std::string& host, int queries) {
  std::string url = server.Url("/geo");
  url.replace(url.find("127.0.0.1"), 9, host);
  const int before = g_threadsStarted.load();
  for (int i = 0; i < queries; ++i) {
    const std::size_t running = ThreadsNow();
    GeoQueryResult record = FilledRecord();
    EXPECT_EQ(LoadedQuery()(url.c_str(), 0, &record), 0) << url;
    EXPECT_EQ(record.latitude, 39.9042);
    // Ended, not merely detached: the thread is gone when the query returns.
    EXPECT_EQ(ThreadsNow(), running) << "a thread outlived the query of " << url;
  }
  return static_cast<double>(g_threadsStarted.load() - before) / queries;
}

TEST_F(ResolverThreads, OneForEachQueryOfAHostNameNoneForAnAddress) {
  RawTcpServer server([](int socket) {
    ReadRequestHead(socket);
    SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFlatReply.size()) +
                        "\r\n\r\n" + kFlatReply);
  });
  LoadedQuery();  // loading itself may start threads of its own
  constexpr int kQueries = 20;
  EXPECT_EQ(ThreadsPerQuery(server, "127.0.0.1", kQueries), 0.0);
  EXPECT_EQ(ThreadsPerQuery(server, kHostName, kQueries), 1.0);
  // libcurl answers "localhost" itself, without asking the system.
  EXPECT_EQ(ThreadsPerQuery(server, "localhost", kQueries), 0.0);
}

}  // namespace
}  // namespace zarngeo_test
