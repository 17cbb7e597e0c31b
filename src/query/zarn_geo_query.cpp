// SPDX-License-Identifier: MIT
// The exported entry point, where a query starts: one blocking transfer of
// the caller's URL (query/query_transfer.h, whose sink joins the body:
// reply/reply_sink.h), then the body interpreted (reply/reply_rules.h, over
// the parse of reply/reply_parse.h) and the outcome copied out.
#include <cstdint>
#include <memory>

#include <curl/curl.h>

#include "geo_query_state.h"
#include "query/query_transfer.h"
#include "reply/reply_rules.h"
#include "zarngeo.h"

namespace zarngeo {

// libcurl's process-wide set-up, in the platform's load hooks
// (module_hooks_elf.cpp, module_hooks_win32.cpp): where the loader's hook has
// already done it this does nothing; where that is not safe at load
// (Windows), the first query of the process does it, once.
void EnsureTransferSetUp() noexcept;

}  // namespace zarngeo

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
