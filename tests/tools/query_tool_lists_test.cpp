// SPDX-License-Identifier: MIT
// zarngeo-query over a list of URLs on standard input: one line out per URL
// in and in order, however many queries run at once (-j), within its window
// of lines read ahead; unreadable input; and a reader that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_server.h"
#include "sample_replies.h"
#include "tool_runs.h"

namespace zarngeo_test {
namespace {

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
  const std::size_t firstEnd = nested.output.find('\n') + 1;
  EXPECT_EQ(nested.output.substr(0, firstEnd),
            R"({"url":")" + Url("/nested/chunked") +
                R"(","status":0,"outcome":"position","record":{"code":0,"coordKind":2,)"
                R"("latitude":39.9042,"longitude":116.4074,"radius":550},"transfer":{)"
                R"("curlCode":0,"curlMessage":null,"httpStatus":200,"proxy":null,"cause":null},)"
                R"("attempts":1})"
                "\n");
  // libcurl's sentence that follows carries the milliseconds the connect took.
  EXPECT_EQ(nested.output.substr(firstEnd).rfind(
                R"({"url":"http://127.0.0.1:1/","status":-1,"outcome":"transfer_failed",)"
                R"("record":null,"transfer":{"curlCode":7,"curlMessage":"Failed to connect)",
                0),
            0U)
      << nested.output;
}

// --input FILE (-i FILE) reads the list from FILE as - reads standard
// input; the same file where the URL goes is refused with 64 and a message
// that says how to give a list, and nothing is written; a FILE that cannot
// be opened is 74.
TEST_F(QueryToolList, AListFileIsReadWithInputAndRefusedWhereTheUrlGoes) {
  const std::string list = testing::TempDir() + "zarngeo-urls.txt";
  { std::ofstream(list) << Url("/flat") << "\n# a comment\n" << Url("/flat/error") << "\n"; }
  const std::string expected = Url("/flat") +
                               "\tposition: latitude 39.9042, longitude 116.4074, radius 550 "
                               "(from \"lat\"/\"lon\")\n" +
                               Url("/flat/error") + "\tservice error 10001\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--input", list},
                                               {"-j", "4", "-i", list, "flat"},
                                               {"--input=" + list, "-j2"}}) {
    const ProgramRun run = RunTool(args);
    EXPECT_TRUE(ExitedWith(run, 2)) << args[0] << run.err;
    EXPECT_EQ(run.out, expected) << args[0];
  }
  ProgramOptions fromStandardInput;
  fromStandardInput.input = Lines({Url("/flat"), Url("/flat/error")});
  EXPECT_EQ(RunTool({"-i", "-"}, fromStandardInput).out, expected);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-j", "8", list}, {list, "flat"}, {"--json", list}}) {
    const ProgramRun run = RunTool(args);
    EXPECT_TRUE(ExitedWith(run, 64)) << args[0] << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("zarngeo-query: " + list + " is a file, not a URL: give a list of " +
                                "URLs with --input " + list,
                            0),
              0U)
        << run.err;
  }

  const ProgramRun missing = RunTool({"--input", list + ".gone"});
  EXPECT_TRUE(ExitedWith(missing, 74)) << missing.err;
  EXPECT_EQ(missing.err.rfind("zarngeo-query: cannot read the list " + list + ".gone", 0), 0U)
      << missing.err;
  std::remove(list.c_str());
}

