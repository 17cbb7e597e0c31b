// SPDX-License-Identifier: MIT
// zarngeo-query's progress line: where it shows, that it stays on one row of
// the terminal and leaves nothing behind, with the results scrolling above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_runs.h"

namespace zarngeo_test {
namespace {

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
  constexpr unsigned short kColumns = 300;  // every JSON line fits in one row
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
                      R"("latitude":39.9042,"longitude":116.4074,"radius":550},"transfer":{)"
                      R"("curlCode":0,"curlMessage":null,"httpStatus":200,"proxy":null,)"
                      R"("cause":null},"attempts":1})");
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

}  // namespace
}  // namespace zarngeo_test
