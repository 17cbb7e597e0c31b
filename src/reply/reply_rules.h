// SPDX-License-Identifier: MIT
// The last stage of a reply: the rules of both reply forms, applied to the
// members the parse recorded (reply/interpret_reply.h runs a whole body
// through the parse and the rules).
//
// Flat:   {"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"}
// Nested: {"status":"1","infocode":"10000",
//          "result":{"location":"116.4074,39.9042","radius":"550"}}
#ifndef ZARNGEO_SRC_REPLY_REPLY_RULES_H
#define ZARNGEO_SRC_REPLY_REPLY_RULES_H

#include <cstdint>
#include <string_view>

#include "geo_query_state.h"
#include "reply/reply_parse.h"
#include "step_telling.h"

namespace zarngeo {

// One step the rules take, as they take it.
struct RuleStep {
  enum class Kind : std::uint8_t {
    kFormRules,          // the rules of state.replyForm start
    kNoRules,            // the form has none: code stays -1
    kCodeNotInteger,     // flat "errcode" is no JSON integer: the rules stop
    kCodeRead,           // code set from "errcode" (integer), clamped to 16 bits
    kServiceError,       // code is not 0: the rules stop
    kBothNeeded,         // `member` and `second` are not both there: neither is read
    kCoordinateRead,     // `field` set to `number` from `member`'s text
    kCoordinateNotText,  // `member` is no string: `field` stays 0
    kRadiusRead,         // radius set from `member`'s text: `integer`, clamped to 16 bits
    kRadiusNotText,      // `member` is no string: radius stays 0
    kGatePassed,         // `member` reads `integer` (spelled `spelled`)
    kGateFailed,         // `member` does not: the rules stop
    kResultNotObject,    // "result" is no object: the rules stop
    kResultObject,
    kLocationSplit,    // code 0, both coordinates and coordKind 2 from "location"
    kLocationNoComma,  // "location" has no comma: no coordinates
    kLocationNotText,  // "location" is no string: no coordinates
  };
  enum class Field : std::uint8_t { kNone, kLatitude, kLongitude };

  Kind kind = Kind::kFormRules;
  const char* name = "";  // the member's name in the reply
  const ReplyMember* member = nullptr;
  const char* secondName = "";  // kBothNeeded: the other member
  const ReplyMember* second = nullptr;
  Field field = Field::kNone;
  int integer = 0;           // a figure before its clamp, or a gate's wanted value
  double number = 0.0;       // kCoordinateRead: the value `field` is set to
  std::string_view spelled;  // a gate's plain spelling
  // The record as the step left it.
  const GeoQueryResult* record = nullptr;
};

// What the rules tell as they go, for a caller that shows it (through Told);
// the library itself tells nobody.
class RulesObserver {
 public:
  virtual ~RulesObserver() = default;
  virtual void OnRuleStep(const RuleStep& step) noexcept = 0;
};

void Tell(const Told& told, const RuleStep& step) noexcept;

// Applies the rules of state.replyForm to the members of a parsed reply whose
// record is already reset (code -1, the rest 0), telling each step to `tell`.
template <typename Teller>
void ApplyReplyRules(const ReplyMembers& members, GeoQueryState& state,
                     const Teller& tell) noexcept;

extern template void ApplyReplyRules(const ReplyMembers&, GeoQueryState&, const Silent&) noexcept;
extern template void ApplyReplyRules(const ReplyMembers&, GeoQueryState&, const Told&) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_RULES_H
