// SPDX-License-Identifier: MIT
// --rate: the starts of a run's queries, retries included, spread so that no
// more than N fall in any one unit of time, across all the -j threads.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_START_PACER_H
#define ZARNGEO_TOOLS_QUERY_CLI_START_PACER_H

#include <chrono>
#include <cstddef>
#include <mutex>

namespace zarngeo_cli {

using PacerClock = std::chrono::steady_clock;

// Sleeps until `until`, waking often enough to see an interrupt; false when
// the tool was interrupted before (or while) it slept.
bool SleepUnlessInterrupted(PacerClock::time_point until);

// The clock a pacer reads and how it sleeps: for the tool the steady clock
// and a sleep that sees Ctrl-C; a test's clock of its own, which a stopped
// and continued process or a thread that woke late leaves far ahead of the
// turns handed out.
class PacerTime {
 public:
  virtual ~PacerTime() = default;
  [[nodiscard]] virtual PacerClock::time_point Now() = 0;
  // Returns once `until` has come; false when the tool was interrupted first.
  virtual bool SleepUntil(PacerClock::time_point until) = 0;
};

// The steady clock and SleepUnlessInterrupted.
PacerTime& SteadyPacerTime();

class StartPacer {
 public:
  // `count` starts per `unitSeconds`; a count of 0 starts everything at once.
  StartPacer(long count, double unitSeconds, PacerTime& time = SteadyPacerTime());

  // Waits for the calling query's turn to start: one every unit / count, the
  // first at once, and never more than `count` + 1 in any unit (its ends
  // included) however late a thread wakes or the process is continued.
  // False when the tool was interrupted while it waited.
  bool WaitForTurn();

 private:
  PacerTime& time_;
  const std::size_t count_;
  const PacerClock::duration interval_;
  const PacerClock::duration lateness_;  // how late a start may be on its slot
  std::mutex mutex_;
  PacerClock::time_point nextSlot_;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_START_PACER_H
