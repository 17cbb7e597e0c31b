// SPDX-License-Identifier: MIT
#include "reply/reply_rules.h"

#include <cstring>
#include <new>

#include "reply/number_text.h"

namespace zarngeo {
namespace {

// Flat rules; `state` is already reset (code -1, the rest 0).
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

// Nested rules; `state` is already reset (code -1, the rest 0).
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

}  // namespace

void SplitLocation(std::string_view location, GeoQueryState& state) noexcept {
  const std::size_t comma = location.find(',');
  if (comma == std::string_view::npos) return;
  state.code = 0;
  state.latitude = DecimalPrefixToDouble(location.substr(comma + 1));
  state.longitude = DecimalPrefixToDouble(location.substr(0, comma));
  state.coordKind = kCoordFromLocation;
}

void ResetState(GeoQueryState& state) noexcept {
  state.code = -1;
  state.coordKind = kCoordFromLatLon;
  state.latitude = 0.0;
  state.longitude = 0.0;
  state.radius = 0;
}

void ApplyReplyRules(const ReplyMembers& members, GeoQueryState& state) noexcept {
  switch (state.replyForm) {
    case kReplyFormFlat:
      ApplyFlatRules(members, state);
      break;
    case kReplyFormNested:
      ApplyNestedRules(members, state);
      break;
    default:
      break;  // an unknown form has no rules: code stays -1
  }
}

bool InterpretReply(char* text, GeoQueryState& state) noexcept {
  ResetState(state);
  try {
    ReplyMembers members;
    if (ParseReplyMembers(text, members).parsed) ApplyReplyRules(members, state);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace zarngeo
