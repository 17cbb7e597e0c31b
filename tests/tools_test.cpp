// The command-line host against the sample service, both run as programs the
// way the demo runs them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The sample service in a child process, stopped with SIGTERM at the end.
class SampleService {
 public:
  SampleService() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char seconds[] = "120";
    char flag[] = "--seconds";
    char program[] = ZARNGEO_SAMPLE_SERVICE_PATH;
    char* argv[] = {program, flag, seconds, nullptr};
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first line is the base URL; wait for it at most five seconds.
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&ready, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') {
      baseUrl_ += c;
    }
    close(out[0]);
  }
  ~SampleService() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& baseUrl() const { return baseUrl_; }

 private:
  pid_t pid_ = -1;
  std::string baseUrl_;
};

struct RunResult {
  int exitStatus = -1;
  std::string output;
};

// Runs the tool with its standard output captured; `stderrTo` says where its
// diagnostics go ("&1" to capture them too). `input` lines, if any, are its
// standard input (each in single quotes for the shell).
RunResult RunQueryTool(const std::string& arguments, const std::string& stderrTo = "/dev/null",
                       const std::vector<std::string>& input = {}) {
  RunResult result;
  std::string command;
  if (!input.empty()) {
    command = "printf '%s\\n'";
    for (const std::string& line : input) command += " '" + line + "'";
    command += " | ";
  }
  command += std::string(ZARNGEO_QUERY_TOOL_PATH) + " " + arguments + " 2>" + stderrTo;
  if (input.empty()) command += " </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk{};
  std::size_t n = 0;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    result.output.append(chunk.data(), n);
  const int status = pclose(pipe);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Replaces every "URL" in `text` with `url`.
std::string WithUrl(std::string text, const std::string& url) {
  for (std::size_t at = text.find("URL"); at != std::string::npos; at = text.find("URL", at)) {
    text.replace(at, 3, url);
    at += url.size();
  }
  return text;
}

class WithSampleService : public testing::Test {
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
SampleService* WithSampleService::service_ = nullptr;

struct ToolCase {
  const char* name;
  const char* path;  // appended to the service's base URL
  const char* form;
  int exitStatus;
  const char* readable;
  const char* json;  // "URL" stands for the queried URL
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

class QueryTool : public WithSampleService, public testing::WithParamInterface<ToolCase> {};

TEST_P(QueryTool, PrintsTheOutcomeAndExitsWithIt) {
  const ToolCase& c = GetParam();
  const std::string url = Url(c.path);

  const RunResult readable = RunQueryTool(url + " " + c.form);
  EXPECT_EQ(readable.exitStatus, c.exitStatus);
  EXPECT_EQ(readable.output, std::string(c.readable) + "\n");

  const RunResult json = RunQueryTool("--json " + url + " " + c.form);
  EXPECT_EQ(json.exitStatus, c.exitStatus);
  EXPECT_EQ(json.output, WithUrl(c.json, url) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    SampleReplies, QueryTool,
    testing::Values(
        ToolCase{"Flat", "/flat", "flat", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550}})"},
        ToolCase{"FlatByDefault", "/flat", "", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550}})"},
        ToolCase{"Nested", "/nested", "nested", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "location"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":2,"latitude":39.9042,"longitude":116.4074,"radius":550}})"},
        ToolCase{"NestedByNumber", "/nested/chunked", "1", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "location"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":2,"latitude":39.9042,"longitude":116.4074,"radius":550}})"},
        ToolCase{"ServiceError", "/flat/error", "flat", 2, "service error 10001",
                 R"({"url":"URL","status":10001,"outcome":"service_error","record":{)"
                 R"("code":10001,"coordKind":0,"latitude":0,"longitude":0,"radius":0}})"},
        ToolCase{"Denied", "/nested/denied", "nested", 1, "no usable reply",
                 R"({"url":"URL","status":-1,"outcome":"unusable_reply","record":{)"
                 R"("code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0}})"},
        ToolCase{"WrongForm", "/nested", "flat", 1, "no usable reply",
                 R"({"url":"URL","status":-1,"outcome":"unusable_reply","record":{)"
                 R"("code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0}})"},
        ToolCase{"SplitReply", "/flat/split", "flat", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550}})"},
        ToolCase{"EmptyBody", "/empty", "flat", 1, "no usable reply",
                 R"({"url":"URL","status":-1,"outcome":"unusable_reply","record":{)"
                 R"("code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0}})"},
        ToolCase{"OverTheCap", "/cap/over", "flat", 3, "transfer failed",
                 R"({"url":"URL","status":-1,"outcome":"transfer_failed","record":null})"},
        ToolCase{"SizedFlat", "/flat/sized/65536", "flat", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550}})"},
        ToolCase{"SizedAtTheCap", "/flat/sized/1048576", "flat", 0,
                 R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))",
                 R"({"url":"URL","status":0,"outcome":"position","record":{"code":0,)"
                 R"("coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550}})"},
        ToolCase{"SizedPastTheCap", "/flat/sized/1048577", "flat", 3, "transfer failed",
                 R"({"url":"URL","status":-1,"outcome":"transfer_failed","record":null})"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A failed transfer leaves the record unwritten, which the tool tells apart
// from a reply that could not be used although both return -1.
TEST(QueryToolTransfer, FailedTransferIsItsOwnOutcome) {
  const std::string url = "http://127.0.0.1:1/flat";
  const RunResult readable = RunQueryTool(url);
  EXPECT_EQ(readable.exitStatus, 3);
  EXPECT_EQ(readable.output, "transfer failed\n");
  const RunResult json = RunQueryTool("--json " + url);
  EXPECT_EQ(json.exitStatus, 3);
  EXPECT_EQ(json.output,
            R"({"url":"http://127.0.0.1:1/flat","status":-1,"outcome":"transfer_failed",)"
            R"("record":null})"
            "\n");
}

class QueryToolList : public WithSampleService {};

// With "-", one line out per URL line in, skipping blanks and comments; the
// exit status is the worst line's.
TEST_F(QueryToolList, QueriesEachUrlOfStandardInput) {
  const std::vector<std::string> input = {Url("/flat"),       "",
                                          "# a comment line", "  " + Url("/flat/error") + "\t",
                                          Url("/nested"),     Url("/flat")};
  const RunResult run = RunQueryTool("-", "/dev/null", input);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.output,
            Url("/flat") + "\tposition: latitude 39.9042, longitude 116.4074, radius 550 " +
                "(from \"lat\"/\"lon\")\n" + Url("/flat/error") + "\tservice error 10001\n" +
                Url("/nested") + "\tno usable reply\n" + Url("/flat") +
                "\tposition: latitude 39.9042, longitude 116.4074, radius 550 " +
                "(from \"lat\"/\"lon\")\n");

  const RunResult nested =
      RunQueryTool("--json - nested", "/dev/null", {Url("/nested/chunked"), "http://127.0.0.1:1/"});
  EXPECT_EQ(nested.exitStatus, 3);
  EXPECT_EQ(nested.output,
            R"({"url":")" + Url("/nested/chunked") +
                R"(","status":0,"outcome":"position","record":{"code":0,"coordKind":2,)"
                R"("latitude":39.9042,"longitude":116.4074,"radius":550}})"
                "\n"
                R"({"url":"http://127.0.0.1:1/","status":-1,"outcome":"transfer_failed",)"
                R"("record":null})"
                "\n");
}

