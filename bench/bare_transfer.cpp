// SPDX-License-Identifier: MIT
#include "bare_transfer.h"

#include <curl/curl.h>

namespace zarngeo_bench {
namespace {

std::size_t CountBytes(char* /*data*/, std::size_t size, std::size_t count, void* total) {
  *static_cast<std::size_t*>(total) += size * count;
  return size * count;
}

}  // namespace

bool PlainGet(const char* url, BodySink sink, void* target) noexcept {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, target);
  const CURLcode outcome = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return outcome == CURLE_OK;
}

bool BareTransfer(const char* url, std::size_t& bytes) noexcept {
  bytes = 0;
  return PlainGet(url, &CountBytes, &bytes);
}

}  // namespace zarngeo_bench
