// SPDX-License-Identifier: MIT
#include "ordered_queries.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

// A line a job is to ask: read just now (no attempts yet), or waiting to be
// asked again (--retry) once its due time has come. A line to be asked again
// waits in the list, not on a job: the job goes on with other lines meanwhile.
struct Work {
  std::uint64_t line = 0;
  std::string url;
  int attempts = 0;                    // made so far
  std::optional<QueryReport> earlier;  // --resume's record that stands for the line
};

// How often a job waiting for a retry to come due looks for Ctrl-C.
constexpr auto kInterruptCheck = std::chrono::milliseconds(20);

// The query a job runs now, for the progress line; under its own lock, which
// only the job and the progress line take.
struct JobNow {
  std::mutex mutex;
  const std::string* url = nullptr;  // the job's own, while its query runs
  Clock::time_point started;
};

// There is no reader thread and no writer thread: the job that needs a line
// reads it, and the job whose report lets the list go on writes it and every
// finished one after it. A line costs no wake-up of another thread, only its
// own transfer's, unless the jobs outrun the input or the window.
struct Shared {
  Shared(const NextEntry& nextEntry, const std::function<void(const QueryReport&)>& deliverReport,
         std::size_t jobs)
      : next(nextEntry), deliver(deliverReport), now(jobs) {}

  const NextEntry& next;
  const std::function<void(const QueryReport&)>& deliver;
  std::size_t window = 1;

  // The input belongs to the one job that holds `reading`: it calls `next`
  // with no lock held, so that a job waiting for input holds up no other,
  // and sets `read` and `inputEnded`.
  std::atomic<bool> reading{false};
  std::atomic<bool> inputEnded{false};
  std::atomic<std::uint64_t> read{0};  // lines read so far
  // Reports handed out so far; read - delivered <= window. Set under `mutex`.
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::size_t> idleJobs{0};  // waiting on jobWaiting, under `mutex`

  // Taken around every call of `deliver` and `idle`, so that they come one
  // at a time; never taken while `mutex` is held (the other order is fine).
  std::mutex output;
  std::mutex mutex;
  std::condition_variable jobWaiting;  // for a line, room in the window, a retry or the end
  std::condition_variable listEnded;   // the calling thread's
  std::vector<std::unique_ptr<QueryReport>> finished;  // by line number modulo the window
  bool delivering = false;                             // a job hands reports out, outside the lock
  std::multimap<Clock::time_point, Work> retrying;     // soonest due first
  std::size_t busy = 0;  // jobs reading a line or making an attempt, which may be asked again
  QueryCounts counts;
  ServiceRates* services = nullptr;  // with --retry
  std::vector<JobNow> now;           // a job's each
};

QueryCounts CountsNow(Shared& shared) {
  QueryCounts counts = shared.counts;
  if (shared.services != nullptr) counts.heldRate = shared.services->HeldRate();
  const Clock::time_point at = Clock::now();
  for (JobNow& job : shared.now) {
    const std::lock_guard<std::mutex> lock(job.mutex);
    if (job.url == nullptr) continue;
    ++counts.waiting;
    const double seconds = std::chrono::duration<double>(at - job.started).count();
    if (counts.waiting == 1 || seconds > counts.oldestSeconds) {
      counts.oldestUrl = *job.url;
      counts.oldestSeconds = seconds;
    }
  }
  return counts;
}

bool AllDelivered(const Shared& shared) {
  return shared.inputEnded && shared.delivered == shared.read && !shared.delivering;
}

bool RoomToRead(const Shared& shared) {
  return !shared.inputEnded && !shared.reading && shared.read - shared.delivered < shared.window;
}

// Nothing is left to ask: the input ended, nothing waits to be asked again,
// and no job is making an attempt that may be asked again.
bool NothingLeft(const Shared& shared) {
  return shared.inputEnded && shared.busy == 0 && shared.retrying.empty();
}

