// SPDX-License-Identifier: MIT
// zarngeo-bench-client: one process that runs a fixed number of queries, for
// instruction counts under callgrind, CPU time and peak memory.
//
//   zarngeo-bench-client MODE COUNT URL [flat|nested [THREADS]]
//   zarngeo-bench-client --round-robin MODE,MODE... ROUNDS URL [flat|nested [THREADS [WARMUP]]]
//
// MODE: "library", ZarnGeoQuery; "library-new-thread", ZarnGeoQuery on a
// thread started for that one query and ended after it (its CPU time counted
// with the caller's); "transfer", the query's own transfer (every
// option, the body sink and the head watcher) without interpreting the reply;
// "curl", a plain GET with libcurl's defaults; "curl-nosignal", the same with
// CURLOPT_NOSIGNAL (the anchor); "curl-nosignal-protocols",
// "curl-nosignal-header", "curl-nosignal-lowspeed" and
// "curl-nosignal-keepalive", the anchor plus one option of the query's each;
// "careful", the careful hand-written client (CURLOPT_NOSIGNAL, the protocol
// list "http,https", the low-speed limit, TCP keepalive, the body kept in a
// buffer, not interpreted); "curl-shared-store", the anchor whose TLS
// contexts share one trust store loaded once for the process (built only
// with OpenSSL's headers); "naive", the straightforward way for comparison:
// the anchor with the body grown in a std::string, then a default Document
// parsed with default flags.
//
// Prints "queries=N completed=N positions=N peak_rss_kib=N" on standard output;
// "zarngeo-bench-client --modes" prints the modes, one a line.
//
// --round-robin runs the listed modes (up to 8) in one process, so that they
// meet the same process state and the same timing-dependent passes of
// libcurl's transfer loop: each thread makes WARMUP rounds (default 2) that
// are not counted, waits for the others, then ROUNDS rounds of one query of
// every mode, the order rotating by one each round. The query of the mode in
// position I is made through MeasuredSlot<I>, whose inclusive cost under
// callgrind is that mode's instructions; each query's CPU time on its thread
// (CLOCK_THREAD_CPUTIME_ID) and wall time are summed. Prints one line a mode:
// "mode=NAME slot=I queries=N completed=N positions=N cpu_ns=N wall_ns=N"
// (sums over all threads).
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <rapidjson/document.h>

#include "bare_transfer.h"
#include "query/run_query.h"
#include "zarngeo.h"

namespace {

constexpr const char* kUsage =
    "usage: zarngeo-bench-client MODE COUNT URL [flat|nested [THREADS]]\n"
    "       zarngeo-bench-client --round-robin MODE,MODE... ROUNDS URL"
    " [flat|nested [THREADS [WARMUP]]]\n"
    "       zarngeo-bench-client --modes   (prints the modes)\n";

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

bool NaiveQuery(const char* url) {
  std::string body;
  if (!zarngeo_bench::PlainGet(url, &AppendToString, &body, zarngeo_bench::kNoSignalGet)) {
    return false;
  }
  rapidjson::Document document;
  document.Parse(body.c_str());
  return !document.HasParseError() && document.IsObject();
}

bool QueryTransferOnly(const char* url) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  zarngeo::QueryTransfer<zarngeo::Silent> transfer;
  transfer.handle = handle;
  transfer.tell = &zarngeo::kSilent;
  const bool delivered =
      zarngeo::PrepareQueryTransfer(url, transfer) == zarngeo::TransferSetUp::kReady &&
      zarngeo::DeliveredWholeReply(curl_easy_perform(handle), transfer.head);
  curl_easy_cleanup(handle);
  return delivered && transfer.body.size() != 0;
}

enum class Mode { kLibrary, kLibraryNewThread, kTransfer, kBare, kCareful, kNaive };

struct ModeName {
  const char* name = nullptr;
  Mode mode = Mode::kLibrary;
  zarngeo_bench::BareOptions options;
};

constexpr ModeName kModes[] = {
    {"library", Mode::kLibrary, {}},
    {"library-new-thread", Mode::kLibraryNewThread, {}},
    {"transfer", Mode::kTransfer, {}},
    {"curl", Mode::kBare, zarngeo_bench::kDefaultGet},
    {"curl-nosignal", Mode::kBare, zarngeo_bench::kNoSignalGet},
    {"curl-nosignal-protocols", Mode::kBare, {true, true, false, false, false, false}},
    {"curl-nosignal-header", Mode::kBare, {true, false, true, false, false, false}},
    {"curl-nosignal-lowspeed", Mode::kBare, {true, false, false, true, false, false}},
    {"curl-nosignal-keepalive", Mode::kBare, {true, false, false, false, true, false}},
    {"careful", Mode::kCareful, zarngeo_bench::kCarefulGet},
#if defined(ZARNGEO_BENCH_SHARED_STORE)
    {"curl-shared-store", Mode::kBare, zarngeo_bench::kSharedStoreGet},
#endif
    {"naive", Mode::kNaive, {}},
};

