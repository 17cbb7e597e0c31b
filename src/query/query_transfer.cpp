// SPDX-License-Identifier: MIT
#include "query/query_transfer.h"

#include <cstring>

#include "query/shared_trust_store.h"
#include "reply/reply_sink.h"

namespace zarngeo {

namespace {

// The scheme a URL names at its very start, in any case.
enum class NamedScheme { kHttp, kHttps, kOther };

NamedScheme SchemeNamedAtStart(const char* url) noexcept {
  constexpr char kHttp[] = "http";
  for (std::size_t i = 0; i < sizeof kHttp - 1; ++i) {
    if ((url[i] | 0x20) != kHttp[i]) return NamedScheme::kOther;
  }
  const bool secure = (url[4] | 0x20) == 's';
  const char* rest = url + (secure ? 5 : 4);
  if (std::strncmp(rest, "://", 3) != 0) return NamedScheme::kOther;
  return secure ? NamedScheme::kHttps : NamedScheme::kHttp;
}

// "HTTP/1.1 200 OK", "HTTP/2 200": a new head starts.
bool IsStatusLine(const char* line, std::size_t length) noexcept {
  return length >= 5 && line[0] == 'H' && line[1] == 'T' && line[2] == 'T' && line[3] == 'P' &&
         line[4] == '/';
}

// The status code's first digit is '1': 100 Continue, 103 Early Hints, ...
bool IsInterimStatus(const char* line, std::size_t length) noexcept {
  std::size_t i = 5;
  while (i < length && line[i] != ' ') ++i;
  return i + 1 < length && line[i + 1] == '1';
}

bool IsBlankLine(const char* line, std::size_t length) noexcept {
  return (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
}

// "HTTP/1.1 200 OK" and the rest: a few compares, no allocation. Trailers
// of a chunked body come after the final head and change nothing.
void WatchHeadLine(ResponseHead& head, const char* line, std::size_t length) noexcept {
  if (IsStatusLine(line, length)) {
    head.finalHeadEnded = false;
    head.interim = IsInterimStatus(line, length);
  } else if (IsBlankLine(line, length) && !head.interim) {
    head.finalHeadEnded = true;
  }
}

// CURLOPT_HEADERFUNCTION, for every header line of every query.
template <typename Teller>
std::size_t OnHeaderLine(char* line, std::size_t size, std::size_t count, void* transfer) noexcept {
  const std::size_t length = size * count;
  auto& watched = *static_cast<QueryTransfer<Teller>*>(transfer);
  WatchHeadLine(watched.head, line, length);
  Tell(*watched.tell, HeaderLineRead{watched.handle, line, length});
  return length;
}

// CURLOPT_XFERINFOFUNCTION of a steered transfer: nonzero aborts.
template <typename Teller>
int OnTransferProgress(void* transfer, curl_off_t /*downloadTotal*/, curl_off_t downloaded,
                       curl_off_t /*uploadTotal*/, curl_off_t /*uploaded*/) noexcept {
  auto& steered = *static_cast<QueryTransfer<Teller>*>(transfer);
  Tell(*steered.tell, TransferProgressed{downloaded});
  return steered.steering->GoesOn() ? 0 : 1;
}

// What the caller's steering changes: a share, a bound, an abort.
template <typename Teller>
void Steer(QueryTransfer<Teller>& transfer) noexcept {
  CURL* handle = transfer.handle;
  TransferSteering& steering = *transfer.steering;
  const SharedConnections* shared = steering.Shared();
  if (shared != nullptr && shared->share != nullptr) {
    // Refused only by a libcurl that cannot share: the query then goes
    // without, exactly as an unshared one.
    if (curl_easy_setopt(handle, CURLOPT_SHARE, shared->share) == CURLE_OK &&
        shared->keptConnections > 0) {
      curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, shared->keptConnections);
    }
  }
  if (steering.MaxMilliseconds() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, steering.MaxMilliseconds());
  }
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnTransferProgress<Teller>);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

// CURLOPT_DEBUGFUNCTION of an observed query: libcurl's own text goes to the
// observer; the bytes of the exchange are left out.
int OnCurlDebug(CURL* handle, curl_infotype type, char* data, std::size_t size,
                void* observer) noexcept {
  if (type == CURLINFO_TEXT)
    static_cast<TransferObserver*>(observer)->OnCurlText(handle, data, size);
  return 0;
}

}  // namespace

