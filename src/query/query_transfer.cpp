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

}  // namespace

// Runs for every header line of every query: a few compares, no allocation.
// Trailers of a chunked body come after the final head and change nothing.
std::size_t OnHeaderLine(char* line, std::size_t size, std::size_t count, void* head) noexcept {
  const std::size_t length = size * count;
  auto& state = *static_cast<ResponseHead*>(head);
  if (IsStatusLine(line, length)) {
    state.finalHeadEnded = false;
    state.interim = IsInterimStatus(line, length);
  } else if (IsBlankLine(line, length) && !state.interim) {
    state.finalHeadEnded = true;
  }
  return length;
}

namespace {

// CURLOPT_HEADERFUNCTION of an observed query: the observer hears each line
// first. A callback of its own, so that unobserved queries pay nothing.
std::size_t OnObservedHeaderLine(char* line, std::size_t size, std::size_t count,
                                 void* head) noexcept {
  const auto& state = *static_cast<ResponseHead*>(head);
  state.observer->OnHeaderLine(state.handle, line, size * count);
  return OnHeaderLine(line, size, count, head);
}

// CURLOPT_DEBUGFUNCTION of an observed query: libcurl's own text goes to the
// observer; the bytes of the exchange are left out.
int OnCurlDebug(CURL* handle, curl_infotype type, char* data, std::size_t size,
                void* observer) noexcept {
  if (type == CURLINFO_TEXT)
    static_cast<TransferObserver*>(observer)->OnCurlText(handle, data, size);
  return 0;
}

// CURLOPT_XFERINFOFUNCTION of an observed query: nonzero aborts.
int OnTransferProgress(void* observer, curl_off_t /*downloadTotal*/, curl_off_t downloaded,
                       curl_off_t /*uploadTotal*/, curl_off_t /*uploaded*/) noexcept {
  auto& watching = *static_cast<TransferObserver*>(observer);
  return watching.OnProgress(downloaded) ? 0 : 1;
}

}  // namespace

bool PrepareQueryTransfer(CURL* handle, const char* url, QueryTransfer& transfer,
                          TransferObserver* observer, const SharedConnections* shared) noexcept {
  // Longer than libcurl can send as a request: refused before any name is
  // resolved or connection made, rather than after connecting.
  if (std::strlen(url) > kLongestUrl) return false;
  // http and https only, whatever libcurl was built with: no file: or other
  // scheme from a URL the host may have built from untrusted text. Refused
  // here rather than widened silently should libcurl not take the list.
  // Redirects are never followed, so a URL that begins with http:// or
  // https:// can only ever be fetched as that; libcurl would parse the list
  // on every query, so it is set only for the other URLs.
  const NamedScheme scheme = SchemeNamedAtStart(url);
  if (scheme == NamedScheme::kOther &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return false;
  }
  if (curl_easy_setopt(handle, CURLOPT_URL, url) != CURLE_OK) return false;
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
  if (shared != nullptr && shared->share != nullptr) {
    // Refused only by a libcurl that cannot share: the query then goes
    // without, exactly as an unshared one.
    if (curl_easy_setopt(handle, CURLOPT_SHARE, shared->share) == CURLE_OK &&
        shared->keptConnections > 0) {
      curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, shared->keptConnections);
    }
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnReplyPiece);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer.head);
  if (observer != nullptr) {
    transfer.head.observer = observer;
    transfer.head.handle = handle;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnObservedHeaderLine);
    observer->ErrorBuffer()[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, observer->ErrorBuffer());
    // The text reaches the debug function, not stderr.
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &OnCurlDebug);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, observer);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnTransferProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, observer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    if (observer->MaxMilliseconds() > 0) {
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, observer->MaxMilliseconds());
    }
  }
  return true;
}

}  // namespace zarngeo
