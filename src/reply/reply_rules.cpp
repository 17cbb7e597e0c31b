// SPDX-License-Identifier: MIT
#include "reply/reply_rules.h"

#include <cstring>

#include "reply/number_text.h"

namespace zarngeo {

void Tell(const Told& told, const RuleStep& step) noexcept {
  if (told.rules != nullptr) told.rules->OnRuleStep(step);
}

namespace {

using Kind = RuleStep::Kind;

// A step as the record stands after it.
RuleStep StepOf(const GeoQueryState& state, Kind kind, const char* name = "",
                const ReplyMember* member = nullptr, int integer = 0) noexcept {
  RuleStep step;
  step.kind = kind;
  step.name = name;
  step.member = member;
  step.integer = integer;
  step.record = &state.record;
  return step;
}

RuleStep BothNeeded(const GeoQueryState& state, const char* name, const ReplyMember& member,
                    const char* secondName, const ReplyMember& second) noexcept {
  RuleStep step = StepOf(state, Kind::kBothNeeded, name, &member);
  step.secondName = secondName;
  step.second = &second;
  return step;
}

// A radius member's text, clamped to 16 bits: the last step of both forms.
template <typename Teller>
void ReadRadius(const ReplyMember& radius, GeoQueryState& state, const Teller& tell) noexcept {
  if (radius.kind != MemberKind::kString) {
    Tell(tell, StepOf(state, Kind::kRadiusNotText, "radius", &radius));
    return;
  }
  const int wide = IntegerPrefixToInt(NumberTextOf(radius));
  state.record.radius = ClampToInt16(wide);
  Tell(tell, StepOf(state, Kind::kRadiusRead, "radius", &radius, wide));
}

// One coordinate of a flat reply into `coordinate` (0 unless a text).
template <typename Teller>
void ReadCoordinate(const char* name, const ReplyMember& member, RuleStep::Field field,
                    double& coordinate, GeoQueryState& state, const Teller& tell) noexcept {
  const bool text = member.kind == MemberKind::kString;
  coordinate = text ? DecimalPrefixToDouble(NumberTextOf(member)) : 0.0;
  RuleStep step =
      StepOf(state, text ? Kind::kCoordinateRead : Kind::kCoordinateNotText, name, &member);
  step.field = field;
  step.number = coordinate;
  Tell(tell, step);
}

// Flat rules; the record is already reset (code -1, the rest 0).
template <typename Teller>
void ApplyFlatRules(const ReplyMembers& members, GeoQueryState& state,
                    const Teller& tell) noexcept {
  GeoQueryResult& record = state.record;
  // Only an integer "errcode" says anything; it is the service's verdict.
  if (members.errcode.kind != MemberKind::kInt) {
    Tell(tell, StepOf(state, Kind::kCodeNotInteger, "errcode", &members.errcode));
    return;
  }
  // Clamped, not wrapped, so that no non-zero error code reads as success.
  record.code = ClampToInt16(members.errcode.integer);
  Tell(tell, StepOf(state, Kind::kCodeRead, "errcode", &members.errcode, members.errcode.integer));
  if (record.code != 0) {
    Tell(tell, StepOf(state, Kind::kServiceError));
    return;
  }

  // Both coordinates must be present before either is read.
  const ReplyMember& lat = members.lat;
  const ReplyMember& lon = members.lon;
  if (IsPresent(lat) && IsPresent(lon)) {
    ReadCoordinate("lat", lat, RuleStep::Field::kLatitude, record.latitude, state, tell);
    ReadCoordinate("lon", lon, RuleStep::Field::kLongitude, record.longitude, state, tell);
    record.coordKind = kCoordFromLatLon;
  } else {
    Tell(tell, BothNeeded(state, "lat", lat, "lon", lon));
  }
  ReadRadius(members.radius, state, tell);
}

// A gate member: present, a string, and its integer prefix equal to `wanted`,
// whose plain spelling is `spelled` (the text a service sends, and the
// answer without a conversion).
template <typename Teller>
bool PassesGate(const char* name, const ReplyMember& member, int wanted, std::string_view spelled,
                const GeoQueryState& state, const Teller& tell) noexcept {
  bool passes = false;
  if (member.kind == MemberKind::kString) {
    passes = (member.length == spelled.size() &&
              std::memcmp(member.string, spelled.data(), spelled.size()) == 0) ||
             IntegerPrefixToInt(NumberTextOf(member)) == wanted;
  }
  RuleStep step =
      StepOf(state, passes ? Kind::kGatePassed : Kind::kGateFailed, name, &member, wanted);
  step.spelled = spelled;
  Tell(tell, step);
  return passes;
}

// Reads a nested reply's "location" text, longitude first: on a comma, sets
// code 0, both coordinates and coordKind kCoordFromLocation; otherwise changes
// nothing.
template <typename Teller>
void SplitLocation(const ReplyMember& location, GeoQueryState& state, const Teller& tell) noexcept {
  if (location.kind != MemberKind::kString) {
    Tell(tell, StepOf(state, Kind::kLocationNotText, "location", &location));
    return;
  }
  const std::string_view text = TextOf(location);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    Tell(tell, StepOf(state, Kind::kLocationNoComma, "location", &location));
    return;
  }
  GeoQueryResult& record = state.record;
  record.code = 0;
  record.latitude = DecimalPrefixToDouble(text.substr(comma + 1));
  record.longitude = DecimalPrefixToDouble(text.substr(0, comma));
  record.coordKind = kCoordFromLocation;
  Tell(tell, StepOf(state, Kind::kLocationSplit, "location", &location));
}

// Nested rules; the record is already reset (code -1, the rest 0).
template <typename Teller>
void ApplyNestedRules(const ReplyMembers& members, GeoQueryState& state,
                      const Teller& tell) noexcept {
  if (!PassesGate("status", members.status, 1, "1", state, tell)) return;
  if (!PassesGate("infocode", members.infocode, 10000, "10000", state, tell)) return;
  // The result's own members are recorded only when it is an object.
  if (members.result.kind != MemberKind::kObject) {
    Tell(tell, StepOf(state, Kind::kResultNotObject, "result", &members.result));
    return;
  }
  Tell(tell, StepOf(state, Kind::kResultObject, "result", &members.result));

  // Both members must be present before either is read.
  const ReplyMember& location = members.resultLocation;
  const ReplyMember& radius = members.resultRadius;
  if (!IsPresent(location) || !IsPresent(radius)) {
    Tell(tell, BothNeeded(state, "location", location, "radius", radius));
    return;
  }
  SplitLocation(location, state, tell);
  ReadRadius(radius, state, tell);
}

}  // namespace

template <typename Teller>
void ApplyReplyRules(const ReplyMembers& members, GeoQueryState& state,
                     const Teller& tell) noexcept {
  switch (state.replyForm) {
    case kReplyFormFlat:
      Tell(tell, StepOf(state, Kind::kFormRules));
      ApplyFlatRules(members, state, tell);
      break;
    case kReplyFormNested:
      Tell(tell, StepOf(state, Kind::kFormRules));
      ApplyNestedRules(members, state, tell);
      break;
    default:
      // An unknown form has no rules: code stays -1.
      Tell(tell, StepOf(state, Kind::kNoRules));
      break;
  }
}

template void ApplyReplyRules(const ReplyMembers&, GeoQueryState&, const Silent&) noexcept;
template void ApplyReplyRules(const ReplyMembers&, GeoQueryState&, const Told&) noexcept;

}  // namespace zarngeo
