// SPDX-License-Identifier: MIT
// zarngeo-query's lists keep their connections: a server of the test's own
// counts the connections it was asked on (by the client's port), and the
// lines must be what --no-reuse gives, however the server ends its
// connections.
#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "loopback_server.h"
#include "tool_runs.h"

namespace zarngeo_test {
namespace {

// How the server ends a connection: after so many requests on it (saying
// "Connection: close" with the last), and how long it waits idle for the next.
struct ConnectionEnd {
  std::size_t requestsPerConnection = 1000;
  time_t idleSeconds = 5;
};

// Answers /n/N differently for each N and counts the connections it was asked on.
class CountingServer {
 public:
  explicit CountingServer(ConnectionEnd end = {})
      : server_([this, end](httplib::Server& routes) {
          routes.set_keep_alive_max_count(end.requestsPerConnection);
          routes.set_keep_alive_timeout(end.idleSeconds);
          routes.Get(R"(/n/(\d+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                       Note(request);
                       Answer(std::stoi(request.matches[1]), response);
                     });
        }) {}

  [[nodiscard]] std::string Url(int n) const { return server_.Url("/n/" + std::to_string(n)); }
  std::size_t Connections() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return clientPorts_.size();
  }
  [[nodiscard]] int Requests() const { return server_.requestCount(); }

 private:
  // A client port stands for one connection: the tool closes each connection
  // it ends, and a port in TIME_WAIT is not taken again within a test.
  void Note(const httplib::Request& request) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clientPorts_.insert(request.remote_port);
  }
  // Positions, service errors, an unusable reply and an overloaded service,
  // so that a line taken from the wrong answer shows.
  static void Answer(int n, httplib::Response& response) {
    if (n % 13 == 0) {
      response.status = 503;
      response.set_content("busy", "text/plain");
    } else if (n % 7 == 0) {
      response.set_content(R"({"errcode":)" + std::to_string(20000 + n) + "}", "application/json");
    } else if (n % 11 == 0) {
      response.set_content(R"({"errcode":0,"lat":)", "application/json");
    } else {
      response.set_content(R"({"errcode":0,"lat":")" + std::to_string(n % 90) + R"(.25","lon":"-)" +
                               std::to_string(n % 180) + R"(.5","radius":")" + std::to_string(n) +
                               R"("})",
                           "application/json");
    }
  }

  std::mutex mutex_;
  std::set<int> clientPorts_;
  LoopbackServer server_;
};

std::vector<std::string> UrlsOf(const CountingServer& server, int count) {
  std::vector<std::string> urls;
  for (int n = 1; n <= count; ++n) urls.push_back(server.Url(n));
  return urls;
}

ProgramRun RunList(const std::vector<std::string>& args, const std::vector<std::string>& urls) {
  ProgramOptions options;
  options.input = Lines(urls);
  return RunTool(args, options);
}