// Hands out the finished reports from the next one in input order on, for as
// long as there are any; the caller's report was that next one. Other jobs
// go on meanwhile, and a report finished while this runs is handed out too.
void Deliver(Shared& shared, std::unique_lock<std::mutex>& lock) {
  shared.delivering = true;
  std::vector<std::unique_ptr<QueryReport>> batch;
  for (;;) {
    batch.clear();
    std::uint64_t delivered = shared.delivered;
    for (std::unique_ptr<QueryReport>* next = &shared.finished[delivered % shared.window];
         *next != nullptr; next = &shared.finished[delivered % shared.window]) {
      batch.push_back(std::move(*next));
      ++delivered;
    }
    if (batch.empty()) break;
    // The window has room again for the jobs held at its edge, if it was full.
    const bool wasFull = shared.read - shared.delivered >= shared.window;
    shared.delivered = delivered;
    if (wasFull && shared.idleJobs > 0) shared.jobWaiting.notify_all();
    lock.unlock();
    {
      const std::lock_guard<std::mutex> output(shared.output);
      for (const std::unique_ptr<QueryReport>& report : batch) shared.deliver(*report);
    }
    lock.lock();
  }
  shared.delivering = false;
  if (AllDelivered(shared)) shared.listEnded.notify_one();
}

// A line's report is final: it goes to its place in the window, and out at
// once when it is the next in input order and no other job is handing out.
void Finish(Shared& shared, std::unique_lock<std::mutex>& lock, std::uint64_t line,
            std::unique_ptr<QueryReport> report) {
  const Outcome outcome = OutcomeOf(*report);
  if (report->attempts > 1) {
    shared.counts.retries += static_cast<std::uint64_t>(report->attempts - 1);
  }
  shared.finished[line % shared.window] = std::move(report);
  ++shared.counts.done;
  if (outcome == Outcome::kTransferFailed || outcome == Outcome::kTimedOut) {
    ++shared.counts.transferFailed;
  }
  if (outcome == Outcome::kServiceError) ++shared.counts.serviceErrors;
  if (line == shared.delivered && !shared.delivering) Deliver(shared, lock);
}

// Wakes a job that waits, if any: the lock is taken first, so that a job
// about to wait is waiting by then.
void WakeOneJob(Shared& shared) {
  if (shared.idleJobs == 0) return;
  const std::lock_guard<std::mutex> lock(shared.mutex);
  shared.jobWaiting.notify_one();
}

// Reads the next line with the lock let go (the job holds `reading`, and
// counts as busy). True with `work` the line read, the lock still let go;
// false at the end of the input or when the window has no room after all,
// the lock held again.
bool ReadLine(Shared& shared, std::unique_lock<std::mutex>& lock, Work& work) {
  ++shared.busy;
  lock.unlock();
  ListEntry entry;
  const std::uint64_t line = shared.read;
  // Room may have gone while the role was taken: only `delivered` grows.
  const bool room = line - shared.delivered < shared.window;
  if (room && shared.next(entry)) {
    shared.read = line + 1;
    shared.reading = false;
    // Another job may read the next line now.
    WakeOneJob(shared);
    work.line = line;
    work.url = std::move(entry.url);
    work.attempts = 0;
    work.earlier = std::move(entry.earlier);
    return true;
  }
  lock.lock();
  --shared.busy;
  if (!room) {
    shared.reading = false;
    return false;
  }
  shared.inputEnded = true;
  shared.reading = false;
  if (shared.idleJobs > 0) shared.jobWaiting.notify_all();
  if (AllDelivered(shared)) shared.listEnded.notify_one();
  return false;
}

