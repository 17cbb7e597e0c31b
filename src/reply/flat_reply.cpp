// SPDX-License-Identifier: MIT
#include "reply/flat_reply.h"

#include "reply/number_text.h"

namespace zarngeo {

void ApplyFlatRules(const ReplyMembers& members, GeoQueryState& state) noexcept {
  // Only an integer "errcode" says anything; it is the service's verdict.
  if (members.errcode.kind != MemberKind::kInt) return;
  // Clamped, not wrapped, so that no non-zero error code reads as success.
  state.code = ClampToInt16(members.errcode.integer);
  if (state.code != 0) return;

  // Both coordinates must be present before either is read.
  const ReplyMember& lat = members.lat;
  const ReplyMember& lon = members.lon;
  if (IsPresent(lat) && IsPresent(lon)) {
    if (lat.kind == MemberKind::kString) state.latitude = DecimalPrefixToDouble(NumberTextOf(lat));
    if (lon.kind == MemberKind::kString) state.longitude = DecimalPrefixToDouble(NumberTextOf(lon));
    state.coordKind = kCoordFromLatLon;
  }

  const ReplyMember& radius = members.radius;
  if (radius.kind == MemberKind::kString) {
    state.radius = ClampToInt16(IntegerPrefixToInt(NumberTextOf(radius)));
  }
}

}  // namespace zarngeo