template <typename Teller>
TransferSetUp PrepareQueryTransfer(const char* url, QueryTransfer<Teller>& transfer) noexcept {
  CURL* handle = transfer.handle;
  // Longer than libcurl can send as a request: refused before any name is
  // resolved or connection made, rather than after connecting.
  if (std::strlen(url) > kLongestUrl) return TransferSetUp::kUrlTooLong;
  // http and https only, whatever libcurl was built with: no file: or other
  // scheme from a URL the host may have built from untrusted text. Refused
  // here rather than widened silently should libcurl not take the list.
  // Redirects are never followed, so a URL that begins with http:// or
  // https:// can only ever be fetched as that; libcurl would parse the list
  // on every query, so it is set only for the other URLs.
  const NamedScheme scheme = SchemeNamedAtStart(url);
  if (scheme == NamedScheme::kOther &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return TransferSetUp::kSchemesRefused;
  }
  if (curl_easy_setopt(handle, CURLOPT_URL, url) != CURLE_OK) return TransferSetUp::kUrlRefused;
  if (scheme != NamedScheme::kHttp) transfer.sharedTrustStore = ShareSystemTrustStore(handle);
  // Otherwise libcurl sets SIGPIPE to "ignore" around the transfer and puts
  // back what it found, process-wide: racing threads then undo each other and
  // the host's own choice. libcurl writes its sockets with MSG_NOSIGNAL, TLS
  // included, so no SIGPIPE comes from a transfer either way.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A query always ends, and the host has no handle to cancel one with:
  // libcurl bounds the connect (300 s) but not silence once connected, so
  // a peer that sends less than a byte a second for 300 s in a row fails
  // the transfer, the same bound on silence. A server that answers within
  // that window is never cut off, however slow to start; there is no
  // overall limit.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 300L);
  // A peer that vanishes (its packets dropped) sends no reset: keepalive
  // probes, after 60 s idle and 60 s apart as the curl tool sends them,
  // notice it once the system's probe count goes unanswered.
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 60L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // libcurl may keep the trust store it built from a CA file for a day
  // (7.87), with the handle's multi handle, which a kept handle keeps: a
  // query then would not see the store as it is now. None is kept, so every
  // query, on a kept handle or a fresh one, reads the system's store as a
  // fresh handle reads it.
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
  // Nor a TLS session: a resumed one is not verified again, so it would
  // carry the trust of a store since edited to a new connection. A fresh
  // handle has none to resume; a kept one keeps those of earlier queries.
  curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (transfer.steering != nullptr) Steer(transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnReplyPiece);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeaderLine<Teller>);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  Tell(*transfer.tell, TransferPrepared{handle});
  return TransferSetUp::kReady;
}

template TransferSetUp PrepareQueryTransfer(const char*, QueryTransfer<Silent>&) noexcept;
template TransferSetUp PrepareQueryTransfer(const char*, QueryTransfer<Told>&) noexcept;

// ---- What the transfer tells an observer ----

// libcurl's own words go to the observer, never to stderr; none of these
// changes what is sent or received.
void Tell(const Told& told, const TransferPrepared& step) noexcept {
  TransferObserver* observer = told.transfer;
  if (observer == nullptr) return;
  CURL* handle = step.handle;
  observer->ErrorBuffer()[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, observer->ErrorBuffer());
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &OnCurlDebug);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, observer);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
}

void Tell(const Told& told, const HeaderLineRead& step) noexcept {
  if (told.transfer != nullptr) told.transfer->OnHeaderLine(step.handle, step.line, step.length);
}

void Tell(const Told& told, const TransferProgressed& step) noexcept {
  if (told.transfer != nullptr) told.transfer->OnProgress(step.bodyBytes);
}

void Tell(const Told& told, const TransferPerformed& step) noexcept {
  if (told.transfer != nullptr) {
    told.transfer->OnPerformed(step.handle, step.code, *step.body, step.wholeReply);
  }
}

}  // namespace zarngeo
