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

PacerTime& SteadyPacerTime() {
  class Steady final : public PacerTime {
   public:
    PacerClock::time_point Now() override { return PacerClock::now(); }
    bool SleepUntil(PacerClock::time_point until) override { return SleepUnlessInterrupted(until); }
  };
  static Steady steady;
  return steady;
}

StartPacer::StartPacer(long count, double unitSeconds, PacerTime& time)
    : time_(time),
      count_(count > 0 ? static_cast<std::size_t>(count) : 0),
      interval_(count > 0 ? DurationOf(unitSeconds / static_cast<double>(count))
                          : PacerClock::duration::zero()),
      lateness_(interval_ / 2),
      nextSlot_(time.Now()) {}

bool StartPacer::WaitForTurn() {
  if (count_ == 0) return !Interrupted();
  for (;;) {
    // A slot on the even grid. A run that fell behind (slow answers, fewer
    // jobs than the rate needs) gets no burst to catch up.
    PacerClock::time_point slot;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slot = std::max(time_.Now(), nextSlot_);
      nextSlot_ = slot + interval_;
    }
    if (!time_.SleepUntil(slot)) return false;
    // A thread that woke late, or every thread once the process was stopped
    // and continued, takes a new slot rather than bunch with those on time:
    // each start then lies less than half an interval after a slot of its
    // own, the slots lie an interval apart, and so no unit holds more than
    // N + 1 starts.
    if (time_.Now() - slot < lateness_) return true;
  }
}

}  // namespace zarngeo_cli
