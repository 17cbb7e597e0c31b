// SPDX-License-Identifier: MIT
// The queries of a URL list run on several threads, their reports handed back
// in input order.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_ORDERED_QUERIES_H
#define ZARNGEO_TOOLS_QUERY_CLI_ORDERED_QUERIES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "query_report.h"
#include "retried_query.h"

namespace zarngeo_cli {

// Queries finished so far, in whatever order they finished.
struct QueryCounts {
  std::uint64_t done = 0;
  std::uint64_t transferFailed = 0;
  std::uint64_t serviceErrors = 0;
  std::uint64_t retries = 0;  // attempts after the first, of the queries done
  // Queries running now, and the one that has run longest: its URL and age.
  std::uint64_t waiting = 0;
  std::string oldestUrl;
  double oldestSeconds = 0.0;
  // With --retry, the slowest start rate held for a service that answered
  // 429 or 503, a second; none while no service has.
  std::optional<double> heldRate;
};

// Lines read but not yet handed back, per thread: what bounds memory however
// long the list is, while leaving every thread work when one query is slow.
constexpr int kLinesInFlightPerJob = 4;
// With --retry, room for this many more: lines that wait to be asked again
// (after a 429, say) hold their place in the window, not their job.
constexpr int kLinesWaitingToRetry = 1024;

// One line of the list: its URL, and the earlier run's record that stands
// for it when --resume found one that is not to be asked again.
struct ListEntry {
  std::string url;
  std::optional<QueryReport> earlier;
};

// The next line of the list; false at its end.
using NextEntry = std::function<bool(ListEntry& entry)>;

// How every query of the list is made: its options, its retries, and the
// rate all their attempts start at (--rate; a count of 0 for none).
struct ListRules {
  QueryOptions options;
  RetryRules retry;
  long rateCount = 0;
  double rateUnitSeconds = 0.0;
};

// Reads the list with `nextEntry` and queries it on `jobs` threads. The
// threads call `nextEntry` themselves, one at a time and with no lock of the
// others held, so it may wait for input; and `deliver` with each report in
// input order, as soon as every report before it has been delivered, one at a
// time, on whichever thread finished the report that let it go out. Calls
// `idle` on the calling thread with the counts at least ten times a second,
// never while `deliver` runs. Returns when the list has ended and every report
// is delivered. `deliver` may end the process instead of returning (the other
// threads may be in a transfer or waiting for input then).
void RunInInputOrder(const NextEntry& nextEntry, int jobs, const ListRules& rules,
                     const std::function<void(const QueryReport&)>& deliver,
                     const std::function<void(const QueryCounts&)>& idle);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_ORDERED_QUERIES_H
