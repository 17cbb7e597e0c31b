// SPDX-License-Identifier: MIT
// One query's transfer: every option the library sets on it, the write sink
// and head watcher it attaches, when it counts as a whole reply, and how its
// outcome reaches the caller's record. The entry point and zarngeo-query's
// --explain both run their transfers through here, so what a query does on
// the wire is written down once.
#ifndef ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H
#define ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H

#include <cstddef>

#include <curl/curl.h>

#include "geo_query_state.h"
#include "reply/reply_sink.h"
#include "zarngeo.h"

namespace zarngeo {

// Watches the head of an HTTP response as libcurl hands it over, one complete
// header line at a time, so a reply cut off inside its head is seen as the
// failed transfer it is: libcurl itself reports success when the server
// closes after the status line but before the blank line that ends the head.
struct ResponseHead {
  // The head of the final (non-1xx) response ended with its blank line.
  bool finalHeadEnded = false;
  // The head being read belongs to an interim 1xx response.
  bool interim = false;
};

// CURLOPT_HEADERFUNCTION: `line` is one header line, the status line first
// and the blank line last; `head` is the ResponseHead of the transfer.
std::size_t OnHeaderLine(char* line, std::size_t size, std::size_t count, void* head) noexcept;

// What a transfer collects: the body and what the head watcher saw.
struct QueryTransfer {
  ReplyBuffer body;
  ResponseHead head;
};

// The longest URL a query takes, in bytes. libcurl holds a request's head
// to 1 MiB; this leaves room for the request line's and headers' own bytes.
inline constexpr std::size_t kLongestUrl = 1'000'000;

// Sets every option of a query's transfer of `url` on a fresh handle, with
// `transfer` as the target of its sink and head watcher. False when the URL
// is longer than kLongestUrl or libcurl refuses it or an option the library
// will not run without; the query then fails before any network activity.
[[nodiscard]] bool PrepareQueryTransfer(CURL* handle, const char* url,
                                        QueryTransfer& transfer) noexcept;

// Whether a performed transfer delivered a whole reply: libcurl reported
// success and the final head ended. Only then is the body interpreted.
inline bool DeliveredWholeReply(CURLcode performed, const QueryTransfer& transfer) noexcept {
  return performed == CURLE_OK && transfer.head.finalHeadEnded;
}

// Field by field, so the caller's padding and tail bytes are never written.
inline void CopyOut(const GeoQueryState& state, GeoQueryResult& result) noexcept {
  result.code = state.code;
  result.coordKind = state.coordKind;
  result.latitude = state.latitude;
  result.longitude = state.longitude;
  result.radius = state.radius;
}

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H
