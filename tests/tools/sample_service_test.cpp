// SPDX-License-Identifier: MIT
// zarngeo-sample-service as a program: the port it is given (and one that is
// taken), the further loopback addresses it serves that port on, and the
// pause of its /flat/slow route, and the position of each address that
// /flat?address= looks up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <set>
#include <string>

#include "loopback_server.h"
#include "sample_replies.h"
#include "tool_runs.h"

namespace zarngeo_test {
namespace {

// The sample service in a child process, stopped with SIGTERM at the end.
class SampleService {
 public:
  SampleService() {
    int out[2] = {-1, -1};
    if (!Pipe(out)) return;
    pid_ = Spawn(ZARNGEO_SAMPLE_SERVICE_PATH, {"--seconds", "120"}, STDIN_FILENO, out[1],
                 STDERR_FILENO);
    close(out[1]);
    // The first line is the base URL.
    const std::string line = pid_ > 0 ? ReadLine(out[0], 5) : "";
    close(out[0]);
    if (!line.empty()) baseUrl_ = line.substr(0, line.size() - 1);
  }
  ~SampleService() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitFor(pid_, Clock::now() + std::chrono::seconds(10));
  }
  [[nodiscard]] const std::string& baseUrl() const { return baseUrl_; }

 private:
  pid_t pid_ = -1;
  std::string baseUrl_;
};

std::string PortOf(const std::string& baseUrl) { return baseUrl.substr(baseUrl.rfind(':') + 1); }

// The service as a program, started once for the suite.
class SampleServicePort : public testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new SampleService; }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(service_->baseUrl().empty()) << "the sample service did not start";
  }
  static std::string Url(const std::string& path) { return service_->baseUrl() + path; }
  static SampleService* service_;
};
SampleService* SampleServicePort::service_ = nullptr;

// A second service on a port already served fails instead of sharing it.
TEST_F(SampleServicePort, ATakenPortIsAnError) {
  const std::string port = PortOf(service_->baseUrl());
  const ProgramRun second =
      RunProgram(ZARNGEO_SAMPLE_SERVICE_PATH, {"--port", port, "--seconds", "5"});
  EXPECT_TRUE(WIFEXITED(second.waitStatus) && WEXITSTATUS(second.waitStatus) != 0)
      << second.waitStatus;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "zarngeo-sample-service: cannot listen on 127.0.0.1:" + port +
                            ": the port is already in use\n");
  // The first one still answers.
  EXPECT_EQ(RunQueryTool(Url("/flat")).exitStatus, 0);
}

// --port takes a free port as it is asked.
TEST(SampleServiceOwnPort, ListensOnTheGivenPort) {
  const std::string url = zarngeo_test::RefusingUrl();  // a port nothing listens on
  const std::string port = PortOf(url.substr(0, url.size() - 1));
  int out[2] = {-1, -1};
  ASSERT_TRUE(Pipe(out));
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = Spawn(ZARNGEO_SAMPLE_SERVICE_PATH, {"--port", port, "--seconds", "20"}, devNull,
                          out[1], devNull);
  close(out[1]);
  close(devNull);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadLine(out[0], 5), "http://127.0.0.1:" + port + "\n");
  close(out[0]);
  EXPECT_EQ(RunQueryTool("http://127.0.0.1:" + port + "/flat").exitStatus, 0);
  kill(pid, SIGTERM);
  const int status = WaitFor(pid, Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --addresses N serves the printed port on 127.0.0.1 to 127.0.0.N (the
// benchmarks spread many threads' connections over them), and no further.
TEST(SampleServiceAddresses, ServesOnePortOnEachAddress) {
  int out[2] = {-1, -1};
  ASSERT_TRUE(Pipe(out));
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = Spawn(ZARNGEO_SAMPLE_SERVICE_PATH, {"--addresses", "3", "--seconds", "20"},
                          devNull, out[1], devNull);
  close(out[1]);
  close(devNull);
  ASSERT_GT(pid, 0);
  const std::string line = ReadLine(out[0], 5);
  close(out[0]);
  ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0U) << line;
  const std::string port = PortOf(line.substr(0, line.size() - 1));
  for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    EXPECT_EQ(RunQueryTool(std::string("http://") + address + ":" + port + "/flat").exitStatus, 0)
        << address;
  }
  EXPECT_NE(RunQueryTool("http://127.0.0.4:" + port + "/flat").exitStatus, 0);
  kill(pid, SIGTERM);
  const int status = WaitFor(pid, Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SampleServiceAddresses, OutsideOneToSixteenIsAUsageError) {
  for (const char* count : {"0", "17", "two"}) {
    const ProgramRun run =
        RunProgram(ZARNGEO_SAMPLE_SERVICE_PATH, {"--addresses", count, "--seconds", "5"});
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 64) << count;
    EXPECT_EQ(run.out, "") << count;
  }
}

