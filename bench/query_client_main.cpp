// SPDX-License-Identifier: MIT
// zarngeo-bench-client: one process that runs a fixed number of queries, for
// instruction counts under callgrind and for peak memory.
//
//   zarngeo-bench-client library|curl|naive COUNT URL [flat|nested [THREADS]]
//
// "naive" is the straightforward way for comparison: libcurl with the body
// grown in a std::string, then a default Document parsed with default flags.
//
// Prints "queries=N completed=N positions=N peak_rss_kib=N" on standard output.
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "bare_transfer.h"
#include "zarngeo.h"

namespace {

constexpr const char* kUsage =
    "usage: zarngeo-bench-client library|curl|naive COUNT URL [flat|nested [THREADS]]\n";

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

bool NaiveQuery(const char* url) {
  std::string body;
  if (!zarngeo_bench::PlainGet(url, &AppendToString, &body)) return false;
  rapidjson::Document document;
  document.Parse(body.c_str());
  return !document.HasParseError() && document.IsObject();
}

enum class Mode { kLibrary, kCurl, kNaive };

struct Tally {
  long completed = 0;  // transfers that finished
  long positions = 0;  // of those, replies that gave a position
};

Tally RunQueries(Mode mode, long count, const char* url, int kind) {
  Tally tally;
  for (long i = 0; i < count; ++i) {
    if (mode == Mode::kLibrary) {
      // A failed transfer leaves the record alone; a completed one writes code.
      GeoQueryResult result;
      result.code = INT16_MIN;
      const int status = ZarnGeoQuery(url, kind, &result);
      if (result.code != INT16_MIN) ++tally.completed;
      if (status == 0) ++tally.positions;
      continue;
    }
    std::size_t bytes = 0;
    const bool done =
        mode == Mode::kNaive ? NaiveQuery(url) : zarngeo_bench::BareTransfer(url, bytes);
    if (done) {
      ++tally.completed;
      ++tally.positions;
    }
  }
  return tally;
}

bool ParseCount(const char* text, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > max) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 0;
  long threads = 1;
  if (argc < 4 || argc > 6 || !ParseCount(argv[2], 10'000'000, count) ||
      (argc == 6 && (!ParseCount(argv[5], 64, threads) || threads == 0))) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  Mode mode = Mode::kCurl;
  if (std::strcmp(argv[1], "library") == 0) {
    mode = Mode::kLibrary;
  } else if (std::strcmp(argv[1], "naive") == 0) {
    mode = Mode::kNaive;
  } else if (std::strcmp(argv[1], "curl") != 0) {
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
      tallies[static_cast<std::size_t>(t)] = RunQueries(mode, share, url, kind);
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
