// SPDX-License-Identifier: MIT
// The reply stage's entry: a whole body, as the sink joined it
// (reply/reply_sink.h), through the parse (reply/reply_parse.h) and the rules
// of the caller's form (reply/reply_rules.h) into the record.
#ifndef ZARNGEO_SRC_REPLY_INTERPRET_REPLY_H
#define ZARNGEO_SRC_REPLY_INTERPRET_REPLY_H

#include "geo_query_state.h"
#include "step_telling.h"

namespace zarngeo {

// Resets the record (code -1, the rest 0), parses `text` as one JSON document
// and applies the rules of state.replyForm. The text ends at its first NUL and
// is parsed in place, so its bytes are overwritten. Returns false only when
// memory ran out, in which case `state` must not be used. The parse and the
// rules tell `tell` what they saw.
template <typename Teller = Silent>
bool InterpretReply(char* text, GeoQueryState& state, const Teller& tell = Teller{}) noexcept;

extern template bool InterpretReply(char*, GeoQueryState&, const Silent&) noexcept;
extern template bool InterpretReply(char*, GeoQueryState&, const Told&) noexcept;

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_INTERPRET_REPLY_H
