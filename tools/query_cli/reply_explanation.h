// SPDX-License-Identifier: MIT
// What the library makes of a reply body, told step by step: the parse with
// RapidJSON's own error and offset, then the rules of the reply form member
// by member. The verdict is the library's own (its parse and rule stages);
// the telling works the record out again from the same members, and the
// fuzz target holds both to InterpretReply for every input.
#ifndef ZARNGEO_TOOLS_QUERY_CLI_REPLY_EXPLANATION_H
#define ZARNGEO_TOOLS_QUERY_CLI_REPLY_EXPLANATION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "geo_query_state.h"
#include "reply/reply_interpreter.h"

namespace zarngeo_cli {

struct ReplyExplanation {
  // Memory ran out: the library then answers -1 and leaves the record alone.
  bool outOfMemory = false;
  zarngeo::ReplyParse parse;
  std::string parseMessage;  // RapidJSON's words for parse.errorCode
  // The record as the library's rules left it.
  zarngeo::GeoQueryState state;
  // The record as the steps below tell it.
  zarngeo::GeoQueryState told;
  std::vector<std::string> body;   // what the body is, for a person
  std::vector<std::string> rules;  // one line a step, the record last
  std::vector<std::string> hints;  // common mistakes that explain the outcome
};

// `body` is the whole body as the transfer joined it; `form` the low 16 bits
// of the caller's kind.
ReplyExplanation ExplainReply(std::string_view body, std::int16_t form);

// "code 0, coordKind 0, latitude 39.9042, longitude 116.4074, radius 550"
std::string DescribeRecord(const zarngeo::GeoQueryState& state);

}  // namespace zarngeo_cli

#endif  // ZARNGEO_TOOLS_QUERY_CLI_REPLY_EXPLANATION_H
