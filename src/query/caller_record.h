// SPDX-License-Identifier: MIT
// Hands the outcome of a query to the caller's record.
#ifndef ZARNGEO_SRC_QUERY_CALLER_RECORD_H
#define ZARNGEO_SRC_QUERY_CALLER_RECORD_H

#include "geo_query_state.h"
#include "zarngeo.h"

namespace zarngeo {

// Field by field, so the caller's padding and tail bytes are never written.
inline void CopyOut(const GeoQueryState& state, GeoQueryResult& result) noexcept {
  result.code = state.code;
  result.coordKind = state.coordKind;
  result.latitude = state.latitude;
  result.longitude = state.longitude;
  result.radius = state.radius;
}

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_QUERY_CALLER_RECORD_H
