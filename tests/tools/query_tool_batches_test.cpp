// SPDX-License-Identifier: MIT
// zarngeo-query over a list as a location service's quota allows it: --rate
// keeps the starts of every job and retry under N a unit, --retry asks again
// what may still succeed (a dropped connection, 429 and its Retry-After, a
// code the user names) and nothing else, and --resume asks only what an
// earlier run left open, refusing a file that does not fit the list before
// any request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "sample_replies.h"
#include "tool_runs.h"

namespace zarngeo_test {
namespace {

const std::string kFlatReply{zarngeo_sample::kFlatReply};
const std::string kPosition =
    R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))";

// The times each path was asked at, by the server's clock.
class RequestLog {
 public:
  void Note(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    times_[path].push_back(Clock::now());
  }
  // How often `path` was asked so far.
  std::size_t Count(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return times_[path].size();
  }
  std::vector<Clock::time_point> Times(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return times_[path];
  }
  // Every request's time, in order.
  std::vector<Clock::time_point> All() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Clock::time_point> all;
    for (const auto& [path, times] : times_) all.insert(all.end(), times.begin(), times.end());
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Clock::time_point>> times_;
};

// A file of this process's own in the temporary folder: test programs that
// run at once never share one.
std::string TempFile(const std::string& name) {
  return testing::TempDir() + "zarngeo_" + std::to_string(getpid()) + "_" + name;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  return static_cast<bool>(file.flush());
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The --json line's members the tests look at, in one string:
// "outcome|attempts".
std::string OutcomeAndAttempts(const std::string& line) {
  const auto member = [&line](const std::string& name) {
    const std::size_t at = line.find("\"" + name + "\":");
    if (at == std::string::npos) return std::string("?");
    const std::size_t start = at + name.size() + 3;
    const std::size_t end = line.find_first_of(",}", start);
    std::string value = line.substr(start, end - start);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    return value;
  };
  return member("outcome") + "|" + member("attempts");
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end{}; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The flat reply, as a whole HTTP response.
std::string FlatResponse() {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(kFlatReply.size()) + "\r\nConnection: close\r\n\r\n" + kFlatReply;
}

// 60 URLs at 20 a second on 8 jobs: never more than 21 connections in any
// second (the server's clock, as each is accepted: the bare listener's one
// thread waits in accept, so no worker's scheduling skews the times), and
// the list takes the 59 intervals of 50 ms it needs, about 3 s. The
// progress line names the rate.
TEST(QueryToolRate, NoSecondHoldsMoreThanNPlusOneStarts) {
  RequestLog log;
  RawTcpServer server([&](int socket) {
    log.Note("/counted");
    (void)ReadRequestHead(socket);
    SendAll(socket, FlatResponse());
  });
  std::vector<std::string> urls;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    urls.push_back(server.Url("/counted?n=" + std::to_string(i)));
    expected += urls.back() + "\t" + kPosition + "\n";
  }
  const Clock::time_point started = Clock::now();
  ProgramOptions options;
  options.input = Lines(urls);
  const ProgramRun run = RunTool({"--rate", "20/s", "-j", "8", "--progress", "-"}, options);
  const double wall = SecondsBetween(started, Clock::now());
  EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_NE(run.err.find("queries/s (--rate 20/s)"), std::string::npos) << run.err;

  const std::vector<Clock::time_point> starts = log.All();
  ASSERT_EQ(starts.size(), 60U);
  std::size_t most = 0;
  for (std::size_t first = 0; first < starts.size(); ++first) {
    std::size_t in = 0;
    while (first + in < starts.size() &&
           starts[first + in] - starts[first] <= std::chrono::seconds(1)) {
      ++in;
    }
    most = std::max(most, in);
  }
  EXPECT_LE(most, 21U);
  EXPECT_GE(SecondsBetween(starts.front(), starts.back()), 2.5);
  EXPECT_GE(wall, 2.8);
  EXPECT_LT(wall, 25.0);
}

struct WaitCase {
  const char* name;
  std::vector<std::string> args;
  std::size_t urls;         // the last of them is the one left waiting
  int status;               // what the server answers
  const char* waitingLine;  // "outcome|attempts" of the line that was waiting
  const char* cause;        // its "cause"
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class QueryToolWaitInterrupted : public testing::TestWithParam<WaitCase> {};

// Ctrl-C while a query waits for its turn under --rate, or for its retry,
// ends the wait at once: the line is written as interrupted, with the
// attempts it made, and the tool exits 130.
TEST_P(QueryToolWaitInterrupted, CtrlCEndsTheWait) {
  const WaitCase& c = GetParam();
  LoopbackServer server([&](httplib::Server& routes) {
    routes.Get("/answer", [&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(kFlatReply, "application/json");
    });
  });
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  ASSERT_TRUE(Pipe(in) && Pipe(out));
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.emplace_back("-");
  const pid_t pid = Spawn(ZARNGEO_QUERY_TOOL_PATH, args, in[0], out[1], out[1]);
  close(in[0]);
  close(out[1]);
  ASSERT_GT(pid, 0);
  std::vector<std::string> urls;
  for (std::size_t i = 1; i <= c.urls; ++i)
    urls.push_back(server.Url("/answer?" + std::to_string(i)));
  const std::string text = Lines(urls);
  (void)!write(in[1], text.data(), text.size());
  close(in[1]);
  // The first query has been asked, and its answer read well within half a
  // second (a loopback reply of 61 bytes); the last line waits a minute.
  for (int i = 0; i < 1000 && server.requestCount() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Clock::time_point interrupted = Clock::now();
  kill(pid, SIGINT);
  std::string said;
  for (std::string line; !(line = ReadLine(out[0], 10)).empty();) said += line;
  close(out[0]);
  const int status = WaitFor(pid, Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_LT(SecondsBetween(interrupted, Clock::now()), 10.0);
  EXPECT_EQ(server.requestCount(), 1);
  const std::vector<std::string> lines = LinesOf(said);
  ASSERT_EQ(lines.size(), c.urls) << said;
  // The jobs take their turns as they come to the pacer, not in input order:
  // the line left waiting may be either, and it is the only one interrupted.
  const auto waiting = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(R"("outcome":"interrupted")") != std::string::npos;
  });
  ASSERT_NE(waiting, lines.end()) << said;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find(R"("outcome":"interrupted")") != std::string::npos;
                          }),
            1)
      << said;
  EXPECT_EQ(OutcomeAndAttempts(*waiting), c.waitingLine);
  EXPECT_NE(waiting->find(std::string(R"("cause":")") + c.cause + "\""), std::string::npos)
      << *waiting;
}

