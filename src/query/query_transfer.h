// SPDX-License-Identifier: MIT
// One query's transfer: every option the library sets on it, the write sink
// and head watcher it attaches, what it tells, and what a caller may steer.
#ifndef ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H
#define ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H

#include <cstddef>
#include <cstdint>

#include <curl/curl.h>

#include "reply/reply_sink.h"
#include "step_telling.h"

namespace zarngeo {

// The steps a transfer tells.
struct TransferPrepared {  // every option is set; nothing has been sent
  CURL* handle = nullptr;
};
struct HeaderLineRead {  // the head watcher took a header line
  CURL* handle = nullptr;
  const char* line = nullptr;
  std::size_t length = 0;
};
struct TransferProgressed {  // libcurl's progress call, only on a steered transfer
  curl_off_t bodyBytes = 0;  // received so far
};
struct TransferPerformed {  // curl_easy_perform returned
  CURL* handle = nullptr;
  CURLcode code = CURLE_OK;
  ReplyBuffer* body = nullptr;  // what the sink kept
  bool wholeReply = false;      // it goes to the rules
};

// What a transfer tells as it goes, for a caller that shows it (through
// Told); the library itself tells nobody. Called on the query's own thread,
// from inside libcurl's callbacks: nothing may throw. It only watches: with
// an observer, libcurl hands it its error sentence, its informational text
// and the certificate chain, and nothing on the wire changes.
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
  // While a steered transfer runs, at least once a second even when nothing
  // arrives; `bodyBytes` received so far.
  virtual void OnProgress(curl_off_t /*bodyBytes*/) noexcept {}

  // Where libcurl writes its failure sentence (CURLOPT_ERRORBUFFER).
  char* ErrorBuffer() noexcept { return errorBuffer_; }

 private:
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

void Tell(const Told& told, const TransferPrepared& step) noexcept;
void Tell(const Told& told, const HeaderLineRead& step) noexcept;
void Tell(const Told& told, const TransferProgressed& step) noexcept;
void Tell(const Told& told, const TransferPerformed& step) noexcept;

// Connections, TLS sessions and resolved names that a caller keeps across
// its queries: a libcurl share (CURL_LOCK_DATA_CONNECT and the like, with
// locks when threads use it) and how many connections its cache may keep
// (CURLOPT_MAXCONNECTS, copied to the transfer's own multi handle: libcurl's
// default of 5 would close the connections of a sixth thread and more).
struct SharedConnections {
  CURLSH* share = nullptr;
  long keptConnections = 0;
};

// What a caller changes about its transfers, apart from what watches them
// (zarngeo-query's bound, its interrupt and its lists' share); ZarnGeoQuery
// steers nothing.
class TransferSteering {
 public:
  virtual ~TransferSteering() = default;
  // The bound on the whole transfer in milliseconds, as curl -m sets it
  // (CURLOPT_TIMEOUT_MS); 0 for none, the library's own way.
  [[nodiscard]] virtual long MaxMilliseconds() const noexcept = 0;
  // With a share, the handle takes its connection, TLS session and resolved
  // name from there when one fits, and leaves them there; null to start
  // afresh as every ZarnGeoQuery call does.
  [[nodiscard]] virtual const SharedConnections* Shared() const noexcept = 0;
  // Asked while the transfer runs, at least once a second (libcurl's
  // progress function); false ends it with CURLE_ABORTED_BY_CALLBACK.
  virtual bool GoesOn() noexcept = 0;
  // A handle the caller keeps for its queries one after another (a list's
  // job keeps one), so that libcurl builds its transfer machinery (the
  // handle's multi handle and its socket pair) once, not once a query; null
  // for a fresh handle a query, as every ZarnGeoQuery call makes. Taken only
  // along with a share (Shared()): a handle keeps its connections, TLS
  // sessions and resolved names across curl_easy_reset, which only a caller
  // that shares them already may take from one query to the next; one that
  // wants a fresh connection each time gives neither. The query resets it
  // first and sets every option afresh, so that it runs as on a fresh handle.
  [[nodiscard]] virtual CURL* KeptHandle() noexcept { return nullptr; }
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
};

// What a transfer collects (the body and what the head watcher saw), and
// whom its callbacks tell and ask. Set up member by member: initialized from
// braces, the whole of it (the body's inline buffer too) would be zeroed.
template <typename Teller>
struct QueryTransfer {
  CURL* handle = nullptr;
  const Teller* tell = nullptr;
  TransferSteering* steering = nullptr;  // null for none
  ReplyBuffer body;
  ResponseHead head;
  // TLS goes through the process's shared roots (and so runs in an OpenSSL
  // library context of the query's own).
  bool sharedTrustStore = false;
};

// The longest URL a query takes, in bytes. libcurl holds a request's head
// to 1 MiB; this leaves room for the request line's and headers' own bytes.
inline constexpr std::size_t kLongestUrl = 1'000'000;

// Why a transfer was or was not set up.
enum class TransferSetUp : std::uint8_t {
  kReady,
  kUrlTooLong,      // longer than kLongestUrl
  kSchemesRefused,  // libcurl took no list of allowed protocols (http and https only)
  kUrlRefused,      // libcurl refused the URL
};

// Sets every option of `transfer`'s handle for a query of `url`. Anything
// but kReady means the query fails before any network activity. Tells
// TransferPrepared once the handle is set up.
template <typename Teller>
[[nodiscard]] TransferSetUp PrepareQueryTransfer(const char* url,
                                                 QueryTransfer<Teller>& transfer) noexcept;

extern template TransferSetUp PrepareQueryTransfer(const char*, QueryTransfer<Silent>&) noexcept;
extern template TransferSetUp PrepareQueryTransfer(const char*, QueryTransfer<Told>&) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_QUERY_TRANSFER_H
