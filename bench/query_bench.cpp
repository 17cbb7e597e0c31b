// SPDX-License-Identifier: MIT
// Whole queries against the sample service (another process, on 127.0.0.1)
// next to plain libcurl GETs of the same URLs, with 1 to 8 threads querying at
// once. The service's base URL comes from ZARNGEO_BENCH_SERVICE.
//
// query/library and query/curl run each kind alone (throughput per kind);
// query/paired runs one of each per round, in alternating order, timing each,
// so that both kinds meet the same load and its swings ("ratio" is library
// time over curl time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

constexpr int kThreadCounts[] = {1, 2, 4, 8};

void Finish(benchmark::State& state, std::size_t allocations, bool failed) {
  if (failed) state.SkipWithError("a query failed");
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()),
                         benchmark::Counter::kAvgThreads);
}

void LibraryQuery(benchmark::State& state, const std::string& url, int kind) {
  bool failed = false;
  const std::size_t before = zarngeo_bench::AllocationsOnThisThread();
  for (auto _ : state) {
    GeoQueryResult result;
    failed |= ZarnGeoQuery(url.c_str(), kind, &result) != 0;
    benchmark::DoNotOptimize(result);
  }
  Finish(state, zarngeo_bench::AllocationsOnThisThread() - before, failed);
}

void BareCurlQuery(benchmark::State& state, const std::string& url) {
  bool failed = false;
  const std::size_t before = zarngeo_bench::AllocationsOnThisThread();
  for (auto _ : state) {
    std::size_t bytes = 0;
    failed |= !zarngeo_bench::BareTransfer(url.c_str(), bytes) || bytes == 0;
    benchmark::DoNotOptimize(bytes);
  }
  Finish(state, zarngeo_bench::AllocationsOnThisThread() - before, failed);
}

bool OneQuery(bool library, const std::string& url, int kind) noexcept {
  if (library) {
    GeoQueryResult result;
    return ZarnGeoQuery(url.c_str(), kind, &result) == 0;
  }
  std::size_t bytes = 0;
  return zarngeo_bench::BareTransfer(url.c_str(), bytes) && bytes != 0;
}

void PairedQueries(benchmark::State& state, const std::string& url, int kind) {
  using Clock = std::chrono::steady_clock;
  Clock::duration spent[2] = {};  // [0] curl, [1] library
  bool failed = false;
  bool libraryFirst = state.thread_index() % 2 == 0;
  for (auto _ : state) {
    for (const bool library : {libraryFirst, !libraryFirst}) {
      const Clock::time_point start = Clock::now();
      failed |= !OneQuery(library, url, kind);
      spent[library ? 1 : 0] += Clock::now() - start;
    }
    libraryFirst = !libraryFirst;
  }
  if (failed) state.SkipWithError("a query failed");
  const double rounds = static_cast<double>(state.iterations());
  const auto micros = [rounds](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / rounds;
  };
  using benchmark::Counter;
  state.counters["library_us"] = Counter(micros(spent[1]), Counter::kAvgThreads);
  state.counters["curl_us"] = Counter(micros(spent[0]), Counter::kAvgThreads);
  state.counters["ratio"] = Counter(micros(spent[1]) / micros(spent[0]), Counter::kAvgThreads);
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
  static std::string urls[std::size(kRoutes)];
  for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
    const Route& route = kRoutes[i];
    const std::string& url = urls[i] = std::string(service) + route.path;
    const int kind = route.kind;
    auto* library = benchmark::RegisterBenchmark(
        (std::string("query/library/") + route.name).c_str(),
        [&url, kind](benchmark::State& state) { LibraryQuery(state, url, kind); });
    auto* bare = benchmark::RegisterBenchmark(
        (std::string("query/curl/") + route.name).c_str(),
        [&url](benchmark::State& state) { BareCurlQuery(state, url); });
    auto* paired = benchmark::RegisterBenchmark(
        (std::string("query/paired/") + route.name).c_str(),
        [&url, kind](benchmark::State& state) { PairedQueries(state, url, kind); });
    // Thread scaling on the first route only; the others run single-threaded.
    for (auto* run : {library, bare, paired}) {
      run->UseRealTime();
      if (i == 0) {
        for (int threads : kThreadCounts) run->Threads(threads);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
