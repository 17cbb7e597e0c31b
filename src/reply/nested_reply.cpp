// SPDX-License-Identifier: MIT
#include "reply/nested_reply.h"

#include <cstring>

#include "reply/number_text.h"

namespace zarngeo {
namespace {

// A gate member: present, a string, and its integer prefix equal to `wanted`,
// whose plain spelling is `spelled` (the text a service sends, and the
// answer without a conversion).
bool HasIntegerText(const ReplyMember& member, int wanted, std::string_view spelled) noexcept {
  if (member.kind != MemberKind::kString) return false;
  if (member.length == spelled.size() &&
      std::memcmp(member.string, spelled.data(), spelled.size()) == 0) {
    return true;
  }
  return IntegerPrefixToInt(NumberTextOf(member)) == wanted;
}

}  // namespace

void SplitLocation(std::string_view location, GeoQueryState& state) noexcept {
  const std::size_t comma = location.find(',');
  if (comma == std::string_view::npos) return;
  state.code = 0;
  state.latitude = DecimalPrefixToDouble(location.substr(comma + 1));
  state.longitude = DecimalPrefixToDouble(location.substr(0, comma));
  state.coordKind = kCoordFromLocation;
}

void ApplyNestedRules(const ReplyMembers& members, GeoQueryState& state) noexcept {
  if (!HasIntegerText(members.status, 1, "1")) return;
  if (!HasIntegerText(members.infocode, 10000, "10000")) return;
  // The result's own members are recorded only when it is an object.
  if (members.result.kind != MemberKind::kObject) return;

  // Both members must be present before either is read.
  const ReplyMember& location = members.resultLocation;
  const ReplyMember& radius = members.resultRadius;
  if (!IsPresent(location) || !IsPresent(radius)) return;

  if (location.kind == MemberKind::kString) SplitLocation(TextOf(location), state);
  if (radius.kind == MemberKind::kString) {
    state.radius = ClampToInt16(IntegerPrefixToInt(NumberTextOf(radius)));
  }
}

}  // namespace zarngeo
