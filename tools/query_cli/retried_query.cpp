// SPDX-License-Identifier: MIT
#include "retried_query.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <random>

#include <curl/curl.h>

namespace zarngeo_cli {
namespace {

// Failures that the same request cannot mend by waiting.
bool FinalTransferFailure(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_WRITE_ERROR:  // the body passed the library's cap
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_BAD_CONTENT_ENCODING:
      return true;
    // Codes not named above count as passing, for example a host name that does not resolve.
    default:
      return false;
  }
}

bool Listed(const std::vector<std::int32_t>& codes, std::int32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Each thread its own generator: the waits of threads that failed together
// spread apart.
double Jitter() {
  // Seeded once per thread, at its first call; being thread_local, it needs no lock.
  thread_local std::mt19937 generator(std::random_device{}());
  return std::uniform_real_distribution<double>(0.8, 1.2)(generator);
}

}  // namespace

bool WorthAskingAgain(const QueryReport& report, const std::vector<std::int32_t>& retryCodes) {
  // The outcome decides alone for interrupted, timed-out and failed transfers; the others go on to
  // the HTTP status and then to the listed codes.
  switch (OutcomeOf(report)) {
    case Outcome::kInterrupted:
      return false;
    case Outcome::kTimedOut:
      return true;
    case Outcome::kTransferFailed:
      // A transfer that never ran is not repeated, whatever its curlCode holds.
      return report.transfer.ran && !FinalTransferFailure(report.transfer.curlCode);
    case Outcome::kPosition:
    case Outcome::kNoCoordinates:
    case Outcome::kUnusableReply:
    case Outcome::kServiceError:
      break;
  }
  switch (report.transfer.httpStatus) {
    case 429:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      break;
  }
  if (OutcomeOf(report) == Outcome::kServiceError && Listed(retryCodes, report.status)) {
    return true;
  }
  // The test of refusalCode must stand before the dereference, since the optional may be empty.
  // Unlike report.status, this code counts whatever the outcome.
  return report.refusalCode && Listed(retryCodes, *report.refusalCode);
}

std::optional<double> RetryAfterSeconds(const std::string& value, std::time_t now) {
  if (value.empty()) return std::nullopt;
  // Only plain digits are a count; "1.5" or "-5" goes on to the date parser.
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    // More digits than any wait needs are still just a long wait.
    if (value.size() > 6) return kMaxRetryAfterSeconds;
    // At most six digits get here, which fit a long: "120" gives 120 and "000900" is cut to 300.
    long seconds = 0;
    (void)std::from_chars(value.data(), value.data() + value.size(), seconds);
    return std::min(static_cast<double>(seconds), kMaxRetryAfterSeconds);
  }
  // libcurl reads the three date forms HTTP allows.
  const std::time_t date = curl_getdate(value.c_str(), nullptr);
  if (date == static_cast<std::time_t>(-1)) return std::nullopt;
  // A date 90 s ahead gives 90, one an hour ahead 300, one already past 0.
  const double seconds = std::difftime(date, now);
  return std::clamp(seconds, 0.0, kMaxRetryAfterSeconds);
}

double RetryWaitSeconds(const QueryReport& last, int retry, double delaySeconds, double jitter,
                        std::time_t now) {
  // The server's wait is taken without jitter and may exceed our own 60 s limit, up to 300 s.
  if (const std::optional<double> asked = RetryAfterSeconds(last.retryAfter, now)) return *asked;
  // With a delay of 1 s, retry 3 gives 4 s, or 4.8 s at jitter 1.2. Retry 7 gives 64 s, which the
  // limit below cuts to 60 at jitter 1. The exponent stops at 30, so the factor stays bounded
  // however many retries are allowed.
  const double grown = delaySeconds * std::ldexp(1.0, std::min(retry - 1, 30));
  return std::min(grown * jitter, kMaxRetryDelaySeconds);
}

QueryReport RunWithRetries(const std::string& url, const RetryRules& rules, StartPacer& pacer,
                           const std::function<QueryReport()>& attempt) {
  for (int attempts = 1;; ++attempts) {
    if (!pacer.WaitForTurn()) {
      QueryReport interrupted = InterruptedReport(url);
      // The attempt that was waiting for its turn never began, so it is not counted.
      interrupted.attempts = attempts - 1;
      return interrupted;
    }
    QueryReport report = attempt();
    // The same holds for an attempt interrupted before its transfer ran; one interrupted on its
    // way does count.
    report.attempts = OutcomeOf(report) == Outcome::kInterrupted && !report.transfer.ran
                          ? attempts - 1
                          : attempts;
    // With retries at 2, attempts 1 and 2 may be followed by another and attempt 3 is returned
    // whatever it got. With 0, the first is final.
    if (attempts > rules.retries || !WorthAskingAgain(report, rules.retryCodes)) return report;
    // The number of attempts made so far is also the number of the coming retry. Wall-clock time
    // is passed for Retry-After dates, while the sleep itself runs on the steady PacerClock.
    const double wait =
        RetryWaitSeconds(report, attempts, rules.delaySeconds, Jitter(), std::time(nullptr));
    if (!SleepUnlessInterrupted(PacerClock::now() +
                                std::chrono::duration_cast<PacerClock::duration>(
                                    std::chrono::duration<double>(wait)))) {
      QueryReport interrupted = InterruptedReport(url, "interrupted while waiting to ask again");
      // The last attempt's report gives way to an interrupted one, but that attempt did run and is
      // counted.
      interrupted.attempts = attempts;
      return interrupted;
    }
  }
}

}  // namespace zarngeo_cli
