// SPDX-License-Identifier: MIT
#include "query/query_transfer.h"

#include "reply/reply_sink.h"

namespace zarngeo {

namespace {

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

bool PrepareQueryTransfer(CURL* handle, const char* url, QueryTransfer& transfer) noexcept {
  // http and https only, whatever libcurl was built with: no file: or other
  // scheme from a URL the host may have built from untrusted text. Refused
  // here rather than widened silently should libcurl not take the list.
  // Redirects are never followed, so no redirect list is needed.
  if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) return false;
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
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnReplyPiece);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer.head);
  return true;
}

}  // namespace zarngeo
