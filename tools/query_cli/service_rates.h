// SPDX-License-Identifier: MIT
// With --retry, the start rate a list holds for each service it asks (its
// scheme, host and port), shared by all the jobs: unlimited until the
// service answers 429 or 503, then cut at once to seven tenths of the rate
// it was asked at, and raised again a little with each answer that is not
// one of those (the way TCP backs off and climbs back), never above --rate.
// A cut takes effect for every job at once: a turn handed out before it is
// handed out again at the new rate.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_SERVICE_RATES_H
#define ZARNGEO_TOOLS_QUERY_CLI_SERVICE_RATES_H

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "start_pacer.h"

namespace zarngeo_cli {

// "http://127.0.0.1:8080" for any URL of that service, the default port
// named; the URL itself when libcurl cannot read it (it is then refused
// before anything is sent, and asks no service).
std::string ServiceOf(const std::string& url);

class ServiceRates {
 public:
  // The cut keeps this share of the rate the service refused.
  static constexpr double kCut = 0.7;
  // Each second of answers at the rate held raises it by this share of the
  // rate it was cut from.
  static constexpr double kClimb = 0.1;
  // Never slower than this, starts a second.
  static constexpr double kSlowest = 0.1;

  // `ceiling`: --rate in starts a second; 0 for none.
  explicit ServiceRates(double ceiling, PacerTime& time = SteadyPacerTime());

  // Waits for the turn of a query to `service`: at once while it holds no
  // rate. `started` is when the turn came. False when the tool was
  // interrupted while it waited.
  bool WaitForTurn(const std::string& service, PacerClock::time_point& started);

  // What the query to `service` that started at `started` got: a 429 or
  // 503 (`slowDown`), or another answer. A slow-down cuts the rate only
  // when the query started after the last cut and the cut has had two of
  // its intervals to take effect: the queries already under way when the
  // service refused are refused for the same excess.
  void Answered(const std::string& service, PacerClock::time_point started, bool slowDown);

  // The slowest rate held now, starts a second; none while no service has
  // slowed the list down.
  [[nodiscard]] std::optional<double> HeldRate();

 private:
  struct Service {
    double rate = 0;   // starts a second; 0 while none is held
    double climb = 0;  // rate gained a second of answers
    PacerClock::time_point nextSlot{};
    PacerClock::time_point lastCut{PacerClock::time_point::min()};
    PacerClock::time_point holdUntil{PacerClock::time_point::min()};
    std::deque<PacerClock::time_point> recentStarts;  // for the first cut
  };

  // The rate `service` was asked at over the last second, starts a second.
  static double RecentRate(const Service& service, PacerClock::time_point now);
  static void NoteStart(Service& service, PacerClock::time_point now);

  PacerTime& time_;
  const double ceiling_;
  std::mutex mutex_;
  std::map<std::string, Service> services_;
};

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_SERVICE_RATES_H