INSTANTIATE_TEST_SUITE_P(Waits, QueryToolWaitInterrupted,
                         testing::Values(WaitCase{"ForItsTurn",
                                                  {"--rate", "1/m", "-j", "2"},
                                                  2,
                                                  200,
                                                  "interrupted|0",
                                                  "interrupted before it started"},
                                         WaitCase{"ForItsRetry",
                                                  {"--retry", "3", "--retry-delay", "60"},
                                                  1,
                                                  503,
                                                  "interrupted|1",
                                                  "interrupted while waiting to ask again"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// What a server answers the first time a path is asked; the flat position
// every time after.
struct RetriedCase {
  const char* name;
  int status;
  const char* retryAfter;  // "" for none; "DATE" for an HTTP date 2 s ahead
  double leastGap;         // seconds between the two requests, at least
  bool lowerCase = false;  // the header named "retry-after"
};

void PrintTo(const RetriedCase& c, std::ostream* out) { *out << c.name; }

std::string HttpDateIn(int seconds) {
  const std::time_t then = std::time(nullptr) + seconds;
  std::tm parts{};
  gmtime_r(&then, &parts);
  char text[64];
  (void)std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

class QueryToolRetried : public testing::TestWithParam<RetriedCase> {};

// Over the limit or overloaded, whatever the body says: each URL is asked
// again, after the server's Retry-After when it gives one (seconds or a
// date), else after --retry-delay, and its line says 2 attempts.
TEST_P(QueryToolRetried, AskedAgainAfterTheWaitAndAnswered) {
  const RetriedCase& c = GetParam();
  RequestLog log;
  LoopbackServer server([&](httplib::Server& routes) {
    routes.Get(R"(/limited/\d+)",
               [&](const httplib::Request& request, httplib::Response& response) {
                 const bool first = log.Count(request.path) == 0;
                 log.Note(request.path);
                 if (!first) {
                   response.set_content(kFlatReply, "application/json");
                   return;
                 }
                 response.status = c.status;
                 const std::string after = c.retryAfter;
                 if (!after.empty()) {
                   // A header's name in any case: "retry-after" is the same header.
                   response.set_header(c.lowerCase ? "retry-after" : "Retry-After",
                                       after == "DATE" ? HttpDateIn(2) : after);
                 }
                 response.set_content(R"({"error":"over the limit"})", "application/json");
               });
  });
  const std::vector<std::string> paths = {"/limited/1", "/limited/2", "/limited/3"};
  std::vector<std::string> urls;
  for (const std::string& path : paths) urls.push_back(server.Url(path));
  ProgramOptions options;
  options.input = Lines(urls);
  const ProgramRun run =
      RunTool({"--json", "-j", "3", "--retry", "3", "--retry-delay", "0.05", "-"}, options);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus << run.err;
  const std::vector<std::string> lines = LinesOf(run.out);
  ASSERT_EQ(lines.size(), paths.size()) << run.out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(OutcomeAndAttempts(lines[i]), "position|2");
    EXPECT_EQ(lines[i].rfind(R"({"url":")" + urls[i] + "\"", 0), 0U);
    const std::vector<Clock::time_point> times = log.Times(paths[i]);
    ASSERT_EQ(times.size(), 2U);
    EXPECT_GE(SecondsBetween(times[0], times[1]), c.leastGap);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QueryToolRetried,
    testing::Values(RetriedCase{"TooManyRequestsRetryAfterOneSecond", 429, "1", 1.0},
                    RetriedCase{"TooManyRequestsRetryAfterADate", 429, "DATE", 1.0},
                    RetriedCase{"TooManyRequestsRetryAfterInLowerCase", 429, "1", 1.0, true},
                    RetriedCase{"BadGatewayAfterTheRetryDelay", 502, "", 0.04},
                    RetriedCase{"UnavailableAfterTheRetryDelay", 503, "", 0.04},
                    RetriedCase{"GatewayTimeoutAfterTheRetryDelay", 504, "", 0.04}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Every retry waits for its --rate turn as a first attempt does: a URL
// whose gateway answers 502 each time (no slow-down of the service's own
// rate), asked 4 times without a delay of its own at --rate 5/s, takes at
// least the 3 intervals of 200 ms between them (by the server's clock; a
// slower machine only spreads them further).
TEST(QueryToolRetry, EveryRetryWaitsForItsRateTurn) {
  RequestLog log;
  LoopbackServer server([&](httplib::Server& routes) {
    routes.Get("/busy", [&](const httplib::Request& request, httplib::Response& response) {
      log.Note(request.path);
      response.status = 502;
      response.set_content("no upstream", "text/plain");
    });
  });
  ProgramOptions options;
  options.input = Lines({server.Url("/busy")});
  const ProgramRun run =
      RunTool({"--json", "--rate", "5/s", "--retry", "3", "--retry-delay", "0", "-"}, options);
  EXPECT_TRUE(ExitedWith(run, 1)) << run.waitStatus << run.err;
  EXPECT_EQ(OutcomeAndAttempts(LinesOf(run.out).at(0)), "unusable_reply|4");
  const std::vector<Clock::time_point> times = log.Times("/busy");
  ASSERT_EQ(times.size(), 4U);
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(SecondsBetween(times[i - 1], times[i]), 0.15) << i;
  }
  EXPECT_GE(SecondsBetween(times.front(), times.back()), 0.55);
}

// A server's Retry-After is held to 300 s, however long it asks for: what
// --explain says of the wait a retry would take.
TEST(QueryToolRetry, ARetryAfterIsHeldToFiveMinutes) {
  LoopbackServer server([](httplib::Server& routes) {
    routes.Get("/limited", [](const httplib::Request&, httplib::Response& response) {
      response.status = 429;
      response.set_header("Retry-After", "99999");
      response.set_content("slow down", "text/plain");
    });
  });
  const ProgramRun run = RunTool({"--explain", server.Url("/limited")});
  EXPECT_TRUE(ExitedWith(run, 1)) << run.waitStatus << run.err;
  EXPECT_NE(run.out.find("it asks for a wait of 300 s (Retry-After)"), std::string::npos)
      << run.out;
}

// A connection reset before any byte of the reply, then the answer: with
// --retry 3 the URL is asked twice and gives its position.
TEST(QueryToolRetry, ADroppedConnectionIsAskedAgain) {
  std::atomic<int> connections{0};
  RawTcpServer server([&](int socket) {
    (void)ReadRequestHead(socket);
    if (connections++ == 0) {
      ResetOnClose(socket);
      return;
    }
    SendAll(socket, FlatResponse());
  });
  const std::string url = server.Url("/flat");
  ProgramOptions options;
  options.input = Lines({url});
  const ProgramRun run = RunTool({"--json", "--retry", "3", "--retry-delay", "0.05", "-"}, options);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus << run.err;
  EXPECT_EQ(OutcomeAndAttempts(run.out), "position|2") << run.out;
  EXPECT_EQ(connections.load(), 2);

  // A single URL too, and its readable line says how many attempts it took.
  connections = 0;
  const RunResult readable = RunQueryTool("--retry 3 --retry-delay 0.05 " + url);
  EXPECT_EQ(readable.exitStatus, 0);
  EXPECT_EQ(readable.output, kPosition + ", after 2 attempts\n");
  EXPECT_EQ(connections.load(), 2);

  // Without --retry the reset is final, in one request.
  connections = 0;
  const ProgramRun once = RunTool({"--json", "-"}, options);
  EXPECT_TRUE(ExitedWith(once, 3)) << once.waitStatus;
  EXPECT_EQ(OutcomeAndAttempts(once.out), "transfer_failed|1") << once.out;
  EXPECT_EQ(connections.load(), 1);
}

// Without a Retry-After the waits are --retry-delay's, doubled each time and
// never cut below 0.8 of that by the jitter: 503 four times in a row, with
// --retry-delay 0.2, waits at least 0.16, 0.32 and 0.64 s before its retries.
TEST(QueryToolRetry, OwnWaitsDoubleFromTheRetryDelay) {
  RequestLog log;
  LoopbackServer server([&](httplib::Server& routes) {
    routes.Get("/busy", [&](const httplib::Request& request, httplib::Response& response) {
      log.Note(request.path);
      response.status = 502;
      response.set_content("no upstream", "text/plain");
    });
  });
  const RunResult run = RunQueryTool("--json --retry 3 --retry-delay 0.2 " + server.Url("/busy"));
  EXPECT_EQ(run.exitStatus, 1);  // the last attempt's: a 503 page is no usable reply
  EXPECT_EQ(OutcomeAndAttempts(run.output), "unusable_reply|4") << run.output;
  const std::vector<Clock::time_point> times = log.Times("/busy");
  ASSERT_EQ(times.size(), 4U);
  double least = 0.2 * 0.8;
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(SecondsBetween(times[i - 1], times[i]), least) << i;
    least *= 2;
  }
}

// Each retry rule against the sample replies: what a retry can change is
// asked again, up to --retry more times; what it cannot is asked once.
struct RetryRuleCase {
  const char* name;
  const char* path;
  const char* form;
  std::vector<std::string> args;
  std::size_t asked;
  int exitStatus;
};

void PrintTo(const RetryRuleCase& c, std::ostream* out) { *out << c.name; }

class QueryToolRetryRules : public testing::TestWithParam<RetryRuleCase> {};

TEST_P(QueryToolRetryRules, AskedAsOftenAsARetryCanChangeIt) {
  const RetryRuleCase& c = GetParam();
  RequestLog log;
  LoopbackServer server([&](httplib::Server& routes) {
    zarngeo_sample::AddSampleRoutes(routes);
    routes.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response&) {
      log.Note(request.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  });
  std::vector<std::string> args = {"--json", "--retry", "3", "--retry-delay", "0.05"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.emplace_back("-");
  args.emplace_back(c.form);
  ProgramOptions options;
  options.input = Lines({server.Url(c.path)});
  const ProgramRun run = RunTool(args, options);
  EXPECT_TRUE(ExitedWith(run, c.exitStatus)) << run.waitStatus << run.err;
  EXPECT_EQ(log.Count(c.path), c.asked);
  EXPECT_NE(run.out.find(R"(,"attempts":)" + std::to_string(c.asked) + "}"), std::string::npos)
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    SampleReplies, QueryToolRetryRules,
    testing::Values(
        RetryRuleCase{"PositionOnce", "/flat", "flat", {}, 1, 0},
        RetryRuleCase{"FinalServiceErrorOnce", "/flat/error", "flat", {}, 1, 2},
        RetryRuleCase{"UnusableReplyOnce", "/nested", "flat", {}, 1, 1},
        RetryRuleCase{"NotFoundPageOnce", "/missing", "flat", {}, 1, 1},
        RetryRuleCase{
            "ANamedFlatCodeAgain", "/flat/error", "flat", {"--retry-code", "10001"}, 4, 2},
        RetryRuleCase{"ANamedNestedRefusalAgain",
                      "/nested/denied",
                      "nested",
                      {"--retry-code", "7,10003"},
                      4,
                      1},
        RetryRuleCase{"AnotherCodeOnce", "/flat/error", "flat", {"--retry-code", "10003"}, 1, 2}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A service of the resume tests: /ok/N always answers; the bare listener
// resets its first connection and answers every one after.
class ResumeServers {
 public:
  ResumeServers()
      : service_([this](httplib::Server& routes) {
          routes.Get(R"(/ok/\d+)", [this](const httplib::Request& request, httplib::Response& r) {
            log.Note(request.path);
            r.set_content(kFlatReply, "application/json");
          });
        }),
        flaky_([this](int socket) {
          static_cast<void>(ReadRequestHead(socket));
          if (flakyAsked++ == 0) {
            ResetOnClose(socket);
            return;
          }
          SendAll(socket, FlatResponse());
        }) {}
  [[nodiscard]] std::string Ok(int n) const { return service_.Url("/ok/" + std::to_string(n)); }
  [[nodiscard]] std::string Flaky() const { return flaky_.Url("/flaky"); }

  RequestLog log;
  std::atomic<int> flakyAsked{0};

 private:
  LoopbackServer service_;
  RawTcpServer flaky_;
};

// A run in which one URL failed, then the same list resumed from its
// output: only the failed URL (and one the first run never saw) is asked,
// and the output is whole, in input order, each earlier line as it was.
TEST(QueryToolResume, AsksOnlyWhatTheEarlierRunLeftOpen) {
  ResumeServers servers;
  std::vector<std::string> list = {servers.Ok(1), servers.Ok(2), servers.Flaky(), servers.Ok(3),
                                   servers.Ok(4)};
  ProgramOptions first;
  first.input = Lines(list);
  const ProgramRun day1 = RunTool({"--json", "-j", "2", "-"}, first);
  EXPECT_TRUE(ExitedWith(day1, 3)) << day1.waitStatus;
  const std::vector<std::string> earlier = LinesOf(day1.out);
  ASSERT_EQ(earlier.size(), list.size());
  EXPECT_EQ(OutcomeAndAttempts(earlier[2]), "transfer_failed|1");
  EXPECT_EQ(servers.flakyAsked.load(), 1);

  const std::string file = TempFile("resume_day1.jsonl");
  ASSERT_TRUE(WriteFile(file, day1.out));
  list.push_back(servers.Ok(5));  // new to this run
  ProgramOptions second;
  second.input = Lines(list);
  const ProgramRun day2 = RunTool({"--json", "-j", "2", "--resume", file, "-"}, second);
  EXPECT_TRUE(ExitedWith(day2, 0)) << day2.waitStatus << day2.err;
  const std::vector<std::string> lines = LinesOf(day2.out);
  ASSERT_EQ(lines.size(), list.size()) << day2.out;
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}})
    EXPECT_EQ(lines[i], earlier[i]) << i;
  EXPECT_EQ(lines[2].rfind(R"({"url":")" + list[2] + "\"", 0), 0U);
  EXPECT_EQ(OutcomeAndAttempts(lines[2]), "position|1");
  EXPECT_EQ(lines[5].rfind(R"({"url":")" + list[5] + "\"", 0), 0U);
  EXPECT_EQ(OutcomeAndAttempts(lines[5]), "position|1");
  EXPECT_EQ(servers.flakyAsked.load(), 2);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(servers.log.Count("/ok/" + std::to_string(n)), 1U) << n;
  EXPECT_EQ(servers.log.Count("/ok/5"), 1U);
  (void)std::remove(file.c_str());
}

// A nested refusal whose "infocode" --retry-code names is asked again by
// --retry and, from its --json line, by --resume alike; without the code,
// by neither.
TEST(QueryToolResume, ANamedNestedRefusalIsAskedAgainAsRetryWould) {
  std::atomic<int> asked{0};
  LoopbackServer service([&asked](httplib::Server& routes) {
    routes.Get("/denied", [&asked](const httplib::Request&, httplib::Response& r) {
      ++asked;
      r.set_content(R"({"status":"0","info":"DAILY_QUERY_OVER_LIMIT","infocode":"10044"})",
                    "application/json");
    });
  });
  const std::string url = service.Url("/denied");
  ProgramOptions options;
  options.input = Lines({url});
  const ProgramRun retried = RunTool(
      {"--json", "--retry", "1", "--retry-delay", "0", "--retry-code", "10044", "-", "nested"},
      options);
  EXPECT_TRUE(ExitedWith(retried, 1)) << retried.waitStatus;
  EXPECT_EQ(OutcomeAndAttempts(LinesOf(retried.out).at(0)), "unusable_reply|2");
  EXPECT_EQ(asked.exchange(0), 2);

  const std::string file = TempFile("resume_refusal.jsonl");
  ASSERT_TRUE(WriteFile(file, retried.out));
  const ProgramRun kept = RunTool({"--json", "--resume", file, "-", "nested"}, options);
  EXPECT_TRUE(ExitedWith(kept, 1)) << kept.waitStatus << kept.err;
  EXPECT_EQ(kept.out, retried.out);
  EXPECT_EQ(asked.exchange(0), 0);
  const ProgramRun resumed =
      RunTool({"--json", "--retry-code", "10044", "--resume", file, "-", "nested"}, options);
  EXPECT_TRUE(ExitedWith(resumed, 1)) << resumed.waitStatus << resumed.err;
  EXPECT_EQ(OutcomeAndAttempts(LinesOf(resumed.out).at(0)), "unusable_reply|1");
  EXPECT_EQ(asked.load(), 1);
  (void)std::remove(file.c_str());
}

struct BadResumeCase {
  const char* name;
  std::vector<std::string> lines;  // of the file; URL stands for the list's URL
  const char* said;                // part of the message
};

void PrintTo(const BadResumeCase& c, std::ostream* out) { *out << c.name; }

class QueryToolBadResume : public testing::TestWithParam<BadResumeCase> {};

// A resume file that is not an earlier run over this list is refused with
// status 64 and a message naming the file, before any request is made.
TEST_P(QueryToolBadResume, RefusedBeforeAnyRequest) {
  const BadResumeCase& c = GetParam();
  ResumeServers servers;
  const std::string url = servers.Ok(1);
  std::string text;
  for (const std::string& line : c.lines) text += WithUrl(line, url) + "\n";
  const std::string file = TempFile(std::string("resume_") + c.name + ".jsonl");
  ASSERT_TRUE(WriteFile(file, text));
  ProgramOptions options;
  options.input = Lines({url, servers.Flaky()});
  const ProgramRun run = RunTool({"--json", "--resume", file, "-"}, options);
  EXPECT_TRUE(ExitedWith(run, 64)) << run.waitStatus;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("zarngeo-query: the resume file " + file, 0), 0U) << run.err;
  EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  EXPECT_EQ(servers.log.Count("/ok/1"), 0U);
  EXPECT_EQ(servers.flakyAsked.load(), 0);
  (void)std::remove(file.c_str());
}

const char kPositionLine[] =
    R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,"coordKind":0,)"
    R"("latitude":39.9042,"longitude":116.4074,"radius":550},"transfer":{"curlCode":0,)"
    R"("curlMessage":null,"httpStatus":200,"proxy":null,"cause":null},"attempts":1})";

