// SPDX-License-Identifier: MIT
// The last stage of a reply: the rules of both reply forms, applied to the
// members the parse recorded, and InterpretReply, which runs a whole body
// through the parse and the rules.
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
  // The record as the step left it (but for kCoordinateRead's `field`).
  const GeoQueryResult* record = nullptr;
};

// What the rules tell as they go, for a caller that shows it; the library
// itself passes none.
class RulesObserver {
 public:
  virtual ~RulesObserver() = default;
  virtual void OnRuleStep(const RuleStep& step) noexcept = 0;
};

// Resets the record (code -1, the rest 0), parses `text` as one JSON document
// and applies the rules of state.replyForm. The text ends at its first NUL and
// is parsed in place, so its bytes are overwritten. Returns false only when
// memory ran out, in which case `state` must not be used. The observers, when
// given, are told what the parse and the rules saw.
bool InterpretReply(char* text, GeoQueryState& state, ParseObserver* parseObserver = nullptr,
                    RulesObserver* rulesObserver = nullptr) noexcept;

// Applies the rules of state.replyForm to the members of a parsed reply.
void ApplyReplyRules(const ReplyMembers& members, GeoQueryState& state,
                     RulesObserver* observer = nullptr) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_RULES_H
