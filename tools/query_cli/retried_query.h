// SPDX-License-Identifier: MIT
// --retry: a query asked again while what it got may still succeed later
// (a failed transfer, an overloaded service, a code the user names), after
// the wait the server asks for or a growing one, every attempt paced: by
// --rate, and by the rate the list holds for the service (service_rates.h).
#ifndef ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H
#define ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "query_outcome.h"
#include "query_report.h"
#include "service_rates.h"
#include "start_pacer.h"

namespace zarngeo_cli {

// The longest wait of our own between attempts (a server's Retry-After may
// ask for up to kMaxRetryAfterSeconds).
constexpr double kMaxRetryDelaySeconds = 60.0;

struct RetryRules {
  int retries = 0;                       // attempts after the first, at most
  std::vector<std::int32_t> retryCodes;  // service codes asked again
  double delaySeconds = 1.0;             // the first wait of our own; doubled each time
};

// The wait before attempt `retry` + 1 (retry counting from 1): the server's
// Retry-After if it gave one (at most kMaxRetryAfterSeconds), a floor,
// lengthened by up to a fifth with `jitter` (0.8 to 1.2) so that the queries
// told the same wait do not come back together; else delaySeconds *
// 2^(retry - 1) scaled by `jitter`, at most kMaxRetryDelaySeconds.
double RetryWaitSeconds(const QueryReport& last, int retry, double delaySeconds, double jitter);

// What paces every attempt: --rate's pacer, and with --retry the rate held
// for each service (null without).
struct Pacing {
  StartPacer& pacer;
  ServiceRates* services = nullptr;
};

// One attempt, the `attempt`-th, of `url` made by `run` once the pacing
// gives its turn: its report with the attempts counted, and the seconds to
// wait before asking again when it is to be asked again. An interrupt while
// waiting for the turn makes the report interrupted.
struct Attempted {
  QueryReport report;
  std::optional<double> askAgainAfter;
};
Attempted AttemptOnce(const std::string& url, int attempt, const RetryRules& rules,
                      const Pacing& pacing, const std::function<QueryReport()>& run);

// The report of a query interrupted while it waited to be asked again.
QueryReport InterruptedWhileWaiting(const std::string& url, int attempts);

// Makes attempts of `url` with `run`, sleeping between them, until one is
// worth keeping or the retries are used up; the last attempt's report, with
// the count of attempts. An interrupt while waiting makes the line
// interrupted.
QueryReport RunWithRetries(const std::string& url, const RetryRules& rules, const Pacing& pacing,
                           const std::function<QueryReport()>& run);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H
