// SPDX-License-Identifier: MIT
// A whole query, as ZarnGeoQuery runs it: one blocking transfer of the
// caller's URL (query/query_transfer.h, whose sink joins the body:
// reply/reply_sink.h), then the body interpreted (reply/reply_rules.h, over
// the parse of reply/reply_parse.h) and the outcome copied out. The exported
// entry point runs it with no observer; zarngeo-query runs it with one.
#ifndef ZARNGEO_SRC_QUERY_RUN_QUERY_H
#define ZARNGEO_SRC_QUERY_RUN_QUERY_H

#include <cstdint>

#include "geo_query_state.h"
#include "query/query_transfer.h"
#include "reply/reply_rules.h"
#include "zarngeo.h"

namespace zarngeo {

// What only the query as a whole can tell, and each stage's observer (any
// may be null).
class QueryObserver {
 public:
  QueryObserver(TransferObserver* transfer, ParseObserver* parse, RulesObserver* rules) noexcept
      : transfer_(transfer), parse_(parse), rules_(rules) {}
  virtual ~QueryObserver() = default;
  QueryObserver(const QueryObserver&) = delete;
  QueryObserver& operator=(const QueryObserver&) = delete;
  enum class NotStarted : std::uint8_t {
    kEmptyUrl,      // no URL: refused before anything else
    kNoHandle,      // libcurl made no transfer handle
    kRefusedSetUp,  // the URL or an option the library sets was refused
  };
  // The query failed before its transfer started.
  virtual void OnNotStarted(NotStarted why) noexcept = 0;
  // The body went through the parse and the rules: `state` is what the
  // caller's record receives. Not called when memory ran out.
  virtual void OnInterpreted(const GeoQueryState& state) noexcept = 0;

  [[nodiscard]] TransferObserver* transfer() const noexcept { return transfer_; }
  [[nodiscard]] ParseObserver* parse() const noexcept { return parse_; }
  [[nodiscard]] RulesObserver* rules() const noexcept { return rules_; }

 private:
  TransferObserver* transfer_;
  ParseObserver* parse_;
  RulesObserver* rules_;
};

// ZarnGeoQuery's whole work, told to `observer` when there is one. With
// `shared` (zarngeo-query's lists; ZarnGeoQuery passes none), the transfer
// may reuse a connection and TLS session kept there; everything else about
// the query is the same.
std::int32_t RunQuery(const char* url, std::int32_t kind, GeoQueryResult* result,
                      QueryObserver* observer, const SharedConnections* shared = nullptr) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_RUN_QUERY_H
