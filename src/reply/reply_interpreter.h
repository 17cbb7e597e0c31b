// SPDX-License-Identifier: MIT
// Turns a whole reply body into the call's state.
#ifndef ZARNGEO_SRC_REPLY_REPLY_INTERPRETER_H
#define ZARNGEO_SRC_REPLY_REPLY_INTERPRETER_H

#include <cstddef>

#include "geo_query_state.h"
#include "reply/reply_members.h"

namespace zarngeo {

// How the parse of a reply ended. On an error, `errorCode` is RapidJSON's
// ParseErrorCode and `errorOffset` the byte offset at which the reader stopped.
struct ReplyParse {
  bool parsed = false;
  unsigned errorCode = 0;
  std::size_t errorOffset = 0;
};

// The stages of InterpretReply, for a caller that shows what each one saw
// (zarngeo-query --explain); the library only calls InterpretReply.
//
// Parses `text` in place as one JSON document and records the members the
// rules read. Throws std::bad_alloc when memory runs out.
ReplyParse ParseReplyMembers(char* text, ReplyMembers& members);
// code -1, the rest 0; replyForm kept.
void ResetState(GeoQueryState& state) noexcept;
// Applies the rules of state.replyForm to the members of a parsed reply.
void ApplyReplyRules(const ReplyMembers& members, GeoQueryState& state) noexcept;

// Resets `state` (code -1, the rest 0; replyForm kept), parses `text` as one
// JSON document and applies the rules of state.replyForm. The text ends at its
// first NUL and is parsed in place, so its bytes are overwritten. Returns false
// only when memory ran out, in which case `state` must not be used.
bool InterpretReply(char* text, GeoQueryState& state) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_INTERPRETER_H
