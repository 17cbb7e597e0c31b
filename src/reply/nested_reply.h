// SPDX-License-Identifier: MIT
// Rules of the nested reply form:
// {"status":"1","infocode":"10000",
//  "result":{"location":"116.4074,39.9042","radius":"550"}}.
#ifndef ZARNGEO_SRC_REPLY_NESTED_REPLY_H
#define ZARNGEO_SRC_REPLY_NESTED_REPLY_H

#include <string_view>

#include "geo_query_state.h"
#include "reply/reply_members.h"

namespace zarngeo {

// Reads a "location" text, longitude first: on a comma, sets code 0, both
// coordinates and coordKind kCoordFromLocation; otherwise changes nothing.
void SplitLocation(std::string_view location, GeoQueryState& state) noexcept;

// Fills `state` (already reset: code -1, the rest 0) from the reply's members.
void ApplyNestedRules(const ReplyMembers& members, GeoQueryState& state) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_NESTED_REPLY_H
