// SPDX-License-Identifier: MIT
#include "tool_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

#include "sample_replies.h"

namespace zarngeo_test {

// Builds one shell command and runs it with popen. With `input`, printf is piped into the tool; a
// pipeline ends with the status of its last command, so the exit status is the tool's, not
// printf's. `arguments` goes in unquoted, so the caller quotes whatever the shell would otherwise
// interpret, such as an `&` in a URL.
RunResult RunQueryTool(const std::string& arguments, const std::string& stderrTo,
                       const std::vector<std::string>& input) {
  RunResult result;
  std::string command;
  if (!input.empty()) {
    command = "printf '%s\\n'";
    // A line must hold no single quote of its own, which would end the quoting early.
    for (const std::string& line : input) command += " '" + line + "'";
    command += " | ";
  }
  command += std::string(ZARNGEO_QUERY_TOOL_PATH) + " " + arguments + " 2>" + stderrTo;
  // Without this the tool would share the test's own standard input and could wait on it.
  if (input.empty()) command += " </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk{};
  std::size_t n = 0;
  // Reads to the end before pclose: closing the pipe earlier would cut the output and could stop
  // the tool with SIGPIPE.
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
    // Steps past the inserted text. A `url` that itself holds "URL" would otherwise be found again
    // and the loop would not end.
    at += url.size();
  }
  return text;
}

// Close-on-exec keeps a child from inheriting the test's ends. A child that held the write end of
// its own standard input would never see that input end.
bool Pipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

// Returns -1 when the program cannot be started. `program` is a path, not looked up in PATH, and
// the child gets the test's environment. The three descriptors stay the caller's to close.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int in, int out,
            int err, bool ignoreSigpipe) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which must neither change nor go away before posix_spawn has
  // run.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies dup2 makes are not close-on-exec, so the child keeps its three streams while the
  // originals close.
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // With `ignoreSigpipe` the set stays empty, so nothing is reset and the child keeps the ignored
  // signal.
  if (!ignoreSigpipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // An ignored signal stays ignored across exec: the child inherits it from here.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  // The disposition belongs to the whole process, so it is changed just around the spawn and put
  // back whether or not that succeeds.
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
    // waitpid has no time limit, so the child is polled every 5 ms.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  // A killed child must still be reaped, or it would stay behind as a zombie.
  waitpid(pid, &status, 0);
  // As a wait status, -1 does not read as a normal exit, so ExitedWith is false for it whatever
  // status is asked.
  return -1;
}

namespace {

// A pseudo-terminal of `columns` by 50; both sides close on exec.
bool OpenTerminal(int& master, int& slave, unsigned short columns) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = columns;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
  // openpty takes no close-on-exec flag, so it is set afterwards on both sides.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  return true;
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
        // Moves down without touching the column; the carriage return the driver sends with it
        // does that.
        ++row_;
      } else if (c == '\t') {
        // Writes at least one blank, then goes on to the next multiple of 8 or the right edge:
        // from column 3, five blanks lead to column 8.
        do Put(' ');
        while (column_ % 8 != 0 && column_ < columns_);
      } else {
        Put(c >= 0x20 && c < 0x7f ? c : '?');
      }
    }
  }

  [[nodiscard]] std::vector<std::string> Rows() const {
    std::vector<std::string> rows = rows_;
    // For a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole row is erased.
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
    // Fills the gap with blanks when the column lies past the row's end. Cells already there are
    // overwritten one by one, so what a shorter text does not cover stays visible.
    if (row.size() <= column_) row.resize(column_ + 1, ' ');
    row[column_++] = c;
  }

  std::size_t columns_;
  std::size_t row_ = 0;
  // Runs from 0 to `columns_`; the latter means the row is full and the next character wraps.
  std::size_t column_ = 0;
  std::vector<std::string> rows_;
};

}  // namespace

// A pipe, terminal or program that cannot be had is recorded as a test failure, and `waitStatus`
// stays -1. If both output streams go to the terminal they share one slave, so their bytes arrive
// in the order written.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ProgramOptions& options) {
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
  // The test must drop its copies of the child's ends, or reading would not reach an end after the
  // child exits.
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
    // The 100 ms limit lets the loop look at the deadline even while the program is silent.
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
      // Kept piece by piece, since ScreensOf shows the screen after each one.
      if (open[i].fd == master) run.terminal.push_back(text);
      ++i;
    }
  }
  for (const pollfd& left : open) close(left.fd);
  run.waitStatus = WaitFor(pid, deadline);
  return run;
}

ProgramRun RunTool(const std::vector<std::string>& args, const ProgramOptions& options) {
  return RunProgram(ZARNGEO_QUERY_TOOL_PATH, args, options);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string ReadLine(int fd, int seconds) {
  std::string line;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  pollfd ready{fd, POLLIN, 0};
  char c = 0;
  while (Clock::now() < deadline && poll(&ready, 1, 50) >= 0) {
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    // One byte at a time, so nothing after the line feed is taken from `fd`. At the end of the
    // stream a line without its line feed is dropped.
    if (read(fd, &c, 1) != 1) break;
    line += c;
    if (c == '\n') return line;
  }
  return {};
}

// One Screen takes all the pieces in turn, so each entry shows everything written up to then. The
// result has at least one entry, an empty screen if nothing came.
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

// Null outside a suite's run: SetUpTestSuite makes the server and TearDownTestSuite drops it, so
// Url may be called only in between.
std::unique_ptr<LoopbackServer> WithSampleService::service_;

void WithSampleService::SetUpTestSuite() {
  service_ = std::make_unique<LoopbackServer>([](httplib::Server& server) {
    zarngeo_sample::AddSampleRoutes(server);
    // Threads enough for every query of a test at once: /flat/slow holds its
    // thread while it waits.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  });
}

}  // namespace zarngeo_test