struct Tally {
  long completed = 0;  // transfers that finished
  long positions = 0;  // of those, replies that gave a position
};

long long Nanoseconds(clockid_t clock) noexcept {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// CPU time that threads started for this thread's queries spent.
thread_local long long t_helperCpuNs = 0;

void OneQuery(const ModeName& mode, const char* url, int kind, Tally& tally) {
  if (mode.mode == Mode::kLibraryNewThread) {
    long long cpu = 0;
    ModeName onThread = mode;
    onThread.mode = Mode::kLibrary;
    std::thread([&] {
      const long long start = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
      OneQuery(onThread, url, kind, tally);
      cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }).join();
    t_helperCpuNs += cpu;
    return;
  }
  if (mode.mode == Mode::kLibrary) {
    // A failed transfer leaves the record alone; a completed one writes code.
    GeoQueryResult result;
    result.code = INT16_MIN;
    const int status = ZarnGeoQuery(url, kind, &result);
    if (result.code != INT16_MIN) ++tally.completed;
    if (status == 0) ++tally.positions;
    return;
  }
  std::size_t bytes = 0;
  const bool done = mode.mode == Mode::kNaive      ? NaiveQuery(url)
                    : mode.mode == Mode::kTransfer ? QueryTransferOnly(url)
                    : mode.mode == Mode::kCareful
                        ? zarngeo_bench::CarefulGet(url, bytes) && bytes != 0
                        : zarngeo_bench::BareTransfer(url, bytes, mode.options);
  if (done) {
    ++tally.completed;
    ++tally.positions;
  }
}

Tally RunQueries(const ModeName& mode, long count, const char* url, int kind) {
  Tally tally;
  for (long i = 0; i < count; ++i) OneQuery(mode, url, kind, tally);
  return tally;
}

// One function per position in a round-robin list, so that callgrind counts
// each mode's queries apart (its inclusive cost). Each keeps a count of its
// own, which also keeps the compiler from folding them into one.
std::atomic<long> g_slotCalls[8];

template <int Slot>
[[gnu::noinline]] void MeasuredSlot(const ModeName& mode, const char* url, int kind, Tally& tally) {
  g_slotCalls[Slot].fetch_add(1, std::memory_order_relaxed);
  OneQuery(mode, url, kind, tally);
}

using Measured = void (*)(const ModeName&, const char*, int, Tally&);
constexpr Measured kSlots[] = {&MeasuredSlot<0>, &MeasuredSlot<1>, &MeasuredSlot<2>,
                               &MeasuredSlot<3>, &MeasuredSlot<4>, &MeasuredSlot<5>,
                               &MeasuredSlot<6>, &MeasuredSlot<7>};
constexpr std::size_t kMaxSlots = std::size(kSlots);

struct SlotTally {
  Tally tally;
  long queries = 0;
  long long cpuNs = 0;
  long long wallNs = 0;
};

// Every thread waits here until all have warmed up.
class StartLine {
 public:
  explicit StartLine(long threads) : waiting_(threads) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      ready_.notify_all();
      return;
    }
    ready_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  long waiting_;
};

void RoundRobin(const std::vector<const ModeName*>& modes, long rounds, long warmup,
                const char* url, int kind, std::size_t first, StartLine& start,
                std::vector<SlotTally>& slots) {
  const std::size_t n = modes.size();
  Tally unused;
  for (long r = 0; r < warmup; ++r) {
    for (const ModeName* mode : modes) OneQuery(*mode, url, kind, unused);
  }
  start.ArriveAndWait();
  for (long r = 0; r < rounds; ++r) {
    for (std::size_t step = 0; step < n; ++step) {
      const std::size_t slot = (first + step) % n;
      SlotTally& mine = slots[slot];
      const long long cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID) + t_helperCpuNs;
      const long long wall = Nanoseconds(CLOCK_MONOTONIC);
      kSlots[slot](*modes[slot], url, kind, mine.tally);
      mine.wallNs += Nanoseconds(CLOCK_MONOTONIC) - wall;
      mine.cpuNs += Nanoseconds(CLOCK_THREAD_CPUTIME_ID) + t_helperCpuNs - cpu;
      ++mine.queries;
    }
    first = (first + 1) % n;
  }
}