// 200 URLs on 8 jobs: a connection a job, however often the server lets one
// be used; --no-reuse opens one a URL, as a program calling ZarnGeoQuery does.
struct ConnectionCase {
  const char* name;
  std::vector<std::string> args;
  ConnectionEnd end;
  std::size_t mostConnections;
  std::size_t leastConnections;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

class QueryToolReuse : public testing::TestWithParam<ConnectionCase> {};

TEST_P(QueryToolReuse, ListUsesTheConnectionsItMayKeep) {
  const ConnectionCase& c = GetParam();
  CountingServer server(c.end);
  const ProgramRun run = RunList(c.args, UrlsOf(server, 200));
  // Some of the answers are errors: the worst status of the list is 3 only
  // if a transfer failed, which none may.
  EXPECT_TRUE(ExitedWith(run, 2)) << run.waitStatus << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(server.Requests(), 200);
  EXPECT_LE(server.Connections(), c.mostConnections);
  EXPECT_GE(server.Connections(), c.leastConnections);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, QueryToolReuse,
    testing::Values(ConnectionCase{"KeepsOneConnectionAJob", {"-j", "8", "-"}, {}, 8, 1},
                    // Every 50th request on a connection ends it: at most one more each.
                    ConnectionCase{"OpensAgainWhatTheServerEnds", {"-j", "8", "-"}, {50, 5}, 16, 4},
                    ConnectionCase{
                        "NoReuseOpensOneAUrl", {"--no-reuse", "-j", "8", "-"}, {}, 200, 200},
                    ConnectionCase{"OneJobOneConnection", {"-"}, {}, 1, 1}),
    [](const testing::TestParamInfo<ConnectionCase>& param) { return param.param.name; });

// What the lines say does not depend on the connection they came over: the
// same list, each URL answered differently, gives byte for byte what
// --no-reuse gives, readable and --json, with the same exit status; also
// when the server ends every connection after one answer, saying so or
// silently once idle (libcurl opens a new one, never asking twice).
struct EndCase {
  const char* name;
  ConnectionEnd end;
  int urls = 200;
  std::vector<std::string> jobs = {"-j", "8"};
  int status = 2;  // the worst line's: 2 for the 200, whose answers include service errors
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class QueryToolReuseLines : public testing::TestWithParam<EndCase> {};

TEST_P(QueryToolReuseLines, AreWhatFreshConnectionsGive) {
  const EndCase& end = GetParam();
  CountingServer server(end.end);
  const std::vector<std::string> urls = UrlsOf(server, end.urls);
  for (const char* form : {"", "--json"}) {
    std::vector<std::string> reused = end.jobs;
    reused.emplace_back("-");
    std::vector<std::string> fresh = reused;
    fresh.insert(fresh.begin(), "--no-reuse");
    if (form[0] != '\0') {
      reused.insert(reused.begin(), form);
      fresh.insert(fresh.begin(), form);
    }
    const int before = server.Requests();
    const ProgramRun shared = RunList(reused, urls);
    EXPECT_EQ(server.Requests() - before, end.urls) << "each URL asked once, form '" << form << "'";
    const ProgramRun own = RunList(fresh, urls);
    EXPECT_EQ(shared.waitStatus, own.waitStatus);
    EXPECT_TRUE(ExitedWith(shared, end.status)) << shared.waitStatus << shared.err;
    EXPECT_EQ(shared.out, own.out);
    EXPECT_EQ(shared.err, "");
    if (form[0] == '\0' && end.urls == 200) {
      EXPECT_NE(shared.out.find("/n/199\tposition: latitude 19.25, longitude -19.5, radius 199"),
                std::string::npos)
          << shared.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, QueryToolReuseLines,
    testing::Values(EndCase{"KeptOpen", {}}, EndCase{"ClosedAfterEachAnswer", {1, 5}},
                    // 1.5 s between queries (--rate 40/m): the kept connection is closed
                    // under the job after its idle second. A new one has that second for
                    // its first request, as a real server gives it (with 0, the test
                    // server closed a new connection whose request came 10 ms late).
                    EndCase{"ClosedOnceIdle", {1000, 1}, 3, {"-j", "1", "--rate", "40/m"}, 0}),
    [](const testing::TestParamInfo<EndCase>& param) { return param.param.name; });

// The share's locks under ThreadSanitizer (the tsan preset runs this suite):
// 16 jobs taking connections from one cache and giving them back, every line
// right.
TEST(ConcurrentQueries, ToolListSharesConnectionsAcrossSixteenJobs) {
  CountingServer server;
  const std::vector<std::string> urls = UrlsOf(server, 300);
  const ProgramRun shared = RunList({"-j", "16", "-"}, urls);
  EXPECT_LE(server.Connections(), 16U);
  const ProgramRun own = RunList({"-j", "16", "--no-reuse", "-"}, urls);
  EXPECT_TRUE(ExitedWith(shared, 2)) << shared.waitStatus << shared.err;
  EXPECT_EQ(shared.err, "");
  EXPECT_EQ(shared.out, own.out);
}

}  // namespace
}  // namespace zarngeo_test