// A URL that stands in the list twice gets the earlier run's lines for it
// back in their order, the first line for its first place.
TEST(QueryToolResume, AUrlListedTwiceGetsItsLinesInOrder) {
  ResumeServers servers;
  const std::string url = servers.Ok(1);
  const std::string once = WithUrl(kPositionLine, url);
  std::string twice = once;
  twice.replace(twice.find(R"("attempts":1)"), 12, R"("attempts":2)");
  const std::string file = TempFile("resume_twice.jsonl");
  ASSERT_TRUE(WriteFile(file, once + "\n" + twice + "\n"));
  ProgramOptions options;
  options.input = Lines({url, url});
  for (const char* jobs : {"1", "2"}) {
    const ProgramRun run = RunTool({"--json", "-j", jobs, "--resume", file, "-"}, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus << run.err;
    EXPECT_EQ(run.out, once + "\n" + twice + "\n") << jobs;
  }
  EXPECT_EQ(servers.log.Count("/ok/1"), 0U);
  (void)std::remove(file.c_str());
}

// An earlier run stopped while it wrote its last line: that line, cut short
// and without its line feed, counts as missing (its URL is asked again, with
// a note), while a whole last line that only lacks its line feed is read as
// it is. A broken line that ends in a line feed is still refused (above).
TEST(QueryToolResume, ALastLineCutShortIsAskedAgain) {
  ResumeServers servers;
  const std::vector<std::string> list = {servers.Ok(1), servers.Ok(2)};
  const std::string first = WithUrl(kPositionLine, list[0]);
  const std::string second = WithUrl(kPositionLine, list[1]);
  ProgramOptions options;
  options.input = Lines(list);
  const std::string file = TempFile("resume_cut.jsonl");

  ASSERT_TRUE(WriteFile(file, first + "\n" + second.substr(0, 40)));
  const ProgramRun cut = RunTool({"--json", "--resume", file, "-"}, options);
  EXPECT_TRUE(ExitedWith(cut, 0)) << cut.waitStatus << cut.err;
  const std::vector<std::string> lines = LinesOf(cut.out);
  ASSERT_EQ(lines.size(), 2U) << cut.out;
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(OutcomeAndAttempts(lines[1]), "position|1");
  EXPECT_EQ(servers.log.Count("/ok/1"), 0U);
  EXPECT_EQ(servers.log.Count("/ok/2"), 1U);
  EXPECT_EQ(cut.err, "zarngeo-query: the resume file " + file +
                         ", line 2, its last, is cut short: its URL is asked again\n");

  ASSERT_TRUE(WriteFile(file, first + "\n" + second));
  const ProgramRun whole = RunTool({"--json", "--resume", file, "-"}, options);
  EXPECT_TRUE(ExitedWith(whole, 0)) << whole.waitStatus << whole.err;
  EXPECT_EQ(whole.out, first + "\n" + second + "\n");
  EXPECT_EQ(whole.err, "");
  EXPECT_EQ(servers.log.Count("/ok/2"), 1U) << "a whole line asked again";
  (void)std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Files, QueryToolBadResume,
    testing::Values(
        BadResumeCase{"NotJson", {kPositionLine, R"({"url":"URL","outcome":)"}, "line 2"},
        BadResumeCase{"NoOutcome", {R"({"url":"URL"})"}, "no \"outcome\""},
        BadResumeCase{"AnotherTool", {R"(["URL","position"])"}, "not a JSON object"},
        BadResumeCase{"AUrlNotInTheList",
                      {kPositionLine, R"({"url":"http://127.0.0.1:1/else","outcome":"position"})"},
                      "http://127.0.0.1:1/else"},
        BadResumeCase{"MoreLinesOfAUrlThanTheList",
                      {kPositionLine, kPositionLine},
                      "beyond what the list holds"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace zarngeo_test
