// SPDX-License-Identifier: MIT
// Whole queries against the sample service (another process) next to plain
// libcurl GETs of the same URLs: the default GET and the anchor, a GET with
// CURLOPT_NOSIGNAL, with 1 to 16 threads querying at once. The service's base
// URL comes from ZARNGEO_BENCH_SERVICE; ZARNGEO_BENCH_ADDRESSES (default 1)
// says on how many of 127.0.0.1 to 127.0.0.N it listens, and the queries go
// round them, so that many threads do not run out of ephemeral ports.
//
// query/library, query/curl and query/curl_nosignal run each kind alone
// (throughput per kind); query/paired runs one of each per round, in rotating
// order, timing each, so that all three meet the same load and its swings
// ("ratio_nosignal" and "ratio_default" are library time over the GET's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "allocation_counter.h"
#include "bare_transfer.h"
#include "zarngeo.h"

namespace {

struct Route {
  const char* name;
  const char* path;
  int kind;
};

constexpr Route kRoutes[] = {
    {"flat", "/flat", ZARNGEO_REPLY_FLAT},
    {"nested", "/nested", ZARNGEO_REPLY_NESTED},
};

constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};

enum Kind { kLibrary, kNoSignalGet, kDefaultGet, kKinds };

bool OneQuery(Kind kind, const std::string& url, int replyKind) noexcept {
  if (kind == kLibrary) {
    GeoQueryResult result;
    return ZarnGeoQuery(url.c_str(), replyKind, &result) == 0;
  }
  std::size_t bytes = 0;
  const zarngeo_bench::BareOptions options =
      kind == kNoSignalGet ? zarngeo_bench::kNoSignalGet : zarngeo_bench::kDefaultGet;
  return zarngeo_bench::BareTransfer(url.c_str(), bytes, options) && bytes != 0;
}

// Each thread starts on an address of its own and moves to the next one with
// every round.
class AddressCursor {
 public:
  AddressCursor(const std::vector<std::string>& urls, int thread)
      : urls_(urls), next_(static_cast<std::size_t>(thread) % urls.size()) {}
  const std::string& Next() noexcept {
    const std::string& url = urls_[next_];
    next_ = next_ + 1 == urls_.size() ? 0 : next_ + 1;
    return url;
  }

 private:
  const std::vector<std::string>& urls_;
  std::size_t next_;
};

void Alone(benchmark::State& state, const std::vector<std::string>& urls, Kind kind,
           int replyKind) {
  bool failed = false;
  AddressCursor cursor(urls, state.thread_index());
  const std::size_t before = zarngeo_bench::AllocationsOnThisThread();
  for (auto _ : state) failed |= !OneQuery(kind, cursor.Next(), replyKind);
  const std::size_t allocations = zarngeo_bench::AllocationsOnThisThread() - before;
  if (failed) state.SkipWithError("a query failed");
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()),
                         benchmark::Counter::kAvgThreads);
}

void Paired(benchmark::State& state, const std::vector<std::string>& urls, int replyKind) {
  using Clock = std::chrono::steady_clock;
  Clock::duration spent[kKinds] = {};
  bool failed = false;
  AddressCursor cursor(urls, state.thread_index());
  // The order rotates, so each kind runs first, second and third equally often.
  int first = state.thread_index() % kKinds;
  for (auto _ : state) {
    const std::string& url = cursor.Next();
    for (int step = 0; step < kKinds; ++step) {
      const auto kind = static_cast<Kind>((first + step) % kKinds);
      const Clock::time_point start = Clock::now();
      failed |= !OneQuery(kind, url, replyKind);
      spent[kind] += Clock::now() - start;
    }
    first = (first + 1) % kKinds;
  }
  if (failed) state.SkipWithError("a query failed");
  const auto rounds = static_cast<double>(state.iterations());
  const auto micros = [rounds](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / rounds;
  };
  using benchmark::Counter;
  const double library = micros(spent[kLibrary]);
  const double noSignal = micros(spent[kNoSignalGet]);
  const double plain = micros(spent[kDefaultGet]);
  state.counters["library_us"] = Counter(library, Counter::kAvgThreads);
  state.counters["nosignal_us"] = Counter(noSignal, Counter::kAvgThreads);
  state.counters["default_us"] = Counter(plain, Counter::kAvgThreads);
  state.counters["ratio_nosignal"] = Counter(library / noSignal, Counter::kAvgThreads);
  state.counters["ratio_default"] = Counter(library / plain, Counter::kAvgThreads);
}

int AddressCount() {
  const char* text = std::getenv("ZARNGEO_BENCH_ADDRESSES");
  const int count = text == nullptr ? 1 : std::atoi(text);
  return count >= 1 && count <= 16 ? count : 1;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* service = std::getenv("ZARNGEO_BENCH_SERVICE");
  if (service == nullptr || *service == '\0') {
    std::fputs("zarngeo-bench-query: set ZARNGEO_BENCH_SERVICE to the sample service's URL\n",
               stderr);
    return 64;
  }
  static std::vector<std::string> urls[std::size(kRoutes)];
  for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
    const Route& route = kRoutes[i];
    const std::vector<std::string>& spread = urls[i] =
        zarngeo_bench::SpreadOverAddresses(service, route.path, AddressCount());
    const int replyKind = route.kind;
    const std::string suffix = std::string("/") + route.name;
    // Thread scaling on the first route only; the others run single-threaded.
    const auto configure = [i](auto* run) {
      run->UseRealTime();
      if (i == 0) {
        for (int threads : kThreadCounts) run->Threads(threads);
      }
    };
    const std::pair<const char*, Kind> alone[] = {{"query/library", kLibrary},
                                                  {"query/curl_nosignal", kNoSignalGet},
                                                  {"query/curl", kDefaultGet}};
    for (const auto& [name, kind] : alone) {
      configure(benchmark::RegisterBenchmark(
          (name + suffix).c_str(), [&spread, kind = kind, replyKind](benchmark::State& state) {
            Alone(state, spread, kind, replyKind);
          }));
    }
    configure(benchmark::RegisterBenchmark(
        ("query/paired" + suffix).c_str(),
        [&spread, replyKind](benchmark::State& state) { Paired(state, spread, replyKind); }));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
