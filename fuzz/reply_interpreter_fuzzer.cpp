// Any bytes as a reply, in any reply form: the interpreter must not crash, and
// the record handed to the caller must not lie.
//
// The outcome is also compared with the same rules applied to the whole
// document parsed the plain way (copied strings, default pools): the
// interpreter's economies must never change an outcome.
//
// Input: the low two bits of the first byte choose the reply form (0 flat,
// 1 nested, 2 and 3 forms without rules; '0' and '1' work as seed prefixes),
// the remaining bytes are the reply body exactly as the transfer joins it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geo_query_state.h"
#include "query/caller_record.h"
#include "reply/flat_reply.h"
#include "reply/nested_reply.h"
#include "reply/reply_interpreter.h"
#include "reply/reply_json.h"
#include "zarngeo.h"

namespace {

constexpr unsigned char kFill = 0xAA;

[[noreturn]] void Broken(const char* invariant) {
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

void Check(bool holds, const char* invariant) {
  if (!holds) Broken(invariant);
}

// The reference: a whole document, parsed iteratively (so deep input cannot
// exhaust the stack) but otherwise as plainly as RapidJSON parses.
zarngeo::GeoQueryState PlainOutcome(const char* text, std::int16_t form) {
  zarngeo::GeoQueryState state;
  state.replyForm = form;
  state.code = -1;
  zarngeo::ReplyDocument document;
  document.Parse<rapidjson::kParseIterativeFlag>(text);
  if (document.HasParseError()) return state;
  if (form == zarngeo::kReplyFormFlat) zarngeo::ApplyFlatRules(document, state);
  if (form == zarngeo::kReplyFormNested) zarngeo::ApplyNestedRules(document, state);
  return state;
}

bool SameOutcome(const zarngeo::GeoQueryState& a, const zarngeo::GeoQueryState& b) {
  // Coordinates bit for bit: -0.0 and 0.0 are different answers here.
  return a.code == b.code && a.coordKind == b.coordKind && a.radius == b.radius &&
         std::memcmp(&a.latitude, &b.latitude, sizeof a.latitude) == 0 &&
         std::memcmp(&a.longitude, &b.longitude, sizeof a.longitude) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const auto form = static_cast<std::int16_t>(data[0] & 3);

  // The body with its terminating NUL, as the reply buffer hands it over.
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');

  // The interpreter parses in place, so the reference reads its own copy.
  const std::vector<char> pristine = text;
  zarngeo::GeoQueryState state;
  state.replyForm = form;
  if (!zarngeo::InterpretReply(text.data(), state)) return 0;  // out of memory
  Check(SameOutcome(state, PlainOutcome(pristine.data(), form)),
        "the outcome is the plain whole-document outcome");

  GeoQueryResult record;
  std::memset(&record, kFill, sizeof record);
  zarngeo::CopyOut(state, record);

  Check(state.replyForm == form, "the reply form is the caller's");
  Check(record.coordKind != 1, "coordKind is never 1");
  if (form > zarngeo::kReplyFormNested) {
    Check(record.code == -1 && record.coordKind == 0 && record.latitude == 0.0 &&
              record.longitude == 0.0 && record.radius == 0,
          "a form without rules leaves the reset record");
  }
  if (record.code == 0) {
    const std::int16_t expected =
        form == zarngeo::kReplyFormFlat ? zarngeo::kCoordFromLatLon : zarngeo::kCoordFromLocation;
    Check(record.coordKind == expected, "a position carries its form's coordinate tag");
  } else {
    Check(record.coordKind == 0 && record.latitude == 0.0 && record.longitude == 0.0,
          "a failed query carries no coordinates");
  }

  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    const bool field = i < 4 || (i >= 8 && i < 26);
    Check(field || bytes[i] == kFill, "only the five fields are written");
  }
  return 0;
}
