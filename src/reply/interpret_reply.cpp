// SPDX-License-Identifier: MIT
#include "reply/interpret_reply.h"

#include <new>

#include "reply/reply_parse.h"
#include "reply/reply_rules.h"

namespace zarngeo {
namespace {

// code -1, the rest 0; replyForm kept.
void ResetRecord(GeoQueryResult& record) noexcept {
  record.code = -1;
  record.coordKind = kCoordFromLatLon;
  record.latitude = 0.0;
  record.longitude = 0.0;
  record.radius = 0;
}

}  // namespace

template <typename Teller>
bool InterpretReply(char* text, GeoQueryState& state, const Teller& tell) noexcept {
  ResetRecord(state.record);
  try {
    ReplyMembers members;
    // Text that does not parse skips the rules and still returns true, so the caller finds the
    // reset's code -1.
    if (ParseReplyMembers(text, members, tell).parsed) ApplyReplyRules(members, state, tell);
    return true;
  } catch (const std::bad_alloc&) {
    // Caught here because an exception leaving a noexcept function ends the process.
    return false;
  }
}

// The body is defined only in this source, so a further Teller type needs its own instantiation
// here to link.
template bool InterpretReply(char*, GeoQueryState&, const Silent&) noexcept;
template bool InterpretReply(char*, GeoQueryState&, const Told&) noexcept;

}  // namespace zarngeo
