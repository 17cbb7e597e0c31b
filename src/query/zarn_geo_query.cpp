// SPDX-License-Identifier: MIT
// The exported entry point: one blocking transfer of the caller's URL, then
// the reply interpreted and copied out.
#include <cstdint>
#include <memory>

#include <curl/curl.h>

#include "geo_query_state.h"
#include "query/caller_record.h"
#include "query/module_lifetime.h"
#include "query/response_head.h"
#include "reply/reply_buffer.h"
#include "reply/reply_interpreter.h"
#include "reply/reply_sink.h"
#include "zarngeo.h"

namespace {

struct EasyHandleCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCleanup>;

}  // namespace

extern "C" ZARNGEO_API std::int32_t ZarnGeoQuery(const char* url, std::int32_t kind,
                                                 GeoQueryResult* result) ZARNGEO_NOEXCEPT {
  if (url == nullptr || url[0] == '\0') return -1;

  zarngeo::EnsureTransferSetUp();
  const EasyHandle handle(curl_easy_init());
  if (!handle) return -1;

  // http and https only, whatever libcurl was built with: no file: or other
  // scheme from a URL the host may have built from untrusted text. Refused
  // here rather than widened silently should libcurl not take the list.
  if (curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return -1;
  }
  // Otherwise libcurl sets SIGPIPE to "ignore" around the transfer and puts
  // back what it found, process-wide: racing threads then undo each other and
  // the host's own choice. libcurl writes its sockets with MSG_NOSIGNAL, TLS
  // included, so no SIGPIPE comes from a transfer either way.
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);

  zarngeo::ReplyBuffer body;
  zarngeo::ResponseHead head;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &zarngeo::OnReplyPiece);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &zarngeo::OnHeaderLine);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &head);
  // A refused, broken or over-long transfer leaves the caller's record alone,
  // and so does a reply that never finished its head.
  if (curl_easy_perform(handle.get()) != CURLE_OK || !head.finalHeadEnded) return -1;

  zarngeo::GeoQueryState state;
  state.replyForm = static_cast<std::int16_t>(static_cast<std::uint16_t>(kind));
  if (!zarngeo::InterpretReply(body.TerminatedText(), state)) return -1;

  if (result != nullptr) zarngeo::CopyOut(state, *result);
  return state.code;
}
