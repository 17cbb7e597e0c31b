// SPDX-License-Identifier: MIT
// The exported entry point: one blocking transfer of the caller's URL, then
// the reply interpreted and copied out.
#include <cstdint>
#include <memory>

#include <curl/curl.h>

#include "geo_query_state.h"
#include "query/module_lifetime.h"
#include "query/query_transfer.h"
#include "reply/reply_interpreter.h"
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

  zarngeo::QueryTransfer transfer;
  if (!zarngeo::PrepareQueryTransfer(handle.get(), url, transfer)) return -1;
  // A refused, broken or over-long transfer leaves the caller's record alone,
  // and so does a reply that never finished its head.
  if (!zarngeo::DeliveredWholeReply(curl_easy_perform(handle.get()), transfer)) return -1;

  zarngeo::GeoQueryState state;
  state.replyForm = static_cast<std::int16_t>(static_cast<std::uint16_t>(kind));
  if (!zarngeo::InterpretReply(transfer.body.TerminatedText(), state)) return -1;

  if (result != nullptr) zarngeo::CopyOut(state, *result);
  return state.code;
}
