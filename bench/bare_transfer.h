// SPDX-License-Identifier: MIT
// The baselines for a query: the same blocking libcurl GET, with a write
// callback that only counts the bytes, as a hand-written client would make it.
#ifndef ZARNGEO_BENCH_BARE_TRANSFER_H
#define ZARNGEO_BENCH_BARE_TRANSFER_H

#include <cstddef>
#include <string>
#include <vector>

namespace zarngeo_bench {

// The options a plain GET sets beside the URL and the write callback. The
// default GET sets none; the anchor of the benchmarks sets noSignal, as a
// careful client does (libcurl's own advice for threads); the others price
// one option (or group of options) of the query's each, set as a query sets
// them.
struct BareOptions {
  bool noSignal = false;        // CURLOPT_NOSIGNAL
  bool protocols = false;       // CURLOPT_PROTOCOLS_STR "http,https"
  bool headerCallback = false;  // a CURLOPT_HEADERFUNCTION that only counts the lines
  bool lowSpeed = false;        // CURLOPT_LOW_SPEED_LIMIT 1, CURLOPT_LOW_SPEED_TIME 300
  bool keepAlive = false;       // CURLOPT_TCP_KEEPALIVE, _KEEPIDLE 60, _KEEPINTVL 60
  // Over https: every TLS context takes one trust store, loaded once for the
  // process from libcurl's default file and folder, through
  // CURLOPT_SSL_CTX_FUNCTION, and libcurl loads none of its own (CURLOPT_CAINFO
  // and CURLOPT_CAPATH NULL). What is left is the handshake's own cost. Only
  // in builds with OpenSSL's headers (kSharedStoreAvailable).
  bool sharedStore = false;
};

constexpr BareOptions kDefaultGet{};
constexpr BareOptions kNoSignalGet{true, false, false, false, false, false};
// The careful hand-written client: the same guarantees as a query (http and
// https only, an end to silence, keepalive probes, no process-wide signal
// handling), without the head watcher; it keeps the body (CarefulGet).
constexpr BareOptions kCarefulGet{true, true, false, true, true, false};
constexpr BareOptions kSharedStoreGet{true, false, false, false, false, true};

#if defined(ZARNGEO_BENCH_SHARED_STORE)
constexpr bool kSharedStoreAvailable = true;
#else
constexpr bool kSharedStoreAvailable = false;
#endif

// One fresh easy handle per call, like a query. True when the transfer
// completed.
using BodySink = std::size_t (*)(char* data, std::size_t size, std::size_t count, void* target);
bool PlainGet(const char* url, BodySink sink, void* target, BareOptions options) noexcept;

// PlainGet with a sink that only counts; `bytes` is then the body's length.
bool BareTransfer(const char* url, std::size_t& bytes, BareOptions options) noexcept;

// The careful client's GET: kCarefulGet, with the body kept whole as a client
// that goes on to read it must, up to the library's 1 MiB cap (a longer one
// fails the transfer). Like the library's body buffer, the first 1 KiB lives
// in the call's frame, so a typical reply takes no heap block of its own:
// the comparison prices libcurl's options and the interpretation, not where
// the bytes go. `bytes` is the body's length. Not interpreted.
bool CarefulGet(const char* url, std::size_t& bytes) noexcept;

// A benchmark with many threads opens connections faster than one loopback
// address has ephemeral ports for (each is held in TIME_WAIT after it closes),
// so its queries go round the sample service's addresses, 127.0.0.1 to
// 127.0.0.N, all on the port of `base` ("http://127.0.0.1:PORT"): the URLs of
// `path` on each, in that order.
std::vector<std::string> SpreadOverAddresses(const std::string& base, const char* path,
                                             int addresses);

}  // namespace zarngeo_bench

#endif  // ZARNGEO_BENCH_BARE_TRANSFER_H
