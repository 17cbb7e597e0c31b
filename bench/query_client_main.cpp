// zarngeo-bench-client: one process that runs a fixed number of queries, for
// instruction counts under callgrind and for peak memory.
//
//   zarngeo-bench-client library|curl|naive COUNT URL [flat|nested]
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

#include <curl/curl.h>
#include <rapidjson/document.h>

#include "bare_transfer.h"
#include "zarngeo.h"

namespace {

constexpr const char* kUsage =
    "usage: zarngeo-bench-client library|curl|naive COUNT URL [flat|nested]\n";

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

bool NaiveQuery(const char* url) {
  std::string body;
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  const CURLcode outcome = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  if (outcome != CURLE_OK) return false;
  rapidjson::Document document;
  document.Parse(body.c_str());
  return !document.HasParseError() && document.IsObject();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const bool library = std::strcmp(argv[1], "library") == 0;
  const bool naive = std::strcmp(argv[1], "naive") == 0;
  if (!library && !naive && std::strcmp(argv[1], "curl") != 0) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  char* end = nullptr;
  errno = 0;
  const long count = std::strtol(argv[2], &end, 10);
  if (errno != 0 || *end != '\0' || count < 0 || count > 10'000'000) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const char* url = argv[3];
  const int kind =
      argc == 5 && std::strcmp(argv[4], "nested") == 0 ? ZARNGEO_REPLY_NESTED : ZARNGEO_REPLY_FLAT;

  long completed = 0;  // transfers that finished
  long positions = 0;  // of those, replies that gave a position
  for (long i = 0; i < count; ++i) {
    if (library) {
      // A failed transfer leaves the record alone; a completed one writes code.
      GeoQueryResult result;
      result.code = INT16_MIN;
      const int status = ZarnGeoQuery(url, kind, &result);
      if (result.code != INT16_MIN) ++completed;
      if (status == 0) ++positions;
    } else if (naive) {
      if (NaiveQuery(url)) {
        ++completed;
        ++positions;
      }
    } else {
      std::size_t bytes = 0;
      if (zarngeo_bench::BareTransfer(url, bytes)) {
        ++completed;
        ++positions;
      }
    }
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("queries=%ld completed=%ld positions=%ld peak_rss_kib=%ld\n", count, completed,
              positions, usage.ru_maxrss);
  return 0;
}
