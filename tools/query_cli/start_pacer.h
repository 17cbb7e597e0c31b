// SPDX-License-Identifier: MIT
// --rate: the starts of a run's queries, retries included, spread so that no
// more than N fall in any one unit of time, across all the -j threads.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_START_PACER_H
#define ZARNGEO_TOOLS_QUERY_CLI_START_PACER_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

namespace zarngeo_cli {

using PacerClock = std::chrono::steady_clock;

// Sleeps until `until`, waking often enough to see an interrupt; false when
// the tool was interrupted before (or while) it slept.
bool SleepUnlessInterrupted(PacerClock::time_point until);

class StartPacer {
 public:
  // `count` starts per `unitSeconds`; a count of 0 starts everything at once.
  StartPacer(long count, double unitSeconds);

  // Waits for the calling query's turn to start: one every unit / count, the
  // first at once, and never more than `count` in any unit however late a
  // thread wakes. False when the tool was interrupted while it waited.
  bool WaitForTurn();

 private:
  const std::size_t count_;
  const PacerClock::duration unit_;
  const PacerClock::duration interval_;
  std::mutex mutex_;
  PacerClock::time_point nextSlot_;
  std::deque<PacerClock::time_point> starts_;  // the last `count_` starts, oldest first
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_START_PACER_H
