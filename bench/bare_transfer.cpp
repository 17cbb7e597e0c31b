// SPDX-License-Identifier: MIT
#include "bare_transfer.h"

#include <curl/curl.h>

#include <cstring>
#include <string>

#if defined(ZARNGEO_BENCH_SHARED_STORE)
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#endif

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

#if defined(ZARNGEO_BENCH_SHARED_STORE)
// The store of libcurl's default file and folder (CURLINFO_CAINFO and
// CURLINFO_CAPATH: the system store), read the way libcurl reads it for a
// handle that verifies the peer. Loaded at the first handshake and kept until
// the process ends; null when it cannot be read.
X509_STORE* LoadDefaultStore() noexcept {
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return nullptr;
  char* file = nullptr;
  char* folder = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) != CURLE_OK) file = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) != CURLE_OK) folder = nullptr;
  X509_STORE* store = X509_STORE_new();
  if (store != nullptr && ((file != nullptr && X509_STORE_load_file(store, file) != 1) ||
                           (folder != nullptr && X509_STORE_load_path(store, folder) != 1))) {
    X509_STORE_free(store);
    store = nullptr;
  }
  curl_easy_cleanup(probe);
  return store;
}

// CURLOPT_SSL_CTX_FUNCTION: each new TLS context takes a reference to the one
// store; the first handshake of the process loads it.
CURLcode GiveSharedStore(CURL* /*handle*/, void* context, void* /*unused*/) noexcept {
  static X509_STORE* const store = LoadDefaultStore();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), store);
  return CURLE_OK;
}
#endif

// The careful client's body, up to the library's cap.
// inFrame is written before it is read; zeroing it would add to what is
// measured.
struct KeptBody {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  static constexpr std::size_t kCap = std::size_t{1} << 20;
  char inFrame[1024];
  std::size_t size = 0;
  std::string onHeap;  // the whole body, once it outgrew inFrame
};

std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto& body = *static_cast<KeptBody*>(target);
  const std::size_t length = size * count;
  if (length > KeptBody::kCap - body.size) return 0;  // past the cap: stop the transfer
  if (body.size + length <= sizeof body.inFrame) {
    if (length != 0) std::memcpy(body.inFrame + body.size, data, length);
  } else {
    if (body.onHeap.empty()) body.onHeap.assign(body.inFrame, body.size);
    body.onHeap.append(data, length);
  }
  body.size += length;
  return length;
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
#if defined(ZARNGEO_BENCH_SHARED_STORE)
  if (options.sharedStore) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &GiveSharedStore);
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
#else
  if (options.sharedStore) {
    curl_easy_cleanup(handle);
    return false;
  }
#endif
  const CURLcode outcome = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return outcome == CURLE_OK;
}

bool BareTransfer(const char* url, std::size_t& bytes, BareOptions options) noexcept {
  bytes = 0;
  return PlainGet(url, &CountBytes, &bytes, options);
}

bool CarefulGet(const char* url, std::size_t& bytes) noexcept {
  KeptBody body;
  const bool done = PlainGet(url, &KeepBody, &body, kCarefulGet);
  bytes = body.size;
  return done;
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
