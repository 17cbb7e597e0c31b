// SPDX-License-Identifier: MIT
#include "reply/reply_rules.h"

#include <cstring>
#include <new>

#include "reply/number_text.h"

namespace zarngeo {
namespace {

using Kind = RuleStep::Kind;

// Tells the observer a step. The rules are written once and compiled twice:
// observed, and unobserved for the library's own queries, where every
// telling compiles away.
RuleStep StepOf(const GeoQueryState& state, Kind kind, const char* name = "",
                const ReplyMember* member = nullptr) noexcept {
  RuleStep step;
  step.kind = kind;
  step.name = name;
  step.member = member;
  step.record = &state.record;
  return step;
}

void Tell(RulesObserver& observer, const GeoQueryState& state, Kind kind, const char* name = "",
          const ReplyMember* member = nullptr, int integer = 0) noexcept {
  RuleStep step = StepOf(state, kind, name, member);
  step.integer = integer;
  observer.OnRuleStep(step);
}

// A radius member's text, clamped to 16 bits: the last step of both forms.
template <bool kObserved>
void ReadRadius(const ReplyMember& radius, GeoQueryState& state, RulesObserver* observer) noexcept {
  if (radius.kind != MemberKind::kString) {
    if constexpr (kObserved) Tell(*observer, state, Kind::kRadiusNotText, "radius", &radius);
    return;
  }
  const int wide = IntegerPrefixToInt(NumberTextOf(radius));
  state.record.radius = ClampToInt16(wide);
  if constexpr (kObserved) Tell(*observer, state, Kind::kRadiusRead, "radius", &radius, wide);
}

void TellBothNeeded(RulesObserver& observer, const GeoQueryState& state, const char* name,
                    const ReplyMember& member, const char* secondName,
                    const ReplyMember& second) noexcept {
  RuleStep step = StepOf(state, Kind::kBothNeeded, name, &member);
  step.secondName = secondName;
  step.second = &second;
  observer.OnRuleStep(step);
}

template <bool kObserved>
double ReadCoordinate(const char* name, const ReplyMember& member, RuleStep::Field field,
                      const GeoQueryState& state, RulesObserver* observer) noexcept {
  const bool text = member.kind == MemberKind::kString;
  const double value = text ? DecimalPrefixToDouble(NumberTextOf(member)) : 0.0;
  if constexpr (kObserved) {
    RuleStep step =
        StepOf(state, text ? Kind::kCoordinateRead : Kind::kCoordinateNotText, name, &member);
    step.field = field;
    step.number = value;
    observer->OnRuleStep(step);
  }
  return value;
}

// Flat rules; the record is already reset (code -1, the rest 0).
template <bool kObserved>
void ApplyFlatRules(const ReplyMembers& members, GeoQueryState& state,
                    RulesObserver* observer) noexcept {
  GeoQueryResult& record = state.record;
  // Only an integer "errcode" says anything; it is the service's verdict.
  if (members.errcode.kind != MemberKind::kInt) {
    if constexpr (kObserved)
      Tell(*observer, state, Kind::kCodeNotInteger, "errcode", &members.errcode);
    return;
  }
  // Clamped, not wrapped, so that no non-zero error code reads as success.
  record.code = ClampToInt16(members.errcode.integer);
  if constexpr (kObserved) {
    Tell(*observer, state, Kind::kCodeRead, "errcode", &members.errcode, members.errcode.integer);
  }
  if (record.code != 0) {
    if constexpr (kObserved) Tell(*observer, state, Kind::kServiceError);
    return;
  }

  // Both coordinates must be present before either is read.
  const ReplyMember& lat = members.lat;
  const ReplyMember& lon = members.lon;
  if (IsPresent(lat) && IsPresent(lon)) {
    record.latitude =
        ReadCoordinate<kObserved>("lat", lat, RuleStep::Field::kLatitude, state, observer);
    record.longitude =
        ReadCoordinate<kObserved>("lon", lon, RuleStep::Field::kLongitude, state, observer);
    record.coordKind = kCoordFromLatLon;
  } else if constexpr (kObserved) {
    TellBothNeeded(*observer, state, "lat", lat, "lon", lon);
  }
  ReadRadius<kObserved>(members.radius, state, observer);
}

// A gate member: present, a string, and its integer prefix equal to `wanted`,
// whose plain spelling is `spelled` (the text a service sends, and the
// answer without a conversion).
template <bool kObserved>
bool PassesGate(const char* name, const ReplyMember& member, int wanted, std::string_view spelled,
                const GeoQueryState& state, RulesObserver* observer) noexcept {
  bool passes = false;
  if (member.kind == MemberKind::kString) {
    passes = (member.length == spelled.size() &&
              std::memcmp(member.string, spelled.data(), spelled.size()) == 0) ||
             IntegerPrefixToInt(NumberTextOf(member)) == wanted;
  }
  if constexpr (kObserved) {
    RuleStep step = StepOf(state, passes ? Kind::kGatePassed : Kind::kGateFailed, name, &member);
    step.integer = wanted;
    step.spelled = spelled;
    observer->OnRuleStep(step);
  }
  return passes;
}

// Reads a nested reply's "location" text, longitude first: on a comma, sets
// code 0, both coordinates and coordKind kCoordFromLocation; otherwise changes
// nothing.
template <bool kObserved>
void SplitLocation(const ReplyMember& location, GeoQueryState& state,
                   RulesObserver* observer) noexcept {
  if (location.kind != MemberKind::kString) {
    if constexpr (kObserved) Tell(*observer, state, Kind::kLocationNotText, "location", &location);
    return;
  }
  const std::string_view text = TextOf(location);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    if constexpr (kObserved) Tell(*observer, state, Kind::kLocationNoComma, "location", &location);
    return;
  }
  GeoQueryResult& record = state.record;
  record.code = 0;
  record.latitude = DecimalPrefixToDouble(text.substr(comma + 1));
  record.longitude = DecimalPrefixToDouble(text.substr(0, comma));
  record.coordKind = kCoordFromLocation;
  if constexpr (kObserved) Tell(*observer, state, Kind::kLocationSplit, "location", &location);
}

// Nested rules; the record is already reset (code -1, the rest 0).
template <bool kObserved>
void ApplyNestedRules(const ReplyMembers& members, GeoQueryState& state,
                      RulesObserver* observer) noexcept {
  if (!PassesGate<kObserved>("status", members.status, 1, "1", state, observer)) return;
  if (!PassesGate<kObserved>("infocode", members.infocode, 10000, "10000", state, observer)) return;
  // The result's own members are recorded only when it is an object.
  if (members.result.kind != MemberKind::kObject) {
    if constexpr (kObserved)
      Tell(*observer, state, Kind::kResultNotObject, "result", &members.result);
    return;
  }
  if constexpr (kObserved) Tell(*observer, state, Kind::kResultObject, "result", &members.result);

  // Both members must be present before either is read.
  const ReplyMember& location = members.resultLocation;
  const ReplyMember& radius = members.resultRadius;
  if (!IsPresent(location) || !IsPresent(radius)) {
    if constexpr (kObserved)
      TellBothNeeded(*observer, state, "location", location, "radius", radius);
    return;
  }
  SplitLocation<kObserved>(location, state, observer);
  ReadRadius<kObserved>(radius, state, observer);
}

// code -1, the rest 0; replyForm kept.
void ResetRecord(GeoQueryResult& record) noexcept {
  record.code = -1;
  record.coordKind = kCoordFromLatLon;
  record.latitude = 0.0;
  record.longitude = 0.0;
  record.radius = 0;
}

template <bool kObserved>
void ApplyFormRules(const ReplyMembers& members, GeoQueryState& state,
                    RulesObserver* observer) noexcept {
  switch (state.replyForm) {
    case kReplyFormFlat:
      if constexpr (kObserved) Tell(*observer, state, Kind::kFormRules);
      ApplyFlatRules<kObserved>(members, state, observer);
      break;
    case kReplyFormNested:
      if constexpr (kObserved) Tell(*observer, state, Kind::kFormRules);
      ApplyNestedRules<kObserved>(members, state, observer);
      break;
    default:
      // An unknown form has no rules: code stays -1.
      if constexpr (kObserved) Tell(*observer, state, Kind::kNoRules);
      break;
  }
}

}  // namespace

void ApplyReplyRules(const ReplyMembers& members, GeoQueryState& state,
                     RulesObserver* observer) noexcept {
  if (observer != nullptr) {
    ApplyFormRules<true>(members, state, observer);
  } else {
    ApplyFormRules<false>(members, state, observer);
  }
}

bool InterpretReply(char* text, GeoQueryState& state, ParseObserver* parseObserver,
                    RulesObserver* rulesObserver) noexcept {
  ResetRecord(state.record);
  try {
    ReplyMembers members;
    if (ParseReplyMembers(text, members, parseObserver).parsed) {
      ApplyReplyRules(members, state, rulesObserver);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace zarngeo