struct SlowRouteCase {
  const char* name;
  const char* query;
  int exitStatus;  // 1: the 400 reply is no flat reply
  int atLeastMilliseconds;
};

class SampleServiceSlowRoute : public WithSampleService,
                               public testing::WithParamInterface<SlowRouteCase> {};

// /flat/slow answers the flat reply after the pause asked for, within bounds.
TEST_P(SampleServiceSlowRoute, PausesAsAskedWithinBounds) {
  const SlowRouteCase& c = GetParam();
  const Clock::time_point start = Clock::now();
  const RunResult run = RunQueryTool(Url(std::string("/flat/slow") + c.query));
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
  EXPECT_GE(waited, c.atLeastMilliseconds);
}

INSTANTIATE_TEST_SUITE_P(Delays, SampleServiceSlowRoute,
                         testing::Values(SlowRouteCase{"Default", "", 0, 50},
                                         SlowRouteCase{"Asked", "?ms=300", 0, 300},
                                         SlowRouteCase{"None", "?ms=0", 0, 0},
                                         SlowRouteCase{"PastTheCap", "?ms=10001", 1, 0},
                                         SlowRouteCase{"Negative", "?ms=-1", 1, 0},
                                         SlowRouteCase{"NotANumber", "?ms=fast", 1, 0},
                                         SlowRouteCase{"Empty", "?ms=", 1, 0}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class SampleServiceAddressRoute : public WithSampleService {
 protected:
  // The record the tool's --json line gives for `query`, as "lat lon radius".
  static std::string Position(const std::string& query, int& exitStatus) {
    const RunResult run = RunQueryTool("--json '" + Url("/flat?address=" + query) + "'");
    exitStatus = run.exitStatus;
    rapidjson::Document line;
    line.Parse(run.output.c_str());
    if (line.HasParseError() || !line.IsObject() || !line["record"].IsObject()) return run.output;
    const rapidjson::Value& record = line["record"];
    return std::to_string(record["latitude"].GetDouble()) + " " +
           std::to_string(record["longitude"].GetDouble()) + " " +
           std::to_string(record["radius"].GetInt());
  }
  // What the reply for `address` says, in the same words.
  static std::string Expected(const std::string& address) {
    rapidjson::Document reply;
    reply.Parse(zarngeo_sample::AddressReply(address).c_str());
    return std::to_string(std::stod(reply["lat"].GetString())) + " " +
           std::to_string(std::stod(reply["lon"].GetString())) + " " + reply["radius"].GetString();
  }
};

// Each address gets a place of its own, the same each time it is asked, from
// the address as the service decoded it from the query.
TEST_F(SampleServiceAddressRoute, EachAddressHasItsOwnPlace) {
  struct Case {
    const char* encoded;
    const char* address;
  };
  const Case cases[] = {{"Berlin", "Berlin"},
                        {"K%C3%B6ln", "K\xc3\xb6ln"},
                        {"Koln", "Koln"},
                        {"Main%20Street%205%2C%20Springfield", "Main Street 5, Springfield"},
                        {"a%26b%3Dc", "a&b=c"}};
  std::set<std::string> places;
  for (const Case& c : cases) {
    int status = -1;
    const std::string position = Position(c.encoded, status);
    EXPECT_EQ(status, 0) << c.encoded << ": " << position;
    EXPECT_EQ(position, Expected(c.address)) << c.encoded;
    EXPECT_EQ(Position(c.encoded, status), position) << c.encoded << ", asked again";
    places.insert(position);
  }
  EXPECT_EQ(places.size(), std::size(cases)) << "two addresses share a place";
}

// An empty address is a service error; /flat without one is the flat reply.
TEST_F(SampleServiceAddressRoute, AnEmptyAddressIsAServiceError) {
  EXPECT_EQ(RunQueryTool(Url("/flat?address=")).output, "service error 10001\n");
  EXPECT_EQ(RunQueryTool(Url("/flat?addr=Berlin")).output,
            "position: latitude 39.9042, longitude 116.4074, radius 550 (from \"lat\"/\"lon\")\n");
}

// The reply's figures stay within a position's range and never lose a digit.
TEST(SampleAddressReply, PositionsStayInRange) {
  for (int i = 0; i < 2000; ++i) {
    rapidjson::Document reply;
    reply.Parse(zarngeo_sample::AddressReply("place " + std::to_string(i)).c_str());
    ASSERT_TRUE(reply.IsObject() && reply["lat"].IsString() && reply["lon"].IsString()) << i;
    const double latitude = std::stod(reply["lat"].GetString());
    const double longitude = std::stod(reply["lon"].GetString());
    const int radius = std::stoi(reply["radius"].GetString());
    EXPECT_TRUE(latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180 &&
                radius >= 10 && radius < 1000)
        << zarngeo_sample::AddressReply("place " + std::to_string(i));
  }
  EXPECT_EQ(zarngeo_sample::AddressReply(""), zarngeo_sample::kFlatError);
}

}  // namespace
}  // namespace zarngeo_test
