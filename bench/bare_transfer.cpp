// SPDX-License-Identifier: MIT
#include "bare_transfer.h"

#include <curl/curl.h>

namespace zarngeo_bench {
namespace {

std::size_t CountBytes(char* /*data*/, std::size_t size, std::size_t count, void* total) {
  *static_cast<std::size_t*>(total) += size * count;
  return size * count;
}

std::size_t CountLines(char* /*line*/, std::size_t size, std::size_t count, void* lines) {
  ++*static_cast<std::size_t*>(lines);
  return size * count;
}

}  // namespace

bool PlainGet(const char* url, BodySink sink, void* target, BareOptions options) noexcept {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  std::size_t headerLines = 0;
  if (options.protocols) curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (options.noSignal) curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, target);
  if (options.lowSpeed) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 300L);
  }
  if (options.keepAlive) {
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 60L);
  }
  if (options.headerCallback) {
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CountLines);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headerLines);
  }
  const CURLcode outcome = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return outcome == CURLE_OK;
}

bool BareTransfer(const char* url, std::size_t& bytes, BareOptions options) noexcept {
  bytes = 0;
  return PlainGet(url, &CountBytes, &bytes, options);
}

std::vector<std::string> SpreadOverAddresses(const std::string& base, const char* path,
                                             int addresses) {
  const std::string first = "127.0.0.1";
  const std::size_t host = base.find(first);
  std::vector<std::string> urls;
  for (int a = 1; a <= addresses; ++a) {
    std::string url = base;
    if (host != std::string::npos) url.replace(host, first.size(), "127.0.0." + std::to_string(a));
    urls.push_back(url + path);
  }
  return urls;
}

}  // namespace zarngeo_bench
