// SPDX-License-Identifier: MIT
// zarngeo-bench-client: one process that runs a fixed number of queries, for
// instruction counts under callgrind and for peak memory.
//
//   zarngeo-bench-client MODE COUNT URL [flat|nested [THREADS]]
//
// MODE: "library", ZarnGeoQuery; "transfer", the query's own transfer (every
// option, the body sink and the head watcher) without interpreting the reply;
// "curl", a plain GET with libcurl's defaults; "curl-nosignal", the same with
// CURLOPT_NOSIGNAL (the anchor); "curl-nosignal-protocols",
// "curl-nosignal-header", "curl-nosignal-lowspeed" and
// "curl-nosignal-keepalive", the anchor plus one option of the query's each;
// "naive", the straightforward way for comparison: the anchor with the body
// grown in a std::string, then a default Document parsed with default flags.
//
// Prints "queries=N completed=N positions=N peak_rss_kib=N" on standard output;
// "zarngeo-bench-client --modes" prints the modes, one a line.
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <rapidjson/document.h>

#include "bare_transfer.h"
#include "query/query_transfer.h"
#include "zarngeo.h"

namespace {

constexpr const char* kUsage =
    "usage: zarngeo-bench-client MODE COUNT URL [flat|nested [THREADS]]\n"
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
  zarngeo::QueryTransfer transfer;
  const bool delivered = zarngeo::PrepareQueryTransfer(handle, url, transfer) &&
                         zarngeo::DeliveredWholeReply(curl_easy_perform(handle), transfer);
  curl_easy_cleanup(handle);
  return delivered && transfer.body.size() != 0;
}

enum class Mode { kLibrary, kTransfer, kBare, kNaive };

struct ModeName {
  const char* name;
  Mode mode;
  zarngeo_bench::BareOptions options;
};

constexpr ModeName kModes[] = {
    {"library", Mode::kLibrary, {}},
    {"transfer", Mode::kTransfer, {}},
    {"curl", Mode::kBare, zarngeo_bench::kDefaultGet},
    {"curl-nosignal", Mode::kBare, zarngeo_bench::kNoSignalGet},
    {"curl-nosignal-protocols", Mode::kBare, {true, true, false, false, false}},
    {"curl-nosignal-header", Mode::kBare, {true, false, true, false, false}},
    {"curl-nosignal-lowspeed", Mode::kBare, {true, false, false, true, false}},
    {"curl-nosignal-keepalive", Mode::kBare, {true, false, false, false, true}},
    {"naive", Mode::kNaive, {}},
};

struct Tally {
  long completed = 0;  // transfers that finished
  long positions = 0;  // of those, replies that gave a position
};

Tally RunQueries(const ModeName& mode, long count, const char* url, int kind) {
  Tally tally;
  for (long i = 0; i < count; ++i) {
    if (mode.mode == Mode::kLibrary) {
      // A failed transfer leaves the record alone; a completed one writes code.
      GeoQueryResult result;
      result.code = INT16_MIN;
      const int status = ZarnGeoQuery(url, kind, &result);
      if (result.code != INT16_MIN) ++tally.completed;
      if (status == 0) ++tally.positions;
      continue;
    }
    std::size_t bytes = 0;
    const bool done = mode.mode == Mode::kNaive ? NaiveQuery(url)
                      : mode.mode == Mode::kTransfer
                          ? QueryTransferOnly(url)
                          : zarngeo_bench::BareTransfer(url, bytes, mode.options);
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
  if (argc == 2 && std::strcmp(argv[1], "--modes") == 0) {
    for (const ModeName& mode : kModes) std::puts(mode.name);
    return 0;
  }
  long count = 0;
  long threads = 1;
  if (argc < 4 || argc > 6 || !ParseCount(argv[2], 10'000'000, count) ||
      (argc == 6 && (!ParseCount(argv[5], 64, threads) || threads == 0))) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const ModeName* mode = nullptr;
  for (const ModeName& candidate : kModes) {
    if (std::strcmp(argv[1], candidate.name) == 0) mode = &candidate;
  }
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
