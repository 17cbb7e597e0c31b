// SPDX-License-Identifier: MIT
// Turns a whole reply body into the call's state.
#ifndef ZARNGEO_SRC_REPLY_REPLY_INTERPRETER_H
#define ZARNGEO_SRC_REPLY_REPLY_INTERPRETER_H

#include "geo_query_state.h"

namespace zarngeo {

// Resets `state` (code -1, the rest 0; replyForm kept), parses `text` as one
// JSON document and applies the rules of state.replyForm. The text ends at its
// first NUL and is parsed in place, so its bytes are overwritten. Returns false
// only when memory ran out, in which case `state` must not be used.
bool InterpretReply(char* text, GeoQueryState& state) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_INTERPRETER_H
