// SPDX-License-Identifier: MIT
// zarngeo-query never waits in silence and loses nothing on Ctrl-C: the live
// line of a single query on a terminal, the oldest query the progress line
// names, --explain's stages written as they happen, and every line of a list
// written, in order, when an interrupt ends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "raw_tcp_server.h"
#include "tool_runs.h"

namespace zarngeo_test {
namespace {

// A server that reads each request and then says nothing until the client
// closes the connection (bounded); `accepted` counts the requests it read.
class SilentServer {
 public:
  SilentServer()
      : server_([this](int socket) {
          ReadRequestHead(socket);
          ++accepted;
          pollfd closed{socket, POLLIN, 0};
          char piece[256];
          for (int waited = 0; waited < 200; ++waited) {
            if (poll(&closed, 1, 100) > 0 && read(socket, piece, sizeof piece) <= 0) return;
          }
        }) {}
  [[nodiscard]] std::string Url(const std::string& path) const { return server_.Url(path); }
  std::atomic<int> accepted{0};

 private:
  RawTcpServer server_;
};

// Waits up to ten seconds for `done`.
template <typename Condition>
bool Within10Seconds(Condition done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The tool started on pipes: the test writes its input and reads its output.
class RunningTool {
 public:
  explicit RunningTool(const std::vector<std::string>& args) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (!Pipe(in) || !Pipe(out) || !Pipe(err)) return;
    pid_ = Spawn(ZARNGEO_QUERY_TOOL_PATH, args, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
  }
  ~RunningTool() {
    CloseInput();
    if (output_ >= 0) close(output_);
    if (errors_ >= 0) close(errors_);
    if (pid_ > 0) (void)Wait();
  }
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  void Write(const std::string& text) const { (void)!write(input_, text.data(), text.size()); }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void Interrupt() const { kill(pid_, SIGINT); }
  [[nodiscard]] bool Running() const {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }
  // The next line of its output within ten seconds; empty when none came.
  [[nodiscard]] std::string NextLine() const { return ReadLine(output_, 10); }
  // Everything it still writes, to its end (ten seconds at most).
  [[nodiscard]] std::string Rest() const {
    std::string rest;
    for (std::string line; !(line = NextLine()).empty();) rest += line;
    return rest;
  }
  // Whether its standard error shows `text` within ten seconds.
  bool ErrorShows(const std::string& text) {
    pollfd ready{errors_, POLLIN, 0};
    char piece[4096];
    for (int waited = 0; waited < 200 && seenErrors_.find(text) == std::string::npos; ++waited) {
      if (poll(&ready, 1, 50) <= 0) continue;
      const ssize_t got = read(errors_, piece, sizeof piece);
      if (got <= 0) break;
      seenErrors_.append(piece, static_cast<std::size_t>(got));
    }
    return seenErrors_.find(text) != std::string::npos;
  }
  // Its wait status once it ended within ten seconds, else -1 (killed).
  int Wait() {
    const int status = WaitFor(pid_, Clock::now() + std::chrono::seconds(10));
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string seenErrors_;
};

bool ExitedWith130(int waitStatus) {
  return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 130;
}

class QueryToolInterrupted : public WithSampleService {};

// Queries done before the interrupt keep their lines, the silent one first
// becomes "interrupted", and the order is the input's.
TEST_F(QueryToolInterrupted, EveryOtherLineOfTheListIsWritten) {
  SilentServer silent;
  const std::vector<std::string> fast = {Url("/flat"), Url("/flat/error"), Url("/nested")};
  const int before = service_->requestCount();
  RunningTool tool({"--progress", "-j", "4", "-"});
  tool.Write(Lines({silent.Url("/flat"), fast[0], fast[1], fast[2]}));
  tool.CloseInput();
  // The three are done when the progress line counts them, though their
  // lines wait behind the silent one's.
  ASSERT_TRUE(tool.ErrorShows("done 3  "));
  ASSERT_TRUE(Within10Seconds([&] { return silent.accepted.load() == 1; }));
  EXPECT_EQ(service_->requestCount() - before, 3);
  EXPECT_TRUE(tool.Running());
  tool.Interrupt();
  const std::string out = tool.Rest();
  EXPECT_TRUE(ExitedWith130(tool.Wait()));
  EXPECT_EQ(out, silent.Url("/flat") + "\tinterrupted\n" + fast[0] +
                     "\tposition: latitude 39.9042, longitude 116.4074, radius 550 (from "
                     "\"lat\"/\"lon\")\n" +
                     fast[1] + "\tservice error 10001\n" + fast[2] + "\tno usable reply\n");
}

// One at a time, the lines after the silent one never start: each is written
// as interrupted, and none is sent, however far the list goes past the
// lines the tool reads ahead (4 at -j 1).
TEST_F(QueryToolInterrupted, LinesNotStartedAreWrittenAsInterrupted) {
  SilentServer silent;
  const int before = service_->requestCount();
  RunningTool tool({"--json", "-"});
  std::vector<std::string> list = {silent.Url("/flat")};
  for (int i = 0; i < 40; ++i) list.push_back(Url(i % 2 == 0 ? "/flat" : "/nested"));
  tool.Write(Lines(list));
  tool.CloseInput();
  ASSERT_TRUE(Within10Seconds([&] { return silent.accepted.load() == 1; }));
  tool.Interrupt();
  std::vector<std::string> lines;
  for (std::string line; !(line = tool.NextLine()).empty();) lines.push_back(line);
  EXPECT_TRUE(ExitedWith130(tool.Wait()));
  ASSERT_EQ(lines.size(), list.size());
  EXPECT_EQ(lines[0].rfind(R"({"url":")" + silent.Url("/flat") +
                               R"(","status":-1,"outcome":"interrupted","record":null,)"
                               R"("transfer":{"curlCode":42,)",
                           0),
            0U)
      << lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(R"("outcome":"interrupted")"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("interrupted before it started"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(service_->requestCount(), before);
}

// The first Ctrl-C lets the list go on to its end, written as interrupted;
// a second ends the tool at once, though its input is still open.
TEST(QueryToolInterruptedTwice, TheSecondEndsItAtOnce) {
  SilentServer silent;
  RunningTool tool({"-"});
  tool.Write(Lines({silent.Url("/flat")}));
  ASSERT_TRUE(Within10Seconds([&] { return silent.accepted.load() == 1; }));
  tool.Interrupt();
  EXPECT_EQ(tool.NextLine(), silent.Url("/flat") + "\tinterrupted\n");
  tool.Write(Lines({silent.Url("/later")}));
  EXPECT_EQ(tool.NextLine(), silent.Url("/later") + "\tinterrupted\n");
  EXPECT_TRUE(tool.Running());  // waiting for more of the list
  tool.Interrupt();
  EXPECT_TRUE(ExitedWith130(tool.Wait()));
  EXPECT_EQ(silent.accepted.load(), 1);
}

// --explain writes each stage as it happens: the connection shows while the
// server is still silent; an interrupt then ends the one query.
TEST(QueryToolExplainAsItHappens, TheConnectionShowsBeforeTheReply) {
  SilentServer silent;
  const std::string url = silent.Url("/flat");
  RunningTool tool({"--explain", url});
  const std::string port = url.substr(url.rfind(':') + 1, url.rfind('/') - url.rfind(':') - 1);
  std::string shown;
  for (std::string line; !(line = tool.NextLine()).empty();) {
    shown += line;
    if (line == "  connected to 127.0.0.1 port " + port + "\n") break;
  }
  EXPECT_NE(shown.find("request\n  URL: " + url + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("transfer\n  connected to 127.0.0.1 port " + port + "\n"), std::string::npos)
      << shown;
  EXPECT_TRUE(tool.Running());
  tool.Interrupt();
  const std::string rest = tool.Rest();
  EXPECT_TRUE(ExitedWith130(tool.Wait()));
  EXPECT_NE(rest.find("interrupted: the tool ended the transfer"), std::string::npos) << rest;
  EXPECT_EQ(rest.substr(rest.rfind('\n', rest.size() - 2) + 1), "interrupted\n") << rest;
}

// On a terminal, a single query without a byte for 2 s says so on a line of
// its own, gone when the query ends; not when standard error is a pipe. The
// line is redrawn about once a second: 2.5 s leave room for one drawing.
TEST(QueryToolWaiting, LiveLineOnATerminal) {
  SilentServer silent;
  const std::string url = silent.Url("/flat");
  constexpr unsigned short kColumns = 120;
  ProgramOptions options;
  options.err = Sink::kTerminal;
  options.columns = kColumns;
  const ProgramRun run = RunTool({"--max-time", "4.5", url}, options);
  EXPECT_TRUE(ExitedWith(run, 3)) << run.waitStatus;
  EXPECT_EQ(run.out.rfind("timed out: ", 0), 0U) << run.out;
  bool live = false;
  for (const std::vector<std::string>& screen : ScreensOf(run, kColumns)) {
    ASSERT_LE(screen.size(), 1U);
    if (!screen.empty() && screen[0].rfind("waiting for ", 0) == 0) {
      live = true;
      EXPECT_NE(screen[0].find(" s without a byte; --max-time ends it after 4.5 s"),
                std::string::npos)
          << screen[0];
      EXPECT_NE(screen[0].find(url.substr(7, url.rfind('/') - 7)), std::string::npos) << screen[0];
      break;
    }
  }
  EXPECT_TRUE(live);
  // Erased at the end; the cause is on the line, and --explain would wait
  // as long again: no pointer to it.
  EXPECT_EQ(ScreensOf(run, kColumns).back(), std::vector<std::string>{});

  const ProgramRun piped = RunTool({"-m", "2.5", url});
  EXPECT_TRUE(ExitedWith(piped, 3));
  EXPECT_EQ(piped.err, "");
}

// The progress line of a list names how many queries wait and the oldest.
TEST(QueryToolWaiting, ProgressNamesTheOldestQuery) {
  SilentServer silent;
  LoopbackServer fast([](httplib::Server& s) {
    ServeReply(s, "/flat", {200, R"({"errcode":0,"lat":"1","lon":"2","radius":"3"})"});
  });
  // With a password, which the progress line masks and the output line keeps.
  const std::string slow = "http://dave:w4itpw@" + silent.Url("/flat").substr(7);
  const std::string slowShown = "http://dave:***@" + silent.Url("/flat").substr(7);
  ProgramOptions options;
  options.input = Lines({slow, fast.Url("/flat")});
  const ProgramRun run = RunTool({"--progress", "-m", "3", "-j", "2", "-"}, options);
  EXPECT_TRUE(ExitedWith(run, 3)) << run.waitStatus;
  // Drawn four times a second once it has waited 2 s: at least once before 3 s.
  const std::size_t named = run.err.find("  waiting 1, the oldest ");
  ASSERT_NE(named, std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(run.err.find(" s: ", named), 4 + slowShown.size()), " s: " + slowShown)
      << run.err;
  EXPECT_EQ(run.err.find("w4itpw"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(slow + "\ttimed out: "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zarngeo_test
