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
// diagnostics go ("&1" to capture them too).
RunResult RunQueryTool(const std::string& arguments, const std::string& stderrTo = "/dev/null") {
  RunResult result;
  const std::string command =
      std::string(ZARNGEO_QUERY_TOOL_PATH) + " " + arguments + " 2>" + stderrTo;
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

struct ToolCase {
  const char* name;
  const char* path;  // appended to the service's base URL
  const char* form;
  int exitStatus;
  const char* line;
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

class QueryTool : public testing::TestWithParam<ToolCase> {
 protected:
  static void SetUpTestSuite() { service_ = new SampleService; }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static SampleService* service_;
};
SampleService* QueryTool::service_ = nullptr;

TEST_P(QueryTool, PrintsTheRecordAndExitsWithTheOutcome) {
  ASSERT_FALSE(service_->baseUrl().empty()) << "the sample service did not start";
  const ToolCase& c = GetParam();
  const RunResult run = RunQueryTool(service_->baseUrl() + c.path + " " + c.form);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.output, std::string(c.line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    SampleReplies, QueryTool,
    testing::Values(
        ToolCase{
            "Flat", "/flat", "flat", 0,
            R"({"code":0,"coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550})"},
        ToolCase{
            "FlatByDefault", "/flat", "", 0,
            R"({"code":0,"coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550})"},
        ToolCase{
            "Nested", "/nested", "nested", 0,
            R"({"code":0,"coordKind":2,"latitude":39.9042,"longitude":116.4074,"radius":550})"},
        ToolCase{
            "NestedByNumber", "/nested/chunked", "1", 0,
            R"({"code":0,"coordKind":2,"latitude":39.9042,"longitude":116.4074,"radius":550})"},
        ToolCase{"ServiceError", "/flat/error", "flat", 2,
                 R"({"code":10001,"coordKind":0,"latitude":0,"longitude":0,"radius":0})"},
        ToolCase{"Denied", "/nested/denied", "nested", 1,
                 R"({"code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0})"},
        ToolCase{"WrongForm", "/nested", "flat", 1,
                 R"({"code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0})"},
        ToolCase{
            "SizedFlat", "/flat/sized/65536", "flat", 0,
            R"({"code":0,"coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550})"},
        ToolCase{
            "SizedAtTheCap", "/flat/sized/1048576", "flat", 0,
            R"({"code":0,"coordKind":0,"latitude":39.9042,"longitude":116.4074,"radius":550})"},
        ToolCase{"SizedPastTheCap", "/flat/sized/1048577", "flat", 1,
                 R"({"code":-1,"coordKind":0,"latitude":0,"longitude":0,"radius":0})"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(QueryToolArguments, HelpAndUsageErrors) {
  const RunResult help = RunQueryTool("--help");
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.output.find("usage: zarngeo-query URL"), std::string::npos);
  EXPECT_NE(help.output.find("Exit status"), std::string::npos);
  for (const char* bad : {"", "http://127.0.0.1:1/ sideways", "http://127.0.0.1:1/ 1x",
                          "http://127.0.0.1:1/ 1 extra"}) {
    const RunResult run = RunQueryTool(bad, "&1");
    EXPECT_EQ(run.exitStatus, 64) << bad;
    EXPECT_NE(run.output.find("usage:"), std::string::npos) << bad;
  }
}

TEST(QueryToolArguments, FailedTransferPrintsUnusableRecord) {
  const RunResult run = RunQueryTool("http://127.0.0.1:1/flat");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output,
            "{\"code\":-1,\"coordKind\":0,\"latitude\":0,\"longitude\":0,\"radius\":0}\n");
}

}  // namespace
