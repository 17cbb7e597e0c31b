// SPDX-License-Identifier: MIT
#include "start_pacer.h"

#include <algorithm>
#include <thread>

#include "platform.h"

namespace zarngeo_cli {
namespace {

// How soon a sleeping query sees Ctrl-C.
constexpr auto kInterruptCheck = std::chrono::milliseconds(20);

PacerClock::duration DurationOf(double seconds) {
  return std::chrono::duration_cast<PacerClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

bool SleepUnlessInterrupted(PacerClock::time_point until) {
  for (;;) {
    if (Interrupted()) return false;
    const PacerClock::time_point now = PacerClock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<PacerClock::duration>(until - now, kInterruptCheck));
  }
}

StartPacer::StartPacer(long count, double unitSeconds)
    : count_(count > 0 ? static_cast<std::size_t>(count) : 0),
      unit_(DurationOf(unitSeconds)),
      interval_(count > 0 ? DurationOf(unitSeconds / static_cast<double>(count))
                          : PacerClock::duration::zero()),
      nextSlot_(PacerClock::now()) {}

bool StartPacer::WaitForTurn() {
  if (count_ == 0) return !Interrupted();
  // A slot on the even grid. A run that fell behind (slow answers, fewer
  // jobs than the rate needs) gets no burst to catch up.
  PacerClock::time_point slot;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slot = std::max(PacerClock::now(), nextSlot_);
    nextSlot_ = slot + interval_;
  }
  if (!SleepUnlessInterrupted(slot)) return false;
  // A thread that woke late must not bunch with those on time: the start
  // `count_` before this one must lie a whole unit back. Checked and recorded
  // under the lock, so the bound holds for the starts as they happen.
  for (;;) {
    PacerClock::time_point until;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const PacerClock::time_point now = PacerClock::now();
      if (starts_.size() < count_ || now - starts_.front() >= unit_) {
        starts_.push_back(now);
        if (starts_.size() > count_) starts_.pop_front();
        return true;
      }
      until = starts_.front() + unit_;
    }
    if (!SleepUnlessInterrupted(until)) return false;
  }
}

}  // namespace zarngeo_cli
