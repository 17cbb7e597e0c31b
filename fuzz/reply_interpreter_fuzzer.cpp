// SPDX-License-Identifier: MIT
// Any bytes as a reply, in any reply form: the interpreter must not crash, and
// the record handed to the caller must not lie.
//
// The outcome is also compared, bit for bit, with the same rules applied to
// the whole document parsed the plain way: the interpreter's economies (no
// document, members recorded as the reply streams past) must never change an
// outcome.
//
// And the explanation zarngeo-query --explain gives of the same body, in the
// flat, the nested and a form without rules, from what the parse and the
// rules tell as they go: the observed build must give the record the
// library's own (silent) build gives, and the record the steps describe
// must be that one.
//
// Input: the low two bits of the first byte choose the reply form (0 flat,
// 1 nested, 2 and 3 forms without rules; '0' and '1' work as seed prefixes),
// the remaining bytes are the reply body exactly as the transfer joins it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "geo_query_state.h"
#include "reply/interpret_reply.h"
#include "reply/number_text.h"
#include "reply_explanation.h"
#include "zarngeo.h"

namespace {

constexpr unsigned char kFill = 0xAA;

[[noreturn]] void Broken(const char* invariant) {
  static_cast<void>(std::fprintf(stderr, "invariant broken: %s\n", invariant));
  std::abort();
}

void Check(bool holds, const char* invariant) {
  if (!holds) Broken(invariant);
}

// The reference: the reply rules written out a second time, plainly, over a
// whole document parsed iteratively (so deep input cannot exhaust the stack)
// but otherwise as plainly as RapidJSON parses: copied strings, default pools,
// members found by RapidJSON's own lookup. It shares only the text-to-number
// conversions with the library, so the way the library finds members (during
// the parse, without a document) is checked against an independent reading.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto found = object.FindMember(rapidjson::StringRef(name));  // the first of duplicates
  return found == object.MemberEnd() ? nullptr : &found->value;
}

std::string_view Text(const rapidjson::Value& string) {
  return {string.GetString(), std::strlen(string.GetString())};  // up to the first NUL
}

void PlainFlatRules(const rapidjson::Value& root, GeoQueryResult& state) {
  const rapidjson::Value* errcode = Member(root, "errcode");
  if (errcode == nullptr || !errcode->IsInt()) return;
  state.code = zarngeo::ClampToInt16(errcode->GetInt());
  if (state.code != 0) return;
  const rapidjson::Value* lat = Member(root, "lat");
  const rapidjson::Value* lon = Member(root, "lon");
  if (lat != nullptr && lon != nullptr) {
    if (lat->IsString()) state.latitude = zarngeo::DecimalPrefixToDouble(Text(*lat));
    if (lon->IsString()) state.longitude = zarngeo::DecimalPrefixToDouble(Text(*lon));
  }
  const rapidjson::Value* radius = Member(root, "radius");
  if (radius != nullptr && radius->IsString()) {
    state.radius = zarngeo::ClampToInt16(zarngeo::IntegerPrefixToInt(Text(*radius)));
  }
}

void PlainNestedRules(const rapidjson::Value& root, GeoQueryResult& state) {
  const auto gate = [&root](const char* name, int wanted) {
    const rapidjson::Value* member = Member(root, name);
    return member != nullptr && member->IsString() &&
           zarngeo::IntegerPrefixToInt(Text(*member)) == wanted;
  };
  if (!gate("status", 1) || !gate("infocode", 10000)) return;
  const rapidjson::Value* result = Member(root, "result");
  if (result == nullptr || !result->IsObject()) return;
  const rapidjson::Value* location = Member(*result, "location");
  const rapidjson::Value* radius = Member(*result, "radius");
  if (location == nullptr || radius == nullptr) return;
  if (location->IsString()) {
    const std::string_view text = Text(*location);
    const std::size_t comma = text.find(',');
    if (comma != std::string_view::npos) {
      state.code = 0;
      state.coordKind = zarngeo::kCoordFromLocation;
      state.latitude = zarngeo::DecimalPrefixToDouble(text.substr(comma + 1));
      state.longitude = zarngeo::DecimalPrefixToDouble(text.substr(0, comma));
    }
  }
  if (radius->IsString()) {
    state.radius = zarngeo::ClampToInt16(zarngeo::IntegerPrefixToInt(Text(*radius)));
  }
}

GeoQueryResult PlainOutcome(const char* text, std::int16_t form) {
  GeoQueryResult state{};
  state.code = -1;
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(text);
  if (document.HasParseError()) return state;
  if (form == zarngeo::kReplyFormFlat) PlainFlatRules(document, state);
  if (form == zarngeo::kReplyFormNested) PlainNestedRules(document, state);
  return state;
}

bool SameOutcome(const GeoQueryResult& a, const GeoQueryResult& b) {
  // Coordinates bit for bit: -0.0 and 0.0 are different answers here.
  // NOLINTBEGIN(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
  return a.code == b.code && a.coordKind == b.coordKind && a.radius == b.radius &&
         std::memcmp(&a.latitude, &b.latitude, sizeof a.latitude) == 0 &&
         std::memcmp(&a.longitude, &b.longitude, sizeof a.longitude) == 0;
  // NOLINTEND(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
}

// The explanation of `body` in `form` by the observed build, against the
// library's record of the same bytes in that form (`silent`, when given).
void CheckExplanation(const std::vector<char>& body, std::int16_t form,
                      const GeoQueryResult* silent) {
  std::vector<char> text = body;
  const std::string whole(body.data(), body.size() - 1);
  zarngeo_cli::ReplyTeller teller(whole, form);
  zarngeo::Told told;
  told.parse = &teller;
  told.rules = &teller;
  zarngeo::GeoQueryState observed;
  observed.replyForm = form;
  if (!zarngeo::InterpretReply(text.data(), observed, told)) return;  // out of memory
  if (silent != nullptr) {
    Check(SameOutcome(observed.record, *silent), "the observed build gives the library's record");
  }
  teller.Finish();
  const zarngeo_cli::ReplyExplanation& explained = teller.explanation();
  if (explained.outOfMemory) return;
  Check(SameOutcome(explained.told, observed.record), "the record the steps tell is the library's");
  Check(!explained.rules.empty(), "every explanation tells the record");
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
  Check(SameOutcome(state.record, PlainOutcome(pristine.data(), form)),
        "the outcome is the plain whole-document outcome");

  GeoQueryResult record;
  std::memset(&record, kFill, sizeof record);
  zarngeo::CopyOut(state.record, record);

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

  for (const std::int16_t explainedForm :
       {std::int16_t{zarngeo::kReplyFormFlat}, std::int16_t{zarngeo::kReplyFormNested},
        form > zarngeo::kReplyFormNested ? form : std::int16_t{2}}) {
    CheckExplanation(pristine, explainedForm, explainedForm == form ? &state.record : nullptr);
  }

  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    const bool field = i < 4 || (i >= 8 && i < 26);
    Check(field || bytes[i] == kFill, "only the five fields are written");
  }
  return 0;
}
