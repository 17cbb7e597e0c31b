// SPDX-License-Identifier: MIT
// The command-line host and the sample service run as programs, the way a
// person or a script runs them: their standard streams on pipes or on a
// pseudo-terminal, what they write, how they end, and what a terminal shows.
#ifndef ZARNGEO_TESTS_TOOL_RUNS_H
#define ZARNGEO_TESTS_TOOL_RUNS_H

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace zarngeo_test {

struct RunResult {
  int exitStatus = -1;
  std::string output;
};

// Runs the tool with its standard output captured; `stderrTo` says where its
// diagnostics go ("&1" to capture them too). `input` lines, if any, are its
// standard input (each in single quotes for the shell).
RunResult RunQueryTool(const std::string& arguments, const std::string& stderrTo = "/dev/null",
                       const std::vector<std::string>& input = {});

// Replaces every "URL" in `text` with `url`.
std::string WithUrl(std::string text, const std::string& url);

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

inline bool ExitedWith(const ProgramRun& run, int status) {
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

bool Pipe(int ends[2]);

// Starts `program` with the descriptors as its standard streams; SIGPIPE at
// its default unless `ignoreSigpipe`.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int in, int out,
            int err, bool ignoreSigpipe = false);

// Waits for `pid` until `deadline`, then kills it.
int WaitFor(pid_t pid, Clock::time_point deadline);

// Runs `program` to its end, reading everything it writes.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ProgramOptions& options = {});

// RunProgram for zarngeo-query.
ProgramRun RunTool(const std::vector<std::string>& args, const ProgramOptions& options = {});

// The lines, each ended by a line feed.
std::string Lines(const std::vector<std::string>& lines);

// Reads one line from `fd` within `seconds`; empty when none came.
std::string ReadLine(int fd, int seconds);

// The screen after each piece that reached the terminal, and at the end: its
// rows with trailing blanks dropped, blank rows at the end left out.
std::vector<std::vector<std::string>> ScreensOf(const ProgramRun& run, std::size_t columns);

inline bool IsProgressRow(const std::string& row) { return row.rfind("done ", 0) == 0; }

// The sample service's routes on a loopback server of the test suite's own,
// which the tool queries over loopback as it would the service.
class WithSampleService : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { service_.reset(); }
  static std::string Url(const std::string& path) { return service_->Url(path); }
  static std::unique_ptr<LoopbackServer> service_;
};

}  // namespace zarngeo_test

#endif  // ZARNGEO_TESTS_TOOL_RUNS_H
