// SPDX-License-Identifier: MIT
// The command-line host against the sample service, both run as programs the
// way the demo runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "raw_tcp_server.h"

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

using Clock = std::chrono::steady_clock;

// Standard streams of a child: a pipe the test reads or writes, or the slave
// side of a pseudo-terminal (what a person at a terminal would have).
enum class Sink { kPipe, kTerminal };

struct ProgramRun {
  int waitStatus = -1;  // from waitpid; -1 when the program had to be killed
  std::string out;      // standard output, when a pipe
  std::string err;      // standard error, when a pipe
  // What reached the terminal, in the pieces read from it.
  std::vector<std::string> terminal;
};

bool ExitedWith(const ProgramRun& run, int status) {
  return WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == status;
}

struct ProgramOptions {
  std::string input;  // standard input, then its end
  Sink out = Sink::kPipe;
  Sink err = Sink::kPipe;
  unsigned short columns = 100;  // of the terminal
  bool ignoreSigpipe = false;    // started with SIGPIPE ignored, as some callers do
};

constexpr int kRunSeconds = 30;  // no run of these tests comes near it

bool Pipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

// Starts `program` with the descriptors as its standard streams; SIGPIPE at
// its default unless `ignoreSigpipe`.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int in, int out,
            int err, bool ignoreSigpipe = false) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!ignoreSigpipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // An ignored signal stays ignored across exec: the child inherits it from here.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  if (ignoreSigpipe) sigaction(SIGPIPE, &ignore, &before);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) {
    pid = -1;
  }
  if (ignoreSigpipe) sigaction(SIGPIPE, &before, nullptr);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid` until `deadline`, then kills it.
int WaitFor(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A pseudo-terminal of `columns` by 50; both sides close on exec.
bool OpenTerminal(int& master, int& slave, unsigned short columns) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = columns;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  return true;
}

// Runs `program` to its end, reading everything it writes.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ProgramOptions& options = {}) {
  ProgramRun run;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int master = -1;
  int slave = -1;
  const bool terminal = options.out == Sink::kTerminal || options.err == Sink::kTerminal;
  if (!Pipe(in) || !Pipe(out) || !Pipe(err) ||
      (terminal && !OpenTerminal(master, slave, options.columns))) {
    ADD_FAILURE() << "cannot make pipes or a terminal";
    return run;
  }
  const pid_t pid = Spawn(program, args, in[0], options.out == Sink::kTerminal ? slave : out[1],
                          options.err == Sink::kTerminal ? slave : err[1], options.ignoreSigpipe);
  for (const int childSide : {in[0], out[1], err[1], slave}) {
    if (childSide >= 0) close(childSide);
  }
  if (pid <= 0) {
    ADD_FAILURE() << "cannot start " << program;
    for (const int fd : {in[1], out[0], err[0], master}) {
      if (fd >= 0) close(fd);
    }
    return run;
  }
  // Small inputs only: they fit the pipe, so writing them all never blocks.
  if (!options.input.empty()) {
    (void)!write(in[1], options.input.data(), options.input.size());
  }
  close(in[1]);

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kRunSeconds);
  std::vector<pollfd> open = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  if (master >= 0) open.push_back({master, POLLIN, 0});
  while (!open.empty() && Clock::now() < deadline) {
    if (poll(open.data(), open.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < open.size();) {
      if (open[i].revents == 0) {
        ++i;
        continue;
      }
      char piece[4096];
      const ssize_t got = read(open[i].fd, piece, sizeof piece);
      if (got <= 0) {  // the end, or EIO once every slave side has closed
        close(open[i].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      const std::string text(piece, static_cast<std::size_t>(got));
      if (open[i].fd == out[0]) run.out += text;
      if (open[i].fd == err[0]) run.err += text;
      if (open[i].fd == master) run.terminal.push_back(text);
      ++i;
    }
  }
  for (const pollfd& left : open) close(left.fd);
  run.waitStatus = WaitFor(pid, deadline);
  return run;
}

ProgramRun RunTool(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
  return RunProgram(ZARNGEO_QUERY_TOOL_PATH, args, options);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What a terminal of `columns` shows after the bytes written to it: its rows
// with trailing blanks dropped, blank rows at the end left out. It knows
// what the tool may send, printable ASCII, tab, carriage return and line
// feed (which the terminal driver sends as both); anything else shows as
// a '?' for the test to notice.
class Screen {
 public:
  explicit Screen(std::size_t columns) : columns_(columns) {}

  void Feed(const std::string& bytes) {
    for (const char c : bytes) {
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        ++row_;
      } else if (c == '\t') {
        do Put(' ');
        while (column_ % 8 != 0 && column_ < columns_);
      } else {
        Put(c >= 0x20 && c < 0x7f ? c : '?');
      }
    }
  }

  [[nodiscard]] std::vector<std::string> Rows() const {
    std::vector<std::string> rows = rows_;
    for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

 private:
  void Put(char c) {
    if (column_ == columns_) {  // the terminal wraps when the next character comes
      column_ = 0;
      ++row_;
    }
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    std::string& row = rows_[row_];
    if (row.size() <= column_) row.resize(column_ + 1, ' ');
    row[column_++] = c;
  }

  std::size_t columns_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::vector<std::string> rows_;
};

// The screen after each piece that reached the terminal, and at the end.
std::vector<std::vector<std::string>> ScreensOf(const ProgramRun& run, std::size_t columns) {
  Screen screen(columns);
  std::vector<std::vector<std::string>> screens;
  for (const std::string& piece : run.terminal) {
    screen.Feed(piece);
    screens.push_back(screen.Rows());
  }
  if (screens.empty()) screens.emplace_back();
  return screens;
}

bool IsProgressRow(const std::string& row) { return row.rfind("done ", 0) == 0; }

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
  for (const char* flag : {"-j N, --jobs N", "--progress, --no-progress", "SIGPIPE"}) {
    EXPECT_NE(help.output.find(flag), std::string::npos) << flag;
  }

  const RunResult version = RunQueryTool("--version");
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.output.substr(0, version.output.find('\n')), "zarngeo-query " ZARNGEO_VERSION);
  EXPECT_EQ(RunQueryTool("--version >/dev/full").exitStatus, 74);

  for (const char* bad : {"", "--json", "http://127.0.0.1:1/ sideways", "http://127.0.0.1:1/ 1x",
                          "http://127.0.0.1:1/ 1 extra", "--verbose http://127.0.0.1:1/", "-j 0 -",
                          "-j -1 -", "-j x -", "-j 4x -", "-j 1.5 -", "-j +4 -", "-j 65 -",
                          "--jobs=99999999999999999999 -", "--jobs= -", "-j0 -", "- -j"}) {
    const RunResult run = RunQueryTool(bad, "&1");
    EXPECT_EQ(run.exitStatus, 64) << bad;
    EXPECT_NE(run.output.find("usage:"), std::string::npos) << bad;
  }
  // Every spelling of the number of jobs, up to the largest.
  for (const char* good : {"-j 64 -", "-j4 -", "--jobs 2 -", "--jobs=16 -", "- flat -j 1",
                           "--progress --no-progress -"}) {
    const RunResult run = RunQueryTool(good, "&1");
    EXPECT_EQ(run.exitStatus, 0) << good;
    EXPECT_EQ(run.output, "") << good;
  }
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
      {"http://127.0.0.1:1/flat", "transfer failed"},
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

// Reads one line from `fd` within `seconds`; empty when none came.
std::string ReadLine(int fd, int seconds) {
  std::string line;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  pollfd ready{fd, POLLIN, 0};
  char c = 0;
  while (Clock::now() < deadline && poll(&ready, 1, 50) >= 0) {
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    if (read(fd, &c, 1) != 1) break;
    line += c;
    if (c == '\n') return line;
  }
  return {};
}

// While one slow query holds up the list, the lines before it are out, the
// lines after it are queried meanwhile but not printed, and no more lines are
// taken from the input than the window of four per job.
TEST(QueryToolJobs, ASlowQueryHoldsBackItsSuccessorsWithinTheWindow) {
  const std::string flatReply = R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"})";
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

// Standard input that cannot be read (a directory) is 74, not an empty list.
TEST(QueryToolInput, UnreadableInputIs74) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int out[2] = {-1, -1};
    ASSERT_TRUE(directory >= 0 && Pipe(out));
    const pid_t pid =
        Spawn(ZARNGEO_QUERY_TOOL_PATH, {"-j", jobs, "-", "flat"}, directory, out[1], out[1]);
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

// A server that answers every request with the flat reply and keeps each
// request line as it came on the wire.
class RecordingServer {
 public:
  RecordingServer()
      : server_([this](int socket) {
          std::string head;
          char piece[1024];
          while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(socket, piece, sizeof piece, 0);
            if (got <= 0) return;
            head.append(piece, static_cast<std::size_t>(got));
          }
          {
            const std::lock_guard<std::mutex> lock(mutex_);
            requestLines_.push_back(head.substr(0, head.find("\r\n")));
          }
          const std::string body = R"({"errcode":0,"lat":"1.5","lon":"2.5","radius":"3"})";
          zarngeo_test::SendAll(
              socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
        }) {}
  [[nodiscard]] std::string Url(const std::string& path) const { return server_.Url(path); }
  std::vector<std::string> requestLines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requestLines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> requestLines_;
  zarngeo_test::RawTcpServer server_;
};

struct UrlBytesCase {
  const char* name;
  std::string bytes;    // after the query's "?"
  std::string printed;  // the same part of "url" in the JSON line, as UTF-8
  const char* outcome;  // libcurl refuses control characters and spaces in a URL
  // What the request asked for, when not the bytes: the library reads a URL
  // up to its first NUL.
  const char* sent = nullptr;
};

// Every --json line parses as JSON with valid UTF-8, whatever the bytes of the
// URL line: ill-formed UTF-8 is printed as U+FFFD, one for each maximal
// ill-formed part, control characters are escaped, and the query itself sends
// the bytes as they came.
TEST(QueryToolJson, EveryLineIsJsonWhateverTheUrlBytes) {
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<UrlBytesCase> cases = {
      {"Ascii", "a=1&b=2", "a=1&b=2", "position"},
      {"WellFormedUtf8", "q=h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x8D",
       "q=h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x8D", "position"},
      {"Latin1Bytes", "q=\xFF\xFEx", "q=" + replacement + replacement + "x", "position"},
      {"LoneContinuation", "q=\x80", "q=" + replacement, "position"},
      {"Truncated", "q=\xE2\x82x", "q=" + replacement + "x", "position"},
      {"TruncatedAtTheEnd", "q=\xF0\x9F\x8C", "q=" + replacement, "position"},
      {"Overlong", "q=\xC0\xAF\xE0\x80\xAF",
       "q=" + replacement + replacement + replacement + replacement + replacement, "position"},
      {"Surrogate", "q=\xED\xA0\x80", "q=" + replacement + replacement + replacement, "position"},
      {"PastU10FFFF", "q=\xF4\x90\x80\x80",
       "q=" + replacement + replacement + replacement + replacement, "position"},
      {"QuoteAndBackslash", R"(q="\)", R"(q="\)", "position"},
      {"ControlCharacters", "q=\x01\x1B[31m\x7F", "q=\x01\x1B[31m\x7F", "transfer_failed"},
      {"InnerSpace", "q=a b", "q=a b", "transfer_failed"},
      // Never sent cut short at the NUL: not sent at all.
      {"Nul", std::string("q=a\0b", 5), std::string("q=a\0b", 5), "transfer_failed"},
  };
  RecordingServer server;
  std::string input;
  for (const UrlBytesCase& c : cases) input += server.Url("/q?") + c.bytes + "\n";
  const ProgramRun run = RunTool({"--json", "-"}, {input});

  std::vector<std::string> lines;
  for (std::size_t at = 0, end = 0; (end = run.out.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(run.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), cases.size()) << run.out;
  std::vector<std::string> expectedRequests;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const UrlBytesCase& c = cases[i];
    SCOPED_TRACE(c.name);
    rapidjson::Document line;
    line.Parse<rapidjson::kParseValidateEncodingFlag>(lines[i].c_str(), lines[i].size());
    ASSERT_FALSE(line.HasParseError()) << rapidjson::GetParseError_En(line.GetParseError())
                                       << " at " << line.GetErrorOffset() << " in " << lines[i];
    ASSERT_TRUE(line.IsObject() && line.HasMember("url") && line["url"].IsString());
    EXPECT_EQ(std::string(line["url"].GetString(), line["url"].GetStringLength()),
              server.Url("/q?") + c.printed);
    EXPECT_STREQ(line["outcome"].GetString(), c.outcome);
    if (std::string(c.outcome) == "position") {
      expectedRequests.push_back("GET /q?" + (c.sent != nullptr ? c.sent : c.bytes) + " HTTP/1.1");
    }
  }
  EXPECT_EQ(server.requestLines(), expectedRequests);
}

struct ProgressCase {
  const char* name;
  std::vector<std::string> flags;
  Sink err;
  bool shown;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class QueryToolProgress : public WithSampleService,
                          public testing::WithParamInterface<ProgressCase> {
 protected:
  // About a second of queries: long enough for the line to be redrawn a few
  // times. A failed transfer and a service error come first, so that every
  // drawing counts them.
  static std::string SlowList() {
    std::vector<std::string> urls = {"http://127.0.0.1:1/flat", Url("/flat/error")};
    for (int i = 0; i < 20; ++i) urls.push_back(Url("/flat/slow?ms=100"));
    return Lines(urls);
  }
};

// The progress line shows on a terminal, never in a pipe unless --progress
// asks; --no-progress keeps it off a terminal. Where it shows, it stays
// on one row, counts what it should, and is gone from the final screen.
TEST_P(QueryToolProgress, ShowsOnATerminalAndLeavesNothingBehind) {
  const ProgressCase& c = GetParam();
  constexpr unsigned short kColumns = 100;
  std::vector<std::string> args = c.flags;
  args.insert(args.end(), {"-j", "2", "-"});
  ProgramOptions options;
  options.input = SlowList();
  options.err = c.err;
  options.columns = kColumns;
  const ProgramRun run = RunTool(args, options);
  EXPECT_TRUE(ExitedWith(run, 3)) << run.waitStatus;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 22);

  ProgramRun seen = run;
  if (c.err == Sink::kPipe) {  // as a terminal would show it, drawing by drawing
    seen.terminal.clear();
    for (std::size_t at = 0; at < run.err.size();) {
      const std::size_t next = std::min(run.err.find('\r', at + 1), run.err.size());
      seen.terminal.push_back(run.err.substr(at, next - at));
      at = next;
    }
  }
  std::string lastDrawing;
  for (const std::vector<std::string>& screen : ScreensOf(seen, kColumns)) {
    ASSERT_LE(screen.size(), 1U) << "the progress line took more than one row";
    if (!screen.empty()) {
      ASSERT_TRUE(IsProgressRow(screen[0])) << screen[0];
      lastDrawing = screen[0];
    }
  }
  EXPECT_TRUE(ScreensOf(seen, kColumns).back().empty()) << "left on the screen at the end";
  if (!c.shown) {
    EXPECT_TRUE(seen.terminal.empty());
    return;
  }
  EXPECT_NE(lastDrawing.find("failed transfers 1  service errors 1  "), std::string::npos)
      << lastDrawing;
  EXPECT_NE(lastDrawing.find(" queries/s"), std::string::npos) << lastDrawing;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, QueryToolProgress,
    testing::Values(ProgressCase{"Terminal", {}, Sink::kTerminal, true},
                    ProgressCase{"Pipe", {}, Sink::kPipe, false},
                    ProgressCase{"PipeForced", {"--progress"}, Sink::kPipe, true},
                    ProgressCase{"TerminalTurnedOff", {"--no-progress"}, Sink::kTerminal, false},
                    ProgressCase{
                        "LastFlagWins", {"--no-progress", "--progress"}, Sink::kTerminal, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class QueryToolOnATerminal : public WithSampleService {};

// Results and progress on the same terminal: the results scroll above the
// progress line, and at the end the screen holds the results alone.
TEST_F(QueryToolOnATerminal, ResultsScrollAboveTheProgressLine) {
  std::vector<std::string> urls;
  for (int i = 0; i < 12; ++i) urls.push_back(Url("/flat/slow?ms=100&n=" + std::to_string(i)));
  constexpr unsigned short kColumns = 200;  // every JSON line fits in one row
  ProgramOptions options;
  options.input = Lines(urls);
  options.out = Sink::kTerminal;
  options.err = Sink::kTerminal;
  options.columns = kColumns;
  const ProgramRun run = RunTool({"--json", "-j", "2", "-"}, options);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus;

  std::vector<std::string> results;
  for (const std::string& url : urls) {
    results.push_back(R"({"url":")" + url +
                      R"(","status":0,"outcome":"position","record":{"code":0,"coordKind":0,)"
                      R"("latitude":39.9042,"longitude":116.4074,"radius":550}})");
  }
  const std::vector<std::vector<std::string>> screens = ScreensOf(run, kColumns);
  bool progressSeen = false;
  for (const std::vector<std::string>& screen : screens) {
    if (screen.empty() || !IsProgressRow(screen.back())) continue;
    progressSeen = true;
    // Only above it: the results so far, whole.
    const std::vector<std::string> above(screen.begin(), screen.end() - 1);
    ASSERT_LE(above.size(), results.size());
    EXPECT_TRUE(std::equal(above.begin(), above.end(), results.begin()));
  }
  EXPECT_TRUE(progressSeen);
  EXPECT_EQ(screens.back(), results);
}

// The progress line is cut to the terminal's width, never wrapped.
TEST_F(QueryToolOnATerminal, ProgressFitsANarrowTerminal) {
  constexpr unsigned short kColumns = 24;
  ProgramOptions options;
  options.input = Lines(std::vector<std::string>(12, Url("/flat/slow?ms=100")));
  options.err = Sink::kTerminal;
  options.columns = kColumns;
  const ProgramRun run = RunTool({"-j", "2", "-"}, options);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.waitStatus;
  bool drawn = false;
  for (const std::vector<std::string>& screen : ScreensOf(run, kColumns)) {
    ASSERT_LE(screen.size(), 1U) << "wrapped";
    if (!screen.empty()) {
      drawn = true;
      EXPECT_LT(screen[0].size(), kColumns);
      EXPECT_TRUE(IsProgressRow(screen[0])) << screen[0];
    }
  }
  EXPECT_TRUE(drawn);
  EXPECT_TRUE(ScreensOf(run, kColumns).back().empty());
}

std::string PortOf(const std::string& baseUrl) { return baseUrl.substr(baseUrl.rfind(':') + 1); }

class SampleServicePort : public WithSampleService {};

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

}  // namespace
