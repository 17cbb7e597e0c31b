// SPDX-License-Identifier: MIT
#include "retried_query.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace zarngeo_cli {
namespace {

// Each thread its own generator: the waits of threads that failed together
// spread apart.
double Jitter() {
  // Seeded once per thread, at its first call; being thread_local, it needs no lock.
  thread_local std::mt19937 generator(std::random_device{}());
  return std::uniform_real_distribution<double>(0.8, 1.2)(generator);
}

}  // namespace

double RetryWaitSeconds(const QueryReport& last, int retry, double delaySeconds, double jitter) {
  if (last.transfer.retryAfterSeconds) {
    return *last.transfer.retryAfterSeconds * (1.0 + (jitter - 0.8) / 2.0);
  }
  const double grown = delaySeconds * std::ldexp(1.0, std::min(retry - 1, 30));
  return std::min(grown * jitter, kMaxRetryDelaySeconds);
}

Attempted AttemptOnce(const std::string& url, int attempt, const RetryRules& rules,
                      const Pacing& pacing, const std::function<QueryReport()>& run) {
  Attempted attempted;
  // The service's turn first, then --rate's: a turn of the strict pacer
  // is never held while the service's rate is waited for.
  const std::string service = pacing.services != nullptr ? ServiceOf(url) : std::string();
  PacerClock::time_point started;
  if ((pacing.services != nullptr && !pacing.services->WaitForTurn(service, started)) ||
      !pacing.pacer.WaitForTurn()) {
    attempted.report = InterruptedReport(url);
    attempted.report.attempts = attempt - 1;
    return attempted;
  }
  attempted.report = run();
  QueryReport& report = attempted.report;
  report.attempts =
      OutcomeOf(report) == Outcome::kInterrupted && !report.transfer.ran ? attempt - 1 : attempt;
  if (pacing.services != nullptr && report.transfer.ran) {
    const long status = report.transfer.httpStatus;
    pacing.services->Answered(service, started, status == 429 || status == 503);
  }
  if (attempt <= rules.retries &&
      AskAgainDecision(report, rules.retryCodes) == AskAgain::kAfterAWait) {
    attempted.askAgainAfter = RetryWaitSeconds(report, attempt, rules.delaySeconds, Jitter());
  }
  return attempted;
}

QueryReport InterruptedWhileWaiting(const std::string& url, int attempts) {
  QueryReport interrupted = InterruptedReport(url, "interrupted while waiting to ask again");
  interrupted.attempts = attempts;
  return interrupted;
}

QueryReport RunWithRetries(const std::string& url, const RetryRules& rules, const Pacing& pacing,
                           const std::function<QueryReport()>& run) {
  for (int attempt = 1;; ++attempt) {
    Attempted attempted = AttemptOnce(url, attempt, rules, pacing, run);
    if (!attempted.askAgainAfter) return std::move(attempted.report);
    if (!SleepUnlessInterrupted(PacerClock::now() +
                                std::chrono::duration_cast<PacerClock::duration>(
                                    std::chrono::duration<double>(*attempted.askAgainAfter)))) {
      return InterruptedWhileWaiting(url, attempt);
    }
  }
}

}  // namespace zarngeo_cli
