// SPDX-License-Identifier: MIT
#include "query/run_query.h"

#include <memory>

#include <curl/curl.h>

#include "query/module_hooks.h"
#include "query/shared_trust_store.h"
#include "reply/interpret_reply.h"

namespace zarngeo {
namespace {

// Carries one query from its URL to a return code on the calling thread, giving up with -1 at the
// first stage that fails. The handle's owner frees it on every return, and the stack-held transfer
// gathers the body and head state during the perform for the later stages to read.
struct EasyHandleCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCleanup>;

QueryNotStarted::Why WhyNotStarted(TransferSetUp setUp) noexcept {
  switch (setUp) {
    case TransferSetUp::kUrlTooLong:
      return QueryNotStarted::Why::kUrlTooLong;
    case TransferSetUp::kSchemesRefused:
      return QueryNotStarted::Why::kSchemesRefused;
    default:
      return QueryNotStarted::Why::kUrlRefused;
  }
}

// The steering's kept handle, when it also gives a share (query_transfer.h).
CURL* KeptHandleOf(TransferSteering& steering) noexcept {
  const SharedConnections* shared = steering.Shared();
  if (shared == nullptr || shared->share == nullptr) return nullptr;
  return steering.KeptHandle();
}

}  // namespace

template <typename Teller>
std::int32_t RunQuery(const char* url, std::int32_t kind, GeoQueryResult* result,
                      const Teller& tell, TransferSteering* steering) noexcept {
  if (url == nullptr || url[0] == '\0') {
    Tell(tell, QueryNotStarted{QueryNotStarted::Why::kEmptyUrl});
    return -1;
  }

  EnsureTransferSetUp();
  // Outlives the handle: the context goes back to the pool only once the
  // connection made in it is closed, or left to a kept handle's next query.
  TlsLibraryContext tls;
  // A kept handle, back to libcurl's defaults (what it keeps across the
  // reset is what a share would hold), or a fresh one.
  CURL* kept = steering != nullptr ? KeptHandleOf(*steering) : nullptr;
  EasyHandle fresh;
  if (kept != nullptr) {
    curl_easy_reset(kept);
  } else {
    fresh.reset(curl_easy_init());
    if (!fresh) {
      Tell(tell, QueryNotStarted{QueryNotStarted::Why::kNoHandle});
      return -1;
    }
  }
  CURL* const handle = kept != nullptr ? kept : fresh.get();

  QueryTransfer<Teller> transfer;
  transfer.handle = handle;
  transfer.tell = &tell;
  transfer.steering = steering;
  const TransferSetUp setUp = PrepareQueryTransfer(url, transfer);
  if (setUp != TransferSetUp::kReady) {
    Tell(tell, QueryNotStarted{WhyNotStarted(setUp)});
    return -1;
  }
  tls.Enter(transfer.sharedTrustStore);
  const CURLcode performed = curl_easy_perform(handle);
  tls.Leave();
  const bool whole = DeliveredWholeReply(performed, transfer.head);
  Tell(tell, TransferPerformed{handle, performed, &transfer.body, whole});
  // A refused, broken or over-long transfer leaves the caller's record alone,
  // and so does a reply that never finished its head.
  if (!whole) return -1;

  GeoQueryState state;
  state.replyForm = ReplyFormOf(kind);
  if (!InterpretReply(transfer.body.TerminatedText(), state, tell)) return -1;
  Tell(tell, QueryInterpreted{&state});

  if (result != nullptr) CopyOut(state.record, *result);
  return state.record.code;
}

template std::int32_t RunQuery(const char*, std::int32_t, GeoQueryResult*, const Silent&,
                               TransferSteering*) noexcept;
template std::int32_t RunQuery(const char*, std::int32_t, GeoQueryResult*, const Told&,
                               TransferSteering*) noexcept;

void Tell(const Told& told, const QueryNotStarted& step) noexcept {
  if (told.query != nullptr) told.query->OnNotStarted(step.why);
}

void Tell(const Told& told, const QueryInterpreted& step) noexcept {
  if (told.query != nullptr) told.query->OnInterpreted(*step.state);
}

}  // namespace zarngeo