const ModeName* FindMode(const char* name, std::size_t length) {
  for (const ModeName& candidate : kModes) {
    if (std::strlen(candidate.name) == length && std::strncmp(name, candidate.name, length) == 0) {
      return &candidate;
    }
  }
  return nullptr;
}

bool ParseCount(const char* text, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > max) return false;
  out = value;
  return true;
}

int RoundRobinMain(int argc, char** argv) {
  // --round-robin MODES ROUNDS URL [KIND [THREADS [WARMUP]]]
  long rounds = 0;
  long threads = 1;
  long warmup = 2;
  if (argc < 5 || argc > 8 || !ParseCount(argv[3], 10'000'000, rounds) ||
      (argc >= 7 && (!ParseCount(argv[6], 64, threads) || threads == 0)) ||
      (argc == 8 && !ParseCount(argv[7], 1000, warmup))) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  std::vector<const ModeName*> modes;
  for (const char* name = argv[2];;) {
    const std::size_t length = std::strcspn(name, ",");
    const ModeName* mode = FindMode(name, length);
    if (mode == nullptr || modes.size() == kMaxSlots) {
      std::fputs(kUsage, stderr);
      return 64;
    }
    modes.push_back(mode);
    if (name[length] == '\0') break;
    name += length + 1;
  }
  const char* url = argv[4];
  const int kind =
      argc >= 6 && std::strcmp(argv[5], "nested") == 0 ? ZARNGEO_REPLY_NESTED : ZARNGEO_REPLY_FLAT;

  StartLine start(threads);
  std::vector<std::vector<SlotTally>> perThread(static_cast<std::size_t>(threads),
                                                std::vector<SlotTally>(modes.size()));
  std::vector<std::thread> workers;
  for (long t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const auto index = static_cast<std::size_t>(t);
      RoundRobin(modes, rounds, warmup, url, kind, index % modes.size(), start, perThread[index]);
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (std::size_t slot = 0; slot < modes.size(); ++slot) {
    SlotTally sum;
    for (const std::vector<SlotTally>& slots : perThread) {
      sum.tally.completed += slots[slot].tally.completed;
      sum.tally.positions += slots[slot].tally.positions;
      sum.queries += slots[slot].queries;
      sum.cpuNs += slots[slot].cpuNs;
      sum.wallNs += slots[slot].wallNs;
    }
    std::printf(
        "mode=%s slot=%zu queries=%ld completed=%ld positions=%ld cpu_ns=%lld wall_ns=%lld\n",
        modes[slot]->name, slot, sum.queries, sum.tally.completed, sum.tally.positions, sum.cpuNs,
        sum.wallNs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--modes") == 0) {
    for (const ModeName& mode : kModes) std::puts(mode.name);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--round-robin") == 0) return RoundRobinMain(argc, argv);
  long count = 0;
  long threads = 1;
  if (argc < 4 || argc > 6 || !ParseCount(argv[2], 10'000'000, count) ||
      (argc == 6 && (!ParseCount(argv[5], 64, threads) || threads == 0))) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const ModeName* mode = FindMode(argv[1], std::strlen(argv[1]));
  if (mode == nullptr) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const char* url = argv[3];
  const int kind =
      argc >= 5 && std::strcmp(argv[4], "nested") == 0 ? ZARNGEO_REPLY_NESTED : ZARNGEO_REPLY_FLAT;

  // The queries are shared out evenly; every thread starts at once.
  std::vector<Tally> tallies(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (long t = 0; t < threads; ++t) {
    const long share = count / threads + (t < count % threads ? 1 : 0);
    workers.emplace_back([&tallies, t, mode, share, url, kind] {
      tallies[static_cast<std::size_t>(t)] = RunQueries(*mode, share, url, kind);
    });
  }
  Tally total;
  for (long t = 0; t < threads; ++t) {
    workers[static_cast<std::size_t>(t)].join();
    total.completed += tallies[static_cast<std::size_t>(t)].completed;
    total.positions += tallies[static_cast<std::size_t>(t)].positions;
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("queries=%ld completed=%ld positions=%ld peak_rss_kib=%ld\n", count, total.completed,
              total.positions, usage.ru_maxrss);
  return 0;
}
