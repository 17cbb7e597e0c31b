// SPDX-License-Identifier: MIT
// zarngeo-query's --rate pacer under a clock of the test's own: many jobs
// taking turns, and the clock jumping ahead of the turns handed out, as it
// does for a process stopped and continued (SIGSTOP, SIGCONT) or a thread
// that woke late. No start may then bunch: at most N + 1 in any unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "start_pacer.h"

namespace zarngeo_cli {
// The pacers ask it only with a count of 0; no test of this program
// interrupts.
bool Interrupted() { return false; }
}  // namespace zarngeo_cli

namespace {

using std::chrono::milliseconds;
using zarngeo_cli::PacerClock;
using zarngeo_cli::PacerTime;
using zarngeo_cli::StartPacer;

// How the clock gets ahead of the turns, once `jumpAfterStarts` jobs have
// started.
enum class Late {
  kProcess,  // stopped and continued: the clock jumps for every job at once
  kThread,   // the next job to sleep wakes that much after it asked
};

// Time that moves only when every job sleeps, to the earliest wake-up due.
// The order in which the jobs woken together run is the system's.
class SteppedTime final : public PacerTime {
 public:
  SteppedTime(std::size_t jobs, Late late, std::size_t jumpAfterStarts, PacerClock::duration jump)
      : awake_(jobs), late_(late), jumpAfterStarts_(jumpAfterStarts), jump_(jump) {}

  PacerClock::time_point Now() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }

  bool SleepUntil(PacerClock::time_point until) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (until <= now_) return true;
    if (late_ == Late::kThread && !jumped_ && starts_.size() >= jumpAfterStarts_) {
      jumped_ = true;
      until += jump_;
    }
    const auto asked = wakeUps_.insert(until);
    --awake_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= until; });
    wakeUps_.erase(asked);
    ++awake_;
    return true;
  }

  // A job started at Now(), which cannot move while it runs.
  void NoteStart() {
    const std::lock_guard<std::mutex> lock(mutex_);
    starts_.push_back(now_);
  }

  void JobEnded() {
    const std::lock_guard<std::mutex> lock(mutex_);
    --awake_;
    ++ended_;
    changed_.notify_all();
  }

  // Moves the clock until all `jobs` have ended; the starts, in order.
  std::vector<PacerClock::time_point> Run(std::size_t jobs) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Every job asleep, none of them due: only then may time move.
      changed_.wait(lock, [&] {
        return ended_ == jobs || (awake_ == 0 && !wakeUps_.empty() && *wakeUps_.begin() > now_);
      });
      if (ended_ == jobs) return starts_;
      now_ = *wakeUps_.begin();
      if (late_ == Late::kProcess && !jumped_ && starts_.size() >= jumpAfterStarts_) {
        jumped_ = true;
        now_ += jump_;
      }
      changed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  PacerClock::time_point now_{};
  std::multiset<PacerClock::time_point> wakeUps_;
  std::size_t awake_;
  std::size_t ended_ = 0;
  std::vector<PacerClock::time_point> starts_;
  const Late late_;
  const std::size_t jumpAfterStarts_;
  const PacerClock::duration jump_;
  bool jumped_ = false;
};

// The most starts that fall within one unit, its ends included.
std::size_t MostInOneUnit(const std::vector<PacerClock::time_point>& starts,
                          PacerClock::duration unit) {
  std::size_t most = 0;
  for (std::size_t first = 0; first < starts.size(); ++first) {
    std::size_t in = 0;
    while (first + in < starts.size() && starts[first + in] - starts[first] <= unit) ++in;
    most = std::max(most, in);
  }
  return most;
}

struct PacedCase {
  const char* name;
  long count;        // N starts a second
  std::size_t jobs;  // threads taking turns
  Late late;
  std::size_t jumpAfterStarts;  // when the clock gets ahead
  PacerClock::duration jump;
};

void PrintTo(const PacedCase& c, std::ostream* out) { *out << c.name; }

class StartPacerBound : public testing::TestWithParam<PacedCase> {};

// Each job takes 6 turns; the starts come out one every 1/N s, and after
// the jump no more than N + 1 fall in any second: the jobs whose turns
// passed meanwhile do not all start at once.
TEST_P(StartPacerBound, HoldsAtMostNPlusOneStartsInAnyUnit) {
  const PacedCase& c = GetParam();
  constexpr std::size_t kTurns = 6;
  SteppedTime time(c.jobs, c.late, c.jumpAfterStarts, c.jump);
  StartPacer pacer(c.count, 1.0, time);
  std::vector<std::thread> jobs;
  for (std::size_t j = 0; j < c.jobs; ++j) {
    jobs.emplace_back([&] {
      for (std::size_t turn = 0; turn < kTurns; ++turn) {
        if (!pacer.WaitForTurn()) break;
        time.NoteStart();
      }
      time.JobEnded();
    });
  }
  const std::vector<PacerClock::time_point> starts = time.Run(c.jobs);
  for (std::thread& job : jobs) job.join();

  ASSERT_EQ(starts.size(), c.jobs * kTurns);
  EXPECT_LE(MostInOneUnit(starts, std::chrono::seconds(1)), static_cast<std::size_t>(c.count) + 1);
  // Before the jump, the even grid: exactly 1/N s apart.
  const auto interval = std::chrono::duration_cast<PacerClock::duration>(
      std::chrono::duration<double>(1.0 / static_cast<double>(c.count)));
  for (std::size_t i = 1; i < c.jumpAfterStarts && i < starts.size(); ++i) {
    EXPECT_EQ(starts[i] - starts[i - 1], interval) << "start " << i;
  }
}

const PacedCase kPacedCases[] = {
    {"StoppedAndContinued", 4, 8, Late::kProcess, 9, std::chrono::seconds(10)},
    {"StoppedForLessThanAUnit", 4, 8, Late::kProcess, 9, milliseconds(700)},
    {"StoppedWithMoreJobsThanTheRate", 2, 16, Late::kProcess, 5, std::chrono::seconds(3)},
    {"ThreadWokeLate", 4, 8, Late::kThread, 6, milliseconds(900)},
    {"ThreadWokeLateAtARateAboveTheJobs", 20, 3, Late::kThread, 4, milliseconds(450)},
};
INSTANTIATE_TEST_SUITE_P(Jumps, StartPacerBound, testing::ValuesIn(kPacedCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
