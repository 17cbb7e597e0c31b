// SPDX-License-Identifier: MIT
// One query's transfer: every option the library sets on it, the write sink
// and head watcher it attaches, what it tells an observer, when it counts as
// a whole reply, and how its outcome reaches the caller's record.
#ifndef ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H
#define ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H

#include <cstddef>

#include <curl/curl.h>

#include "reply/reply_sink.h"
#include "zarngeo.h"

namespace zarngeo {

// What a transfer tells as it goes, for a caller that shows it (zarngeo-query);
// the library itself passes none. Called on the query's own thread, from
// inside libcurl's callbacks: nothing may throw.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // Each header line as the head watcher gets it, the status line first and
  // the blank line last, the heads of a proxy's CONNECT and of 1xx replies too.
  virtual void OnHeaderLine(CURL* handle, const char* line, std::size_t length) noexcept = 0;
  // libcurl's informational text (what curl -v prints with "*"): where it
  // connects, TLS, a proxy it took from the environment. Parts of lines too.
  virtual void OnCurlText(CURL* handle, const char* text, std::size_t length) noexcept = 0;
  // The transfer ended with `code` (libcurl's own sentence for a failure is
  // in errorBuffer, possibly empty); `body` is what the sink kept, and
  // `wholeReply` whether it goes to the rules. The handle can still be asked
  // for its CURLINFO.
  virtual void OnPerformed(CURL* handle, CURLcode code, ReplyBuffer& body,
                           bool wholeReply) noexcept = 0;
  // While the transfer runs, at least once a second even when nothing
  // arrives (libcurl's progress function); `bodyBytes` received so far. False
  // ends the transfer with CURLE_ABORTED_BY_CALLBACK: the caller was
  // interrupted.
  virtual bool OnProgress(curl_off_t /*bodyBytes*/) noexcept { return true; }

  // Where libcurl writes its failure sentence (CURLOPT_ERRORBUFFER).
  char* ErrorBuffer() noexcept { return errorBuffer_; }
  // The caller's own bound on the whole transfer in milliseconds, as curl -m
  // sets it (CURLOPT_TIMEOUT_MS); 0 for none, the library's own way.
  [[nodiscard]] long MaxMilliseconds() const noexcept { return maxMilliseconds_; }
  void SetMaxMilliseconds(long milliseconds) noexcept { maxMilliseconds_ = milliseconds; }

 private:
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  long maxMilliseconds_ = 0;
};

// Watches the head of an HTTP response as libcurl hands it over, one complete
// header line at a time, so a reply cut off inside its head is seen as the
// failed transfer it is: libcurl itself reports success when the server
// closes after the status line but before the blank line that ends the head.
struct ResponseHead {
  // The head of the final (non-1xx) response ended with its blank line.
  bool finalHeadEnded = false;
  // The head being read belongs to an interim 1xx response.
  bool interim = false;
  // Told of each line, when the query is observed.
  TransferObserver* observer = nullptr;
  CURL* handle = nullptr;
};

// CURLOPT_HEADERFUNCTION: `line` is one header line, the status line first
// and the blank line last; `head` is the ResponseHead of the transfer.
std::size_t OnHeaderLine(char* line, std::size_t size, std::size_t count, void* head) noexcept;

// What a transfer collects: the body and what the head watcher saw.
struct QueryTransfer {
  ReplyBuffer body;
  ResponseHead head;
  // TLS goes through the process's shared roots (and so runs in an OpenSSL
  // library context of the query's own).
  bool sharedTrustStore = false;
};

// Connections, TLS sessions and resolved names that a caller keeps across
// its queries: a libcurl share (CURL_LOCK_DATA_CONNECT and the like, with
// locks when threads use it) and how many connections its cache may keep
// (CURLOPT_MAXCONNECTS, copied to the transfer's own multi handle: libcurl's
// default of 5 would close the connections of a sixth thread and more).
// zarngeo-query's list mode passes one; ZarnGeoQuery never does.
struct SharedConnections {
  CURLSH* share = nullptr;
  long keptConnections = 0;
};

// The longest URL a query takes, in bytes. libcurl holds a request's head
// to 1 MiB; this leaves room for the request line's and headers' own bytes.
inline constexpr std::size_t kLongestUrl = 1'000'000;

// Sets every option of a query's transfer of `url` on a fresh handle, with
// `transfer` as the target of its sink and head watcher. False when the URL
// is longer than kLongestUrl or libcurl refuses it or an option the library
// will not run without; the query then fails before any network activity.
// With an observer, libcurl also hands it its error sentence, its
// informational text and the certificate chain; nothing on the wire changes.
// With `shared`, the handle takes its connection, TLS session and resolved
// name from there when one fits, and leaves them there; without, it starts
// afresh as every ZarnGeoQuery call does.
[[nodiscard]] bool PrepareQueryTransfer(CURL* handle, const char* url, QueryTransfer& transfer,
                                        TransferObserver* observer = nullptr,
                                        const SharedConnections* shared = nullptr) noexcept;

// Whether a performed transfer delivered a whole reply: libcurl reported
// success and the final head ended. Only then is the body interpreted.
inline bool DeliveredWholeReply(CURLcode performed, const QueryTransfer& transfer) noexcept {
  return performed == CURLE_OK && transfer.head.finalHeadEnded;
}

// Field by field, so the caller's padding and tail bytes are never written.
inline void CopyOut(const GeoQueryResult& record, GeoQueryResult& result) noexcept {
  result.code = record.code;
  result.coordKind = record.coordKind;
  result.latitude = record.latitude;
  result.longitude = record.longitude;
  result.radius = record.radius;
}

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H
