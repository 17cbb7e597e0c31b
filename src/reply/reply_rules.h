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

#include <string_view>

#include "geo_query_state.h"
#include "reply/reply_parse.h"

namespace zarngeo {

// Resets `state` (code -1, the rest 0; replyForm kept), parses `text` as one
// JSON document and applies the rules of state.replyForm. The text ends at its
// first NUL and is parsed in place, so its bytes are overwritten. Returns false
// only when memory ran out, in which case `state` must not be used.
bool InterpretReply(char* text, GeoQueryState& state) noexcept;

// The stages of InterpretReply after the parse, for a caller that shows what
// each one saw (zarngeo-query --explain); the library only calls InterpretReply.
//
// code -1, the rest 0; replyForm kept.
void ResetState(GeoQueryState& state) noexcept;
// Applies the rules of state.replyForm to the members of a parsed reply.
void ApplyReplyRules(const ReplyMembers& members, GeoQueryState& state) noexcept;

// Reads a nested reply's "location" text, longitude first: on a comma, sets
// code 0, both coordinates and coordKind kCoordFromLocation; otherwise changes
// nothing.
void SplitLocation(std::string_view location, GeoQueryState& state) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_RULES_H
