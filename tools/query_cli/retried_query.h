// SPDX-License-Identifier: MIT
// --retry: a query asked again while what it got may still succeed later
// (a failed transfer, an overloaded service, a code the user names), after
// the wait the server asks for or a growing one, each attempt paced by --rate.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H
#define ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "query_outcome.h"
#include "query_report.h"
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
// Retry-After if it gave one (at most kMaxRetryAfterSeconds), else delaySeconds * 2^(retry - 1)
// scaled by `jitter` (0.8 to 1.2), at most kMaxRetryDelaySeconds.
double RetryWaitSeconds(const QueryReport& last, int retry, double delaySeconds, double jitter);

// Makes attempts of `url` with `attempt`, each once `pacer` gives its turn,
// until one is worth keeping or the retries are used up; the last attempt's
// report, with the count of attempts. An interrupt while waiting makes the
// line interrupted.
QueryReport RunWithRetries(const std::string& url, const RetryRules& rules, StartPacer& pacer,
                           const std::function<QueryReport()>& attempt);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H