TEST(QueryToolInput, EmptyInputIsNoQueryAndSuccess) {
  const RunResult run = RunQueryTool("-", "/dev/null", {"", "# nothing to ask"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "");
}

// With -j, the same lines in the same order as one at a time, and the same
// exit status, however many queries run at once.
TEST_F(QueryToolList, ManyJobsPrintWhatOneJobPrints) {
  const std::string position =
      R"(position: latitude 39.9042, longitude 116.4074, radius 550 (from "lat"/"lon"))";
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {Url("/flat/slow?ms=30"), position},
      {Url("/flat"), position},
      {Url("/flat/error"), "service error 10001"},
      {"http://127.0.0.1:1/flat",
       "transfer failed: connection refused by 127.0.0.1 port 1 (libcurl 7)"},
      {Url("/flat/slow?ms=5"), position},
      {Url("/nested"), "no usable reply"},
      {Url("/flat/split"), position},
      {Url("/empty"), "no usable reply"}};
  std::vector<std::string> input;
  std::string expected;
  for (int i = 0; i < 48; ++i) {
    const auto& [url, outcome] = kinds[static_cast<std::size_t>(i * 5) % kinds.size()];
    input.push_back(url);
    expected += url + "\t" + outcome + "\n";
  }
  for (const char* jobs : {"1", "4", "16"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const ProgramRun run = RunTool({"-j", jobs, "-"}, {Lines(input)});
    EXPECT_TRUE(ExitedWith(run, 3)) << run.waitStatus;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
}

// Holds every request to /gate until opened (or ten seconds have passed).
class Gate {
 public:
  ~Gate() { Open(); }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// While one slow query holds up the list, the lines before it are out, the
// lines after it are queried meanwhile but not printed, and no more lines are
// taken from the input than the window of four per job.
TEST(QueryToolJobs, ASlowQueryHoldsBackItsSuccessorsWithinTheWindow) {
  const std::string flatReply{zarngeo_sample::kFlatReply};
  Gate gate;
  zarngeo_test::LoopbackServer server([&](httplib::Server& routes) {
    zarngeo_test::ServeReply(routes, "/fast", {200, flatReply});
    routes.Get("/gate", [&](const httplib::Request&, httplib::Response& response) {
      gate.Wait();
      response.set_content(flatReply, "application/json");
    });
  });
  constexpr int kJobs = 4;
  constexpr int kWindow = 4 * kJobs;  // lines read and not yet printed, at most
  std::vector<std::string> input = {server.Url("/fast"), server.Url("/gate")};
  for (int i = 0; i < 60; ++i) input.push_back(server.Url("/fast?" + std::to_string(i)));

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  ASSERT_TRUE(Pipe(in) && Pipe(out));
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid =
      Spawn(ZARNGEO_QUERY_TOOL_PATH, {"-j", std::to_string(kJobs), "-"}, in[0], out[1], devNull);
  close(in[0]);
  close(out[1]);
  close(devNull);
  ASSERT_GT(pid, 0);
  const std::string text = Lines(input);
  (void)!write(in[1], text.data(), text.size());
  close(in[1]);

  const std::string position =
      "\tposition: latitude 39.9042, longitude 116.4074, radius 550 (from \"lat\"/\"lon\")\n";
  EXPECT_EQ(ReadLine(out[0], 10), input[0] + position);
  // The others go on while /gate waits, up to the window's edge (the first
  // line is out of it), and stay there.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (server.requestCount() < 1 + kWindow && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.requestCount(), 1 + kWindow);
  pollfd pending{out[0], POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "a line after the held one came out first";

  gate.Open();
  std::string expected;
  for (std::size_t i = 1; i < input.size(); ++i) expected += input[i] + position;
  std::string rest;
  for (std::string line; !(line = ReadLine(out[0], 10)).empty();) rest += line;
  close(out[0]);
  EXPECT_EQ(rest, expected);
  const int status = WaitFor(pid, Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(server.requestCount(), static_cast<int>(input.size()));
}

// A list fed a line at a time, as a program that talks to the tool through
// a pipe feeds it: each line's answer comes out while the input waits for
// the next line, however many jobs wait with it, and also when the line was
// asked again (--retry) after a 503: a lone job asks it again rather than
// wait for more input first.
TEST(QueryToolJobs, EachAnswerComesOutWhileTheInputWaitsForTheNext) {
  const std::string flatReply{zarngeo_sample::kFlatReply};
  std::mutex mutex;
  std::map<std::string, int> asked;  // of /busy-once, by its n
  zarngeo_test::LoopbackServer server([&](httplib::Server& routes) {
    zarngeo_test::ServeReply(routes, "/flat", {200, flatReply});
    routes.Get("/busy-once", [&](const httplib::Request& request, httplib::Response& response) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (asked[request.get_param_value("n")]++ == 0) {
        response.status = 503;
        response.set_content("busy", "text/plain");
      } else {
        response.set_content(flatReply, "application/json");
      }
    });
  });
  const std::string position =
      "\tposition: latitude 39.9042, longitude 116.4074, radius 550 (from \"lat\"/\"lon\")";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string path;
    std::string after;  // what the line says after the position
  };
  const std::vector<Case> cases = {{"-j 1", {"-j", "1", "-"}, "/flat", ""},
                                   {"-j 4", {"-j", "4", "-"}, "/flat", ""},
                                   {"-j 1 --retry",
                                    {"-j", "1", "--retry", "1", "--retry-delay", "0.05", "-"},
                                    "/busy-once",
                                    ", after 2 attempts"},
                                   {"-j 4 --retry",
                                    {"-j", "4", "--retry", "1", "--retry-delay", "0.05", "-"},
                                    "/busy-once",
                                    ", after 2 attempts"}};
  for (const Case& run : cases) {
    SCOPED_TRACE(run.name);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      asked.clear();
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    ASSERT_TRUE(Pipe(in) && Pipe(out));
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Spawn(ZARNGEO_QUERY_TOOL_PATH, run.args, in[0], out[1], devNull);
    close(in[0]);
    close(out[1]);
    close(devNull);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3; ++i) {
      const std::string url = server.Url(run.path + "?n=" + std::to_string(i));
      const std::string line = url + "\n";
      (void)!write(in[1], line.data(), line.size());
      EXPECT_EQ(ReadLine(out[0], 10), url + position + run.after + "\n");
    }
    close(in[1]);
    EXPECT_EQ(ReadLine(out[0], 10), "");
    close(out[0]);
    const int status = WaitFor(pid, Clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Standard input that cannot be read (a directory) is 74, not an empty list,
// also when --resume reads the whole list before any query.
TEST(QueryToolInput, UnreadableInputIs74) {
  const std::vector<std::vector<std::string>> runs = {
      {"-j", "1", "-", "flat"}, {"-j", "4", "-", "flat"}, {"--json", "--resume", "/dev/null", "-"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[1]);
    const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int out[2] = {-1, -1};
    ASSERT_TRUE(directory >= 0 && Pipe(out));
    const pid_t pid = Spawn(ZARNGEO_QUERY_TOOL_PATH, args, directory, out[1], out[1]);
    close(directory);
    close(out[1]);
    ASSERT_GT(pid, 0);
    std::string said;
    for (std::string line; !(line = ReadLine(out[0], 10)).empty();) said += line;
    close(out[0]);
    const int status = WaitFor(pid, Clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 74) << status;
    EXPECT_EQ(said, "zarngeo-query: cannot read standard input\n");
  }
}

struct ClosedOutputCase {
  const char* name;
  const char* jobs;
  bool ignoreSigpipe;  // as the tool's caller left SIGPIPE
};

void PrintTo(const ClosedOutputCase& c, std::ostream* out) { *out << c.name; }

class QueryToolClosedOutput : public WithSampleService,
                              public testing::WithParamInterface<ClosedOutputCase> {};

// `zarngeo-query - < list | head -n 1`: when the reader goes, the tool ends by
// SIGPIPE and says nothing, like any Unix filter; a caller that ignores
// SIGPIPE gets the write error instead.
TEST_P(QueryToolClosedOutput, EndsTheWayAFilterEnds) {
  const ClosedOutputCase& c = GetParam();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ASSERT_TRUE(Pipe(in) && Pipe(out) && Pipe(err));
  const pid_t pid =
      Spawn(ZARNGEO_QUERY_TOOL_PATH, {"-j", c.jobs, "-"}, in[0], out[1], err[1], c.ignoreSigpipe);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ASSERT_GT(pid, 0);
  // The input stays open: the tool can only end by its output.
  const std::string text = Lines(std::vector<std::string>(8, Url("/flat")));
  (void)!write(in[1], text.data(), text.size());
  EXPECT_NE(ReadLine(out[0], 10), "");
  close(out[0]);
  // More lines, whose answers find the reader gone.
  (void)!write(in[1], text.data(), text.size());

  const int status = WaitFor(pid, Clock::now() + std::chrono::seconds(10));
  close(in[1]);
  std::string said;
  char piece[512];
  for (ssize_t got = 0; (got = read(err[0], piece, sizeof piece)) > 0;) {
    said.append(piece, static_cast<std::size_t>(got));
  }
  close(err[0]);
  if (c.ignoreSigpipe) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 74) << status;
    EXPECT_EQ(said, "zarngeo-query: cannot write standard output\n");
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(said, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, QueryToolClosedOutput,
                         testing::Values(ClosedOutputCase{"OneJob", "1", false},
                                         ClosedOutputCase{"EightJobs", "8", false},
                                         ClosedOutputCase{"SigpipeIgnored", "1", true},
                                         ClosedOutputCase{"SigpipeIgnoredEightJobs", "8", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace zarngeo_test
