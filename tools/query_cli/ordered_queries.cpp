// SPDX-License-Identifier: MIT
#include "ordered_queries.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "platform.h"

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

// A line to be asked again (--retry) once `due` has come. It waits in the
// list, not on a job: the job goes on with other lines meanwhile.
struct Retrying {
  std::uint64_t line = 0;
  std::string url;
  int attempts = 0;  // made so far
};

// How often a job waiting for a retry to come due looks for Ctrl-C.
constexpr auto kInterruptCheck = std::chrono::milliseconds(20);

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
  std::multimap<Clock::time_point, Retrying> retrying;  // soonest due first
  std::size_t attempting = 0;                           // jobs making an attempt
  QueryCounts counts;
  std::list<Running> running;        // oldest first
  ServiceRates* services = nullptr;  // with --retry
};

QueryCounts CountsNow(const Shared& shared) {
  QueryCounts counts = shared.counts;
  if (shared.services != nullptr) counts.heldRate = shared.services->HeldRate();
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

struct JobHandleCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

// A line's report is final: it goes to its place in the window, and the
// delivering thread is woken when it is the next to go out.
void Finish(Shared& shared, std::uint64_t line, QueryReport report) {
  const Outcome outcome = OutcomeOf(report);
  if (report.attempts > 1) {
    shared.counts.retries += static_cast<std::uint64_t>(report.attempts - 1);
  }
  shared.finished[line % shared.window] = std::move(report);
  ++shared.counts.done;
  if (outcome == Outcome::kTransferFailed || outcome == Outcome::kTimedOut) {
    ++shared.counts.transferFailed;
  }
  if (outcome == Outcome::kServiceError) ++shared.counts.serviceErrors;
  // Only the next line in input order lets the delivering thread go on.
  if (line == shared.delivered) shared.reportReady.notify_one();
}

// What a job takes next: a retry that has come due, else a line read, else
// it waits for either. False once there is nothing left: the input ended,
// nothing waits, and no other job is making an attempt that may be asked
// again. After Ctrl-C the waiting retries end as interrupted, one at a time.
bool TakeWork(Shared& shared, std::unique_lock<std::mutex>& lock, Retrying& work,
              std::optional<ListEntry>& entry) {
  for (;;) {
    if (!shared.retrying.empty()) {
      const auto soonest = shared.retrying.begin();
      if (soonest->first <= Clock::now() || Interrupted()) {
        work = std::move(soonest->second);
        shared.retrying.erase(soonest);
        entry.reset();
        return true;
      }
    }
    if (!shared.waiting.empty()) {
      Waiting next = std::move(shared.waiting.front());
      shared.waiting.pop_front();
      work = Retrying{next.line, next.entry.url, 0};
      entry = std::move(next.entry);
      return true;
    }
    if (shared.retrying.empty()) {
      if (shared.inputEnded && shared.attempting == 0) return false;
      shared.lineWaiting.wait(lock);
    } else {
      // A copy: another job may take the soonest retry, its key with it,
      // while this one waits.
      const Clock::time_point until =
          std::min(shared.retrying.begin()->first, Clock::now() + kInterruptCheck);
      shared.lineWaiting.wait_until(lock, until);
    }
  }
}

void QueryLines(const ListRules& rules, const Pacing& pacing, Shared& shared) {
  // The job's handle, with libcurl's transfer machinery built once for all
  // its queries, and the connections they keep; gone before the share.
  const std::unique_ptr<CURL, JobHandleCleanup> handle(
      rules.options.shared != nullptr ? curl_easy_init() : nullptr);
  QueryOptions options = rules.options;
  options.keptHandle = handle.get();
  std::unique_lock<std::mutex> lock(shared.mutex);
  Retrying work;
  std::optional<ListEntry> entry;
  while (TakeWork(shared, lock, work, entry)) {
    if (entry && entry->earlier) {
      Finish(shared, work.line, std::move(*entry->earlier));
      continue;
    }
    if (!entry && Interrupted()) {
      Finish(shared, work.line, InterruptedWhileWaiting(work.url, work.attempts));
      continue;
    }
    const auto running = shared.running.insert(shared.running.end(), {work.url, Clock::now()});
    ++shared.attempting;
    lock.unlock();
    Attempted attempted = AttemptOnce(work.url, work.attempts + 1, rules.retry, pacing,
                                      [&] { return QueryThroughLibrary(work.url, options); });
    lock.lock();
    shared.running.erase(running);
    --shared.attempting;
    if (attempted.askAgainAfter) {
      const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*attempted.askAgainAfter));
      ++work.attempts;
      shared.retrying.emplace(due, std::move(work));
      // A job with nothing to do waits for it to come due.
      shared.lineWaiting.notify_one();
    } else {
      Finish(shared, work.line, std::move(attempted.report));
    }
    // The last attempt of the list ended: the jobs waiting for it may go.
    if (shared.attempting == 0 && shared.inputEnded && shared.waiting.empty() &&
        shared.retrying.empty()) {
      shared.lineWaiting.notify_all();
    }
  }
}

}  // namespace

void RunInInputOrder(const NextEntry& nextEntry, int jobs, const ListRules& rules,
                     const std::function<void(const QueryReport&)>& deliver,
                     const std::function<void(const QueryCounts&)>& idle) {
  const auto threads = static_cast<std::size_t>(jobs < 1 ? 1 : jobs);
  Shared shared;
  // With --retry, room for the lines that wait to be asked again besides
  // those in flight.
  shared.window =
      threads * kLinesInFlightPerJob + (rules.retry.retries > 0 ? kLinesWaitingToRetry : 0);
  shared.finished.resize(shared.window);
  StartPacer pacer(rules.rateCount, rules.rateUnitSeconds);
  std::optional<ServiceRates> services;
  if (rules.retry.retries > 0) {
    services.emplace(
        rules.rateCount > 0 ? static_cast<double>(rules.rateCount) / rules.rateUnitSeconds : 0.0);
  }
  const Pacing pacing{pacer, services ? &*services : nullptr};
  shared.services = pacing.services;
  std::thread reader(ReadLines, std::cref(nextEntry), std::ref(shared));
  std::vector<std::thread> queriers;
  queriers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    queriers.emplace_back(QueryLines, std::cref(rules), std::cref(pacing), std::ref(shared));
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
