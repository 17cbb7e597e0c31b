// SPDX-License-Identifier: MIT
// --retry: a query asked again while what it got may still succeed later
// (a failed transfer, an overloaded service, a code the user names), after
// the wait the server asks for or a growing one, each attempt paced by --rate.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H
#define ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "query_report.h"
#include "start_pacer.h"

namespace zarngeo_cli {

// The longest wait a server's Retry-After gets, and the longest of our own.
constexpr double kMaxRetryAfterSeconds = 300.0;
constexpr double kMaxRetryDelaySeconds = 60.0;

struct RetryRules {
  int retries = 0;                       // attempts after the first, at most
  std::vector<std::int32_t> retryCodes;  // service codes asked again
  double delaySeconds = 1.0;             // the first wait of our own; doubled each time
};

// Whether `report`'s outcome may still change: a transfer that failed on the
// way (not a URL libcurl refuses, a body past the cap or a certificate), past
// --max-time, HTTP 429, 502, 503 or 504 whatever the body said, or a service
// code of `retryCodes` (flat "errcode", or a nested refusal's "infocode").
bool WorthAskingAgain(const QueryReport& report, const std::vector<std::int32_t>& retryCodes);

// A Retry-After value in seconds from `now`: a count of seconds or an HTTP
// date, at most kMaxRetryAfterSeconds, 0 for a date gone by; nothing when
// the text is neither.
std::optional<double> RetryAfterSeconds(const std::string& value, std::time_t now);

// The wait before attempt `retry` + 1 (retry counting from 1): the server's
// Retry-After if it gave one, else delaySeconds * 2^(retry - 1) scaled by
// `jitter` (0.8 to 1.2), at most kMaxRetryDelaySeconds.
double RetryWaitSeconds(const QueryReport& last, int retry, double delaySeconds, double jitter,
                        std::time_t now);

// Makes attempts of `url` with `attempt`, each once `pacer` gives its turn,
// until one is worth keeping or the retries are used up; the last attempt's
// report, with the count of attempts. An interrupt while waiting makes the
// line interrupted.
QueryReport RunWithRetries(const std::string& url, const RetryRules& rules, StartPacer& pacer,
                           const std::function<QueryReport()>& attempt);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_RETRIED_QUERY_H
