// SPDX-License-Identifier: MIT
#include "ordered_queries.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarngeo_cli {
namespace {

constexpr auto kIdleInterval = std::chrono::milliseconds(100);
using Clock = std::chrono::steady_clock;

struct Waiting {
  std::uint64_t line;
  ListEntry entry;
};

struct Running {
  std::string url;
  Clock::time_point started;
};

// Everything the reader, the query threads and the delivering thread share,
// under one lock.
struct Shared {
  std::size_t window = 1;
  std::mutex mutex;
  // One for each kind of waiter, so that a change wakes only the thread it
  // concerns: a wake-up of a thread on an idle core costs more than the work
  // it was woken for, which a run held to --rate would pay on every query.
  std::condition_variable spaceInWindow;             // the reader's
  std::condition_variable lineWaiting;               // the query threads'
  std::condition_variable reportReady;               // the delivering thread's
  std::deque<Waiting> waiting;                       // read, not yet taken by a query thread
  std::vector<std::optional<QueryReport>> finished;  // by line number modulo the window
  std::uint64_t read = 0;                            // lines read so far
  std::uint64_t delivered = 0;  // reports handed back so far; read - delivered <= window
  bool inputEnded = false;
  QueryCounts counts;
  std::list<Running> running;  // oldest first
};

QueryCounts CountsNow(const Shared& shared) {
  QueryCounts counts = shared.counts;
  counts.waiting = shared.running.size();
  if (!shared.running.empty()) {
    counts.oldestUrl = shared.running.front().url;
    counts.oldestSeconds =
        std::chrono::duration<double>(Clock::now() - shared.running.front().started).count();
  }
  return counts;
}

void ReadLines(const NextEntry& next, Shared& shared) {
  ListEntry entry;
  while (next(entry)) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.spaceInWindow.wait(lock, [&] { return shared.read - shared.delivered < shared.window; });
    shared.waiting.push_back({shared.read++, std::move(entry)});
    entry = ListEntry();
    shared.lineWaiting.notify_one();
  }
  const std::lock_guard<std::mutex> lock(shared.mutex);
  shared.inputEnded = true;
  shared.lineWaiting.notify_all();
  shared.reportReady.notify_one();
}

void QueryLines(const ListRules& rules, StartPacer& pacer, Shared& shared) {
  for (;;) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.lineWaiting.wait(lock, [&] { return !shared.waiting.empty() || shared.inputEnded; });
    if (shared.waiting.empty()) return;
    Waiting next = std::move(shared.waiting.front());
    shared.waiting.pop_front();
    const std::string& url = next.entry.url;
    QueryReport report;
    if (next.entry.earlier) {
      report = std::move(*next.entry.earlier);
    } else {
      const auto running = shared.running.insert(shared.running.end(), {url, Clock::now()});
      lock.unlock();
      report = RunWithRetries(url, rules.retry, pacer,
                              [&] { return QueryThroughLibrary(url, rules.options); });
      lock.lock();
      shared.running.erase(running);
    }
    const Outcome outcome = OutcomeOf(report);
    if (report.attempts > 1) {
      shared.counts.retries += static_cast<std::uint64_t>(report.attempts - 1);
    }
    shared.finished[next.line % shared.window] = std::move(report);
    ++shared.counts.done;
    if (outcome == Outcome::kTransferFailed || outcome == Outcome::kTimedOut) {
      ++shared.counts.transferFailed;
    }
    if (outcome == Outcome::kServiceError) ++shared.counts.serviceErrors;
    // Only the next line in input order lets the delivering thread go on.
    if (next.line == shared.delivered) shared.reportReady.notify_one();
  }
}

}  // namespace

void RunInInputOrder(const NextEntry& nextEntry, int jobs, const ListRules& rules,
                     const std::function<void(const QueryReport&)>& deliver,
                     const std::function<void(const QueryCounts&)>& idle) {
  const auto threads = static_cast<std::size_t>(jobs < 1 ? 1 : jobs);
  Shared shared;
  shared.window = threads * kLinesInFlightPerJob;
  shared.finished.resize(shared.window);
  StartPacer pacer(rules.rateCount, rules.rateUnitSeconds);
  std::thread reader(ReadLines, std::cref(nextEntry), std::ref(shared));
  std::vector<std::thread> queriers;
  queriers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    queriers.emplace_back(QueryLines, std::cref(rules), std::ref(pacer), std::ref(shared));
  }

  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    std::optional<QueryReport>& next = shared.finished[shared.delivered % shared.window];
    if (next) {
      const QueryReport report = std::move(*next);
      next.reset();
      ++shared.delivered;
      const QueryCounts counts = CountsNow(shared);
      shared.spaceInWindow.notify_one();
      lock.unlock();
      deliver(report);
      idle(counts);
      lock.lock();
      continue;
    }
    if (shared.inputEnded && shared.delivered == shared.read) break;
    shared.reportReady.wait_for(lock, kIdleInterval);
    const QueryCounts counts = CountsNow(shared);
    lock.unlock();
    idle(counts);
    lock.lock();
  }
  lock.unlock();
  reader.join();
  for (std::thread& querier : queriers) querier.join();
}

}  // namespace zarngeo_cli
