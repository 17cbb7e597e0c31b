// SPDX-License-Identifier: MIT
// zarngeo-bench-peak: how far one step raises a process's peak resident
// memory, for a reply whose parse needs a deep stack.
//
//   zarngeo-bench-peak library|reader BASE_URL PATH
//
// "library": one ZarnGeoQuery of BASE_URL/flat to load and warm everything,
// then the measured step, one ZarnGeoQuery of BASE_URL+PATH.
// "reader": the reply of BASE_URL+PATH fetched into memory first, then the
// measured step, a plain iterative RapidJSON Reader (default allocator, a
// handler that keeps nothing) over that text.
//
// Prints "raise_kib=N code=N" (code: the query's result, or 0/1 for the
// reader's success/failure).
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <rapidjson/reader.h>

#include "bare_transfer.h"
#include "zarngeo.h"

namespace {

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

int ReaderStep(const std::string& url, long& raise) {
  std::string text;
  text.reserve(std::size_t{1} << 20);  // one block, so that growing it frees nothing to reuse
  if (!zarngeo_bench::PlainGet(url.c_str(), &AppendToString, &text, zarngeo_bench::kNoSignalGet))
    return 2;
  rapidjson::BaseReaderHandler<> ignore;
  {
    rapidjson::Reader warm;
    rapidjson::StringStream small("[1]");
    warm.Parse<rapidjson::kParseIterativeFlag>(small, ignore);
  }
  const long before = PeakKib();
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text.c_str());
  const bool failed = reader.Parse<rapidjson::kParseIterativeFlag>(stream, ignore).IsError();
  raise = PeakKib() - before;
  return failed ? 1 : 0;
}

int LibraryStep(const std::string& base, const std::string& url, long& raise) {
  GeoQueryResult result{};
  ZarnGeoQuery((base + "/flat").c_str(), ZARNGEO_REPLY_FLAT, &result);
  const long before = PeakKib();
  const int code = ZarnGeoQuery(url.c_str(), ZARNGEO_REPLY_FLAT, &result);
  raise = PeakKib() - before;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "library") != 0 && std::strcmp(argv[1], "reader") != 0)) {
    std::fputs("usage: zarngeo-bench-peak library|reader BASE_URL PATH\n", stderr);
    return 64;
  }
  const std::string base = argv[2];
  const std::string url = base + argv[3];
  long raise = 0;
  const int code =
      std::strcmp(argv[1], "library") == 0 ? LibraryStep(base, url, raise) : ReaderStep(url, raise);
  std::printf("raise_kib=%ld code=%d\n", raise, code);
  return 0;
}