TEST(QueryToolInput, EmptyInputIsNoQueryAndSuccess) {
  const RunResult run = RunQueryTool("-", "/dev/null", {"", "# nothing to ask"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
}

// A URL is printed as it came, so --json must escape it to stay one valid object.
TEST(QueryToolInput, JsonEscapesTheUrl) {
  const RunResult run = RunQueryTool("--json -", "/dev/null", {R"(http://127.0.0.1:1/a"b\c)"});
  EXPECT_EQ(run.output,
            R"({"url":"http://127.0.0.1:1/a\"b\\c","status":-1,"outcome":"transfer_failed",)"
            R"("record":null})"
            "\n");
}

TEST(QueryToolArguments, HelpVersionAndUsageErrors) {
  const RunResult help = RunQueryTool("--help");
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.output.find("usage: zarngeo-query [--json] URL"), std::string::npos);
  EXPECT_NE(help.output.find("Exit status"), std::string::npos);

  const RunResult version = RunQueryTool("--version");
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.output, "zarngeo-query " ZARNGEO_VERSION "\n");
  EXPECT_EQ(RunQueryTool("--version >/dev/full").exitStatus, 74);

  for (const char* bad : {"", "--json", "http://127.0.0.1:1/ sideways", "http://127.0.0.1:1/ 1x",
                          "http://127.0.0.1:1/ 1 extra", "--verbose http://127.0.0.1:1/"}) {
    const RunResult run = RunQueryTool(bad, "&1");
    EXPECT_EQ(run.exitStatus, 64) << bad;
    EXPECT_NE(run.output.find("usage:"), std::string::npos) << bad;
  }
}

}  // namespace