// What a job takes next: a retry that has come due, else the next line of
// the input, else it waits for either. True with the lock let go and the job
// busy; false once nothing is left. After Ctrl-C the waiting retries end as
// interrupted, one at a time.
bool TakeWork(Shared& shared, std::unique_lock<std::mutex>& lock, Work& work) {
  for (;;) {
    if (!shared.retrying.empty()) {
      const auto soonest = shared.retrying.begin();
      if (soonest->first <= Clock::now() || Interrupted()) {
        work = std::move(soonest->second);
        shared.retrying.erase(soonest);
        ++shared.busy;
        lock.unlock();
        return true;
      }
    }
    // A lone job asks its waiting retries first: input that does not come
    // (a program that writes the next URL once it has read this answer)
    // would hold them for ever. With more jobs, the others are there.
    const bool retriesFirst = shared.now.size() == 1 && !shared.retrying.empty();
    if (!retriesFirst && RoomToRead(shared) && !shared.reading.exchange(true)) {
      if (ReadLine(shared, lock, work)) return true;
      continue;
    }
    if (NothingLeft(shared)) return false;
    ++shared.idleJobs;
    // Looked at again once counted as waiting: a job that lets go of the
    // input afterwards sees the count and wakes one.
    if (retriesFirst || !RoomToRead(shared)) {
      if (shared.retrying.empty()) {
        shared.jobWaiting.wait(lock);
      } else {
        // A copy: another job may take the soonest retry, its key with it,
        // while this one waits.
        const Clock::time_point until =
            std::min(shared.retrying.begin()->first, Clock::now() + kInterruptCheck);
        shared.jobWaiting.wait_until(lock, until);
      }
    }
    --shared.idleJobs;
  }
}

struct JobHandleCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

void QueryLines(const ListRules& rules, const Pacing& pacing, Shared& shared, JobNow& now) {
  // The job's handle, with libcurl's transfer machinery built once for all
  // its queries, and the connections they keep; gone before the share.
  const std::unique_ptr<CURL, JobHandleCleanup> handle(
      rules.options.shared != nullptr ? curl_easy_init() : nullptr);
  QueryOptions options = rules.options;
  options.keptHandle = handle.get();
  std::unique_lock<std::mutex> lock(shared.mutex);
  Work work;
  while (TakeWork(shared, lock, work)) {
    std::unique_ptr<QueryReport> report;
    std::optional<double> askAgainAfter;
    if (work.earlier) {
      report = std::make_unique<QueryReport>(std::move(*work.earlier));
      work.earlier.reset();
    } else if (work.attempts > 0 && Interrupted()) {
      report = std::make_unique<QueryReport>(InterruptedWhileWaiting(work.url, work.attempts));
    } else {
      {
        const std::lock_guard<std::mutex> running(now.mutex);
        now.url = &work.url;
        now.started = Clock::now();
      }
      Attempted attempted = AttemptOnce(work.url, work.attempts + 1, rules.retry, pacing,
                                        [&] { return QueryThroughLibrary(work.url, options); });
      {
        const std::lock_guard<std::mutex> running(now.mutex);
        now.url = nullptr;
      }
      askAgainAfter = attempted.askAgainAfter;
      if (!askAgainAfter) report = std::make_unique<QueryReport>(std::move(attempted.report));
    }
    lock.lock();
    --shared.busy;
    if (askAgainAfter) {
      const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*askAgainAfter));
      ++work.attempts;
      shared.retrying.emplace(due, std::move(work));
      // A job with nothing to do waits for it to come due.
      if (shared.idleJobs > 0) shared.jobWaiting.notify_one();
    } else {
      Finish(shared, lock, work.line, std::move(report));
    }
    // The last attempt of the list ended: the jobs waiting for it may go.
    if (NothingLeft(shared) && shared.idleJobs > 0) shared.jobWaiting.notify_all();
  }
}

}  // namespace

void RunInInputOrder(const NextEntry& nextEntry, int jobs, const ListRules& rules,
                     const std::function<void(const QueryReport&)>& deliver,
                     const std::function<void(const QueryCounts&)>& idle) {
  const auto threads = static_cast<std::size_t>(jobs < 1 ? 1 : jobs);
  Shared shared(nextEntry, deliver, threads);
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
  std::vector<std::thread> queriers;
  queriers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    queriers.emplace_back(QueryLines, std::cref(rules), std::cref(pacing), std::ref(shared),
                          std::ref(shared.now[i]));
  }

  // The progress line, a few times a second until every report is out.
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (!shared.listEnded.wait_for(lock, kIdleInterval, [&] { return AllDelivered(shared); })) {
    lock.unlock();
    {
      const std::lock_guard<std::mutex> output(shared.output);
      const QueryCounts counts = [&] {
        const std::lock_guard<std::mutex> again(shared.mutex);
        return CountsNow(shared);
      }();
      idle(counts);
    }
    lock.lock();
  }
  lock.unlock();
  for (std::thread& querier : queriers) querier.join();
}

}  // namespace zarngeo_cli
