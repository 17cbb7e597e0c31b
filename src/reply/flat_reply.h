// SPDX-License-Identifier: MIT
// Rules of the flat reply form:
// {"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"}.
#ifndef ZARNGEO_SRC_REPLY_FLAT_REPLY_H
#define ZARNGEO_SRC_REPLY_FLAT_REPLY_H

#include "geo_query_state.h"
#include "reply/reply_members.h"

namespace zarngeo {

// Fills `state` (already reset: code -1, the rest 0) from the reply's members.
void ApplyFlatRules(const ReplyMembers& members, GeoQueryState& state) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_FLAT_REPLY_H
