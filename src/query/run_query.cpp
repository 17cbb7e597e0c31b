// SPDX-License-Identifier: MIT
#include "query/run_query.h"

#include <memory>

#include <curl/curl.h>

#include "query/module_hooks.h"
#include "query/shared_trust_store.h"

namespace zarngeo {
namespace {

struct EasyHandleCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCleanup>;

void TellNotStarted(QueryObserver* observer, QueryObserver::NotStarted why) noexcept {
  if (observer != nullptr) observer->OnNotStarted(why);
}

}  // namespace

std::int32_t RunQuery(const char* url, std::int32_t kind, GeoQueryResult* result,
                      QueryObserver* observer, const SharedConnections* shared) noexcept {
  if (url == nullptr || url[0] == '\0') {
    TellNotStarted(observer, QueryObserver::NotStarted::kEmptyUrl);
    return -1;
  }

  EnsureTransferSetUp();
  // Outlives the handle: the context goes back to the pool only once the
  // connection made in it is closed.
  TlsLibraryContext tls;
  const EasyHandle handle(curl_easy_init());
  if (!handle) {
    TellNotStarted(observer, QueryObserver::NotStarted::kNoHandle);
    return -1;
  }

  TransferObserver* const transferObserver = observer != nullptr ? observer->transfer() : nullptr;
  QueryTransfer transfer;
  if (!PrepareQueryTransfer(handle.get(), url, transfer, transferObserver, shared)) {
    TellNotStarted(observer, QueryObserver::NotStarted::kRefusedSetUp);
    return -1;
  }
  tls.Enter(transfer.sharedTrustStore);
  const CURLcode performed = curl_easy_perform(handle.get());
  tls.Leave();
  const bool whole = DeliveredWholeReply(performed, transfer);
  if (transferObserver != nullptr) {
    transferObserver->OnPerformed(handle.get(), performed, transfer.body, whole);
  }
  // A refused, broken or over-long transfer leaves the caller's record alone,
  // and so does a reply that never finished its head.
  if (!whole) return -1;

  GeoQueryState state;
  state.replyForm = ReplyFormOf(kind);
  if (!InterpretReply(transfer.body.TerminatedText(), state,
                      observer != nullptr ? observer->parse() : nullptr,
                      observer != nullptr ? observer->rules() : nullptr)) {
    return -1;
  }
  if (observer != nullptr) observer->OnInterpreted(state);

  if (result != nullptr) CopyOut(state.record, *result);
  return state.record.code;
}

}  // namespace zarngeo
