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
  thread_local std::mt19937 generator(std::random_device{}());
  return std::uniform_real_distribution<double>(0.8, 1.2)(generator);
}

}  // namespace

double RetryWaitSeconds(const QueryReport& last, int retry, double delaySeconds, double jitter) {
  if (last.transfer.retryAfterSeconds) return *last.transfer.retryAfterSeconds;
  const double grown = delaySeconds * std::ldexp(1.0, std::min(retry - 1, 30));
  return std::min(grown * jitter, kMaxRetryDelaySeconds);
}

QueryReport RunWithRetries(const std::string& url, const RetryRules& rules, StartPacer& pacer,
                           const std::function<QueryReport()>& attempt) {
  for (int attempts = 1;; ++attempts) {
    if (!pacer.WaitForTurn()) {
      QueryReport interrupted = InterruptedReport(url);
      interrupted.attempts = attempts - 1;
      return interrupted;
    }
    QueryReport report = attempt();
    report.attempts = OutcomeOf(report) == Outcome::kInterrupted && !report.transfer.ran
                          ? attempts - 1
                          : attempts;
    if (attempts > rules.retries ||
        AskAgainDecision(report, rules.retryCodes) != AskAgain::kAfterAWait) {
      return report;
    }
    const double wait = RetryWaitSeconds(report, attempts, rules.delaySeconds, Jitter());
    if (!SleepUnlessInterrupted(PacerClock::now() +
                                std::chrono::duration_cast<PacerClock::duration>(
                                    std::chrono::duration<double>(wait)))) {
      QueryReport interrupted = InterruptedReport(url, "interrupted while waiting to ask again");
      interrupted.attempts = attempts;
      return interrupted;
    }
  }
}

}  // namespace zarngeo_cli
