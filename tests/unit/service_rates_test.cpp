// SPDX-License-Identifier: MIT
// zarngeo-query's start rate for each service of a list (--retry), under a
// clock of the test's own: a 429 or 503 cuts the rate of every URL of that
// service at once and no other's, the queries already under way cut it once,
// answers raise it again gradually and never above --rate, and a turn handed
// out before a cut waits for the new rate.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service_rates.h"

namespace {

using std::chrono::milliseconds;
using zarngeo_cli::PacerClock;
using zarngeo_cli::PacerTime;
using zarngeo_cli::ServiceOf;
using zarngeo_cli::ServiceRates;

// One job's time: a sleep moves the clock to its end. `whileAsleep`, when
// set, runs once in the next sleep: what other jobs did meanwhile.
class JumpingTime final : public PacerTime {
 public:
  PacerClock::time_point Now() override { return now; }
  bool SleepUntil(PacerClock::time_point until) override {
    if (whileAsleep) {
      const std::function<void()> meanwhile = std::move(whileAsleep);
      whileAsleep = nullptr;
      meanwhile();
    }
    now = std::max(now, until);
    return true;
  }
  PacerClock::time_point now{};
  std::function<void()> whileAsleep;
};

double Seconds(PacerClock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::string kService = "http://127.0.0.1:8080";
const std::string kOther = "http://127.0.0.1:8081";

// 20 starts 10 ms apart (100 a second) while no rate is held, then a 429
// for the last of them: the rate it was asked at, cut.
double CutAfterTwentyStarts(ServiceRates& rates, JumpingTime& time) {
  PacerClock::time_point started;
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(rates.WaitForTurn(kService, started));
    EXPECT_EQ(started, time.now) << "no rate held yet: at once";
    if (i < 19) time.now += milliseconds(10);
  }
  time.now += milliseconds(1);
  rates.Answered(kService, started, true);
  const std::optional<double> held = rates.HeldRate();
  EXPECT_TRUE(held.has_value());
  return held.value_or(0);
}

TEST(ServiceOfUrl, NamesSchemeHostAndPort) {
  EXPECT_EQ(ServiceOf("http://127.0.0.1:8080/flat?n=1"), "http://127.0.0.1:8080");
  EXPECT_EQ(ServiceOf("http://127.0.0.1:8080/nested"), "http://127.0.0.1:8080");
  EXPECT_EQ(ServiceOf("HTTPS://LocalHost/geo"), "https://localhost:443");
  EXPECT_EQ(ServiceOf("http://[::1]/geo"), "http://[::1]:80");
  EXPECT_NE(ServiceOf("https://127.0.0.1:8080/geo"), ServiceOf("http://127.0.0.1:8080/geo"));
  EXPECT_EQ(ServiceOf("http://"), "http://");
}

// The cut holds every later start to the service at once, the URL that got
// the 429 and all the others; another service goes on unlimited.
TEST(ServiceRates, ASlowDownCutsTheWholeServiceAtOnceAndNoOther) {
  JumpingTime time;
  ServiceRates rates(0, time);
  const double held = CutAfterTwentyStarts(rates, time);
  EXPECT_NEAR(held, ServiceRates::kCut * 20 / 0.191, 0.5);

  PacerClock::time_point previous = time.now;
  for (int i = 0; i < 5; ++i) {
    PacerClock::time_point started;
    ASSERT_TRUE(rates.WaitForTurn(kService, started));
    EXPECT_NEAR(Seconds(started - previous), 1 / held, 1e-6) << i;
    previous = started;
    PacerClock::time_point elsewhere;
    ASSERT_TRUE(rates.WaitForTurn(kOther, elsewhere));
    EXPECT_EQ(elsewhere, time.now) << "another service waits for nothing";
  }
}

// Eight jobs refused for the same excess cut the rate once: the 429s of the
// queries that started before the cut, and those that come before it has
// had two of its intervals, change nothing. A later one cuts again.
TEST(ServiceRates, QueriesUnderWayCutOnce) {
  JumpingTime time;
  ServiceRates rates(0, time);
  const PacerClock::time_point before = time.now;
  const double held = CutAfterTwentyStarts(rates, time);
  PacerClock::time_point started;
  ASSERT_TRUE(rates.WaitForTurn(kService, started));
  rates.Answered(kService, started, true);  // within two intervals of the cut
  EXPECT_EQ(rates.HeldRate(), held);
  time.now += milliseconds(100);
  // Slow answers of queries that started before the cut, long after it.
  for (int i = 0; i < 8; ++i) rates.Answered(kService, before, true);
  EXPECT_EQ(rates.HeldRate(), held);
  rates.Answered(kService, started, true);
  ASSERT_TRUE(rates.HeldRate().has_value());
  EXPECT_NEAR(*rates.HeldRate(), held * ServiceRates::kCut, 1e-9);
}

struct ClimbCase {
  const char* name;
  double ceiling;  // --rate a second, 0 for none
  double most;     // the rate it may reach
};

void PrintTo(const ClimbCase& c, std::ostream* out) { *out << c.name; }

class ServiceRatesClimb : public testing::TestWithParam<ClimbCase> {};

// After a cut, answers raise the rate by a tenth of the rate cut from for
// each second of them at the rate held: gradually, not back at once, and
// never above --rate.
TEST_P(ServiceRatesClimb, AnswersRaiseTheRateGradually) {
  const ClimbCase& c = GetParam();
  JumpingTime time;
  ServiceRates rates(c.ceiling, time);
  const double held = CutAfterTwentyStarts(rates, time);
  const double from = held / ServiceRates::kCut;
  // One second's worth of answers.
  const int answers = static_cast<int>(held);
  for (int i = 0; i < answers; ++i) {
    PacerClock::time_point started;
    ASSERT_TRUE(rates.WaitForTurn(kService, started));
    rates.Answered(kService, started, false);
  }
  const double after = rates.HeldRate().value_or(0);
  EXPECT_GT(after, held);
  EXPECT_LT(after, held + 1.5 * ServiceRates::kClimb * from);
  for (int i = 0; i < 5000; ++i) {
    PacerClock::time_point started;
    ASSERT_TRUE(rates.WaitForTurn(kService, started));
    rates.Answered(kService, started, false);
    ASSERT_LE(rates.HeldRate().value_or(0), c.most) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Ceilings, ServiceRatesClimb,
                         testing::Values(ClimbCase{"Unbounded", 0, 1e9},
                                         ClimbCase{"NeverAboveTheRateAsked", 40, 40}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// With --rate, the first cut is from the rate asked, not from a burst.
TEST(ServiceRates, TheFirstCutIsFromTheRateAsked) {
  JumpingTime time;
  ServiceRates rates(40, time);
  EXPECT_NEAR(CutAfterTwentyStarts(rates, time), 40 * ServiceRates::kCut, 1e-9);
}

// A job given its turn before another's 429 cut the rate waits for a turn
// at the new rate, not the one it was given.
TEST(ServiceRates, ATurnHandedOutBeforeACutWaitsForTheNewRate) {
  JumpingTime time;
  ServiceRates rates(0, time);
  const double held = CutAfterTwentyStarts(rates, time);
  PacerClock::time_point started;
  ASSERT_TRUE(rates.WaitForTurn(kService, started));
  time.now += milliseconds(500);  // past the hold
  PacerClock::time_point cutAt;
  time.whileAsleep = [&] {
    time.now += milliseconds(1);
    cutAt = time.now;
    rates.Answered(kService, started, true);
  };
  PacerClock::time_point next;
  ASSERT_TRUE(rates.WaitForTurn(kService, next));
  // Its first turn was at once (the interval had passed); the cut came while
  // it slept, so it waited one interval of the new rate from the cut.
  EXPECT_NEAR(Seconds(next - cutAt), 1 / (held * ServiceRates::kCut), 1e-6);
}

}  // namespace
