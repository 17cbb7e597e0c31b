// SPDX-License-Identifier: MIT
// A whole query, as ZarnGeoQuery runs it: one blocking transfer of the
// caller's URL (query/query_transfer.h, whose sink joins the body:
// reply/reply_sink.h), then the body interpreted (reply/interpret_reply.h:
// the parse, then the rules) and the outcome copied out. The exported entry
// point runs it Silent; zarngeo-query runs it Told, and steers it.
#ifndef ZARNGEO_SRC_QUERY_RUN_QUERY_H
#define ZARNGEO_SRC_QUERY_RUN_QUERY_H

#include <cstdint>

#include "geo_query_state.h"
#include "query/query_transfer.h"
#include "step_telling.h"
#include "zarngeo.h"

namespace zarngeo {

// The steps only the query as a whole tells.
// The query failed before its transfer started, and why.
struct QueryNotStarted {
  enum class Why : std::uint8_t {
    kEmptyUrl,        // no URL: refused before anything else
    kNoHandle,        // libcurl made no transfer handle
    kUrlTooLong,      // longer than kLongestUrl
    kSchemesRefused,  // libcurl took no list of allowed protocols
    kUrlRefused,      // libcurl refused the URL
  };
  Why why = Why::kEmptyUrl;
};
// The body went through the parse and the rules; `state` is what the
// caller's record receives.
struct QueryInterpreted {
  const GeoQueryState* state = nullptr;
};

// What the query as a whole tells, for a caller that shows it (through
// Told); the library itself tells nobody.
class QueryObserver {
 public:
  virtual ~QueryObserver() = default;
  virtual void OnNotStarted(QueryNotStarted::Why why) noexcept = 0;
  // Not called when memory ran out.
  virtual void OnInterpreted(const GeoQueryState& state) noexcept = 0;
};

void Tell(const Told& told, const QueryNotStarted& step) noexcept;
void Tell(const Told& told, const QueryInterpreted& step) noexcept;

// Whether a performed transfer delivered a whole reply: libcurl reported
// success and the final head ended. Only then is the body interpreted.
inline bool DeliveredWholeReply(CURLcode performed, const ResponseHead& head) noexcept {
  return performed == CURLE_OK && head.finalHeadEnded;
}

// ZarnGeoQuery's whole work, each step told to `tell`. With `steering`
// (zarngeo-query's; ZarnGeoQuery passes none), the transfer takes its bound,
// its interrupt and its share from there; everything else about the query is
// the same.
template <typename Teller>
std::int32_t RunQuery(const char* url, std::int32_t kind, GeoQueryResult* result,
                      const Teller& tell, TransferSteering* steering = nullptr) noexcept;

extern template std::int32_t RunQuery(const char*, std::int32_t, GeoQueryResult*, const Silent&,
                                      TransferSteering*) noexcept;
extern template std::int32_t RunQuery(const char*, std::int32_t, GeoQueryResult*, const Told&,
                                      TransferSteering*) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_RUN_QUERY_H
