// SPDX-License-Identifier: MIT
#include "reply_explanation.h"

#include <cstddef>
#include <new>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "printable_text.h"
#include "reply/nested_reply.h"
#include "reply/number_text.h"
#include "reply/reply_members.h"

namespace zarngeo_cli {
namespace {

using zarngeo::GeoQueryState;
using zarngeo::MemberKind;
using zarngeo::ReplyMember;
using zarngeo::ReplyMembers;

// Longest string value quoted in a step; the rest is left out.
constexpr std::size_t kQuotedBytes = 60;
// Bytes of the body shown on each side of a parse error.
constexpr std::size_t kExcerptBytes = 30;

std::string Quoted(std::string_view text) {
  if (text.size() <= kQuotedBytes) return "\"" + ReadableText(text) + "\"";
  return "\"" + ReadableText(text.substr(0, kQuotedBytes)) + "\"... (" +
         std::to_string(text.size()) + " bytes)";
}

// The values the rules look at, as the document holds them: only to name a
// value's JSON type in words (the rules tell numbers, true, null and arrays
// apart no further than "other").
struct ValueTypes {
  const rapidjson::Value* root = nullptr;
  const rapidjson::Value* result = nullptr;
};

const rapidjson::Value* Find(const rapidjson::Value* object, const char* name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  const auto found = object->FindMember(name);  // the first of duplicates, as the rules
  return found == object->MemberEnd() ? nullptr : &found->value;
}

std::string NumberText(const rapidjson::Value& value) {
  if (value.IsInt64()) return std::to_string(value.GetInt64()) + " (past the int32 range)";
  if (value.IsUint64()) return std::to_string(value.GetUint64()) + " (past the int32 range)";
  return FormatDouble(value.GetDouble()) + " (with a fraction or an exponent)";
}

bool IsNumber(const ReplyMember& member, const rapidjson::Value* value) {
  return member.kind == MemberKind::kInt || (value != nullptr && value->IsNumber());
}

// "the JSON string "39.9"", "the JSON number 39.9", "not there", ...
std::string Describe(const ReplyMember& member, const rapidjson::Value* value) {
  switch (member.kind) {
    case MemberKind::kAbsent:
      return "not there";
    case MemberKind::kInt:
      return "the JSON integer " + std::to_string(member.integer);
    case MemberKind::kString:
      return "the JSON string " + Quoted(zarngeo::NumberTextOf(member));
    case MemberKind::kObject:
      return "an object";
    case MemberKind::kOther:
      break;
  }
  if (value == nullptr) return "a value of another type";
  if (value->IsNull()) return "null";
  if (value->IsBool()) return value->GetBool() ? "true" : "false";
  if (value->IsArray()) return "an array";
  if (value->IsNumber()) {
    return "the JSON number " + NumberText(*value);
  }
  return "a value of another type";
}

std::string Step(const char* name, const ReplyMember& member, const rapidjson::Value* value) {
  return std::string("\"") + name + "\": " + Describe(member, value);
}

// A 16-bit figure from a wider one, saying so when it was clamped.
std::string Clamped(int wide, std::int16_t narrow) {
  return std::to_string(narrow) +
         (wide != narrow ? " (clamped to 16 bits from " + std::to_string(wide) + ")" : "");
}

class Teller {
 public:
  Teller(const ReplyMembers& members, const ValueTypes& types, ReplyExplanation& out)
      : m_(members), types_(types), out_(out), told_(out.told) {}

  void Flat() {
    Say("flat form (0): \"errcode\" of the root must be a JSON integer, 0 for a position; "
        "then \"lat\", \"lon\" and \"radius\", JSON strings");
    const ReplyMember& errcode = m_.errcode;
    const rapidjson::Value* errcodeValue = Root("errcode");
    if (errcode.kind != MemberKind::kInt) {
      Say(Step("errcode", errcode, errcodeValue) +
          " -> not an integer: code stays -1, and nothing else is read");
      if (errcode.kind == MemberKind::kString) {
        Hint(
            "\"errcode\" is a JSON string: the flat form reads it only as a JSON integer "
            "(0, not \"0\")");
      }
      if (errcode.kind == MemberKind::kAbsent) OtherFormHint(kFlat);
      return;
    }
    told_.code = zarngeo::ClampToInt16(errcode.integer);
    Say(Step("errcode", errcode, errcodeValue) + " -> code " +
        Clamped(errcode.integer, told_.code));
    if (told_.code != 0) {
      Say("code " + std::to_string(told_.code) +
          " is not 0: the service's error code; \"lat\", \"lon\" and \"radius\" are not read");
      return;
    }

    const rapidjson::Value* latValue = Root("lat");
    const rapidjson::Value* lonValue = Root("lon");
    if (zarngeo::IsPresent(m_.lat) && zarngeo::IsPresent(m_.lon)) {
      told_.latitude = Coordinate("lat", m_.lat, latValue, "latitude");
      told_.longitude = Coordinate("lon", m_.lon, lonValue, "longitude");
      told_.coordKind = zarngeo::kCoordFromLatLon;
    } else {
      Say(Step("lat", m_.lat, latValue) + ", " + Step("lon", m_.lon, lonValue) +
          " -> both are needed, so neither is read: latitude and longitude stay 0");
    }
    told_.radius = Radius("radius", m_.radius, Root("radius"));
    if (IsNumber(m_.lat, latValue) || IsNumber(m_.lon, lonValue) ||
        IsNumber(m_.radius, Root("radius"))) {
      Hint(
          "figures given as JSON numbers: the flat form reads \"lat\", \"lon\" and \"radius\" "
          "only from JSON strings (\"39.9042\", not 39.9042)");
    }
  }

  void Nested() {
    Say("nested form (1): \"status\" must read 1 and \"infocode\" 10000, both JSON strings; "
        "then \"location\" (\"LON,LAT\") and \"radius\" of the \"result\" object");
    const bool statusPasses = Gate("status", m_.status, 1, "1");
    if (!statusPasses || !Gate("infocode", m_.infocode, 10000, "10000")) {
      if (IsNumber(m_.status, Root("status")) || IsNumber(m_.infocode, Root("infocode"))) {
        Hint(
            "\"status\" or \"infocode\" given as a JSON number: the nested form reads them only "
            "from JSON strings (\"1\" and \"10000\")");
      }
      if (!zarngeo::IsPresent(m_.status)) OtherFormHint(kNested);
      return;
    }
    if (m_.result.kind != MemberKind::kObject) {
      Say(Step("result", m_.result, Root("result")) +
          " -> not an object: the nested rules stop, code stays -1");
      return;
    }
    Say("\"result\": an object");
    const ReplyMember& location = m_.resultLocation;
    const ReplyMember& radius = m_.resultRadius;
    const rapidjson::Value* locationValue = Find(types_.result, "location");
    const rapidjson::Value* radiusValue = Find(types_.result, "radius");
    if (!zarngeo::IsPresent(location) || !zarngeo::IsPresent(radius)) {
      Say(Step("location", location, locationValue) + ", " + Step("radius", radius, radiusValue) +
          " (in \"result\") -> both are needed, so neither is read; code stays -1");
      return;
    }
    if (location.kind == MemberKind::kString) {
      const std::string_view text = zarngeo::TextOf(location);
      zarngeo::SplitLocation(text, told_);
      if (told_.code == 0) {
        Say(Step("location", location, locationValue) + " -> split at its first comma: longitude " +
            FormatDouble(told_.longitude) + " (before it), latitude " +
            FormatDouble(told_.latitude) + " (after it); code 0, coordKind 2");
      } else {
        Say(Step("location", location, locationValue) + " -> no comma" +
            (text.empty() ? " (empty)" : "") + ": no coordinates are read, code stays -1");
      }
    } else {
      Say(Step("location", location, locationValue) +
          " -> not a string: no coordinates are read, code stays -1");
    }
    told_.radius = Radius("radius", radius, radiusValue);
    if (IsNumber(location, locationValue) || IsNumber(radius, radiusValue)) {
      Hint(
          "figures given as JSON numbers: the nested form reads \"location\" and \"radius\" "
          "only from JSON strings (\"116.4074,39.9042\", \"550\")");
    }
  }

 private:
  enum Form { kFlat, kNested };

  const rapidjson::Value* Root(const char* name) const { return Find(types_.root, name); }
  void Say(std::string line) { out_.rules.push_back(std::move(line)); }
  void Hint(std::string line) { out_.hints.push_back(std::move(line)); }

  double Coordinate(const char* name, const ReplyMember& member, const rapidjson::Value* value,
                    const char* field) {
    if (member.kind != MemberKind::kString) {
      Say(Step(name, member, value) + " -> not a string: " + field + " stays 0");
      return 0.0;
    }
    const double read = zarngeo::DecimalPrefixToDouble(zarngeo::NumberTextOf(member));
    Say(Step(name, member, value) + " -> " + field + " " + FormatDouble(read));
    return read;
  }

  std::int16_t Radius(const char* name, const ReplyMember& member, const rapidjson::Value* value) {
    if (member.kind != MemberKind::kString) {
      Say(Step(name, member, value) + " -> not a string: radius stays 0");
      return 0;
    }
    const int wide = zarngeo::IntegerPrefixToInt(zarngeo::NumberTextOf(member));
    const std::int16_t radius = zarngeo::ClampToInt16(wide);
    Say(Step(name, member, value) + " -> radius " + Clamped(wide, radius));
    return radius;
  }

  // As the library's gate: a string whose plain spelling or integer prefix is `wanted`.
  bool Gate(const char* name, const ReplyMember& member, int wanted, std::string_view spelled) {
    bool passes = false;
    if (member.kind == MemberKind::kString) {
      passes = zarngeo::NumberTextOf(member) == spelled ||
               zarngeo::IntegerPrefixToInt(zarngeo::NumberTextOf(member)) == wanted;
    }
    Say(Step(name, member, Root(name)) +
        (passes ? " -> reads " + std::to_string(wanted) + ": passes"
                : " -> must be a JSON string reading " + std::string(spelled) +
                      ": the nested rules stop, code stays -1"));
    return passes;
  }

  // The members of the other form, when those of this one are missing.
  void OtherFormHint(Form form) {
    if (form == kFlat && (zarngeo::IsPresent(m_.status) || zarngeo::IsPresent(m_.infocode) ||
                          zarngeo::IsPresent(m_.result))) {
      Hint(
          "the reply has the nested form's members (\"status\", \"infocode\", \"result\"), "
          "not \"errcode\": ask for the nested form (1)");
    }
    if (form == kNested && (zarngeo::IsPresent(m_.errcode) || zarngeo::IsPresent(m_.lat) ||
                            zarngeo::IsPresent(m_.lon))) {
      Hint(
          "the reply has the flat form's members (\"errcode\", \"lat\", \"lon\"), not "
          "\"status\": ask for the flat form (0)");
    }
  }

  const ReplyMembers& m_;
  const ValueTypes& types_;
  ReplyExplanation& out_;
  GeoQueryState& told_;
};

// Where the body stops being JSON: up to kExcerptBytes on each side, and a
// marker under the byte at `offset`.
void AddExcerpt(std::string_view text, std::size_t offset, std::vector<std::string>& lines) {
  const std::size_t from = offset > kExcerptBytes ? offset - kExcerptBytes : 0;
  const std::size_t to =
      text.size() - offset > kExcerptBytes ? offset + kExcerptBytes : text.size();
  const std::string before = ReadableText(text.substr(from, offset - from));
  const std::string after = ReadableText(text.substr(offset, to - offset));
  std::size_t column = 0;
  for (const char c : before) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;  // a character's first byte
  }
  lines.push_back("  " + std::string(from > 0 ? "..." : "") + before + after +
                  (to < text.size() ? "..." : ""));
  lines.push_back("  " + std::string(column + (from > 0 ? 3 : 0), ' ') + "^");
}

bool LooksLikeHtml(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

void DescribeBody(std::string_view body, std::string_view text, ReplyExplanation& out) {
  if (body.empty()) {
    out.body.push_back("the body is empty: there is nothing to read, code stays -1");
    return;
  }
  if (text.size() < body.size()) {
    out.body.push_back("a NUL byte at offset " + std::to_string(text.size()) +
                       ": the library reads the body only up to it");
  }
  if (out.parse.parsed) {
    out.body.push_back("one well-formed JSON value");
    return;
  }
  out.body.push_back("not JSON: " + out.parseMessage + " (at byte offset " +
                     std::to_string(out.parse.errorOffset) + ")");
  AddExcerpt(text, out.parse.errorOffset, out.body);
  if (LooksLikeHtml(text)) {
    out.body.push_back("it looks like an HTML page");
    out.hints.push_back(
        "the body is an HTML page, not JSON: an error page of the server or of a proxy, or the "
        "URL names a web page rather than the service");
  }
}

}  // namespace

std::string DescribeRecord(const GeoQueryState& state) {
  return "code " + std::to_string(state.code) + ", coordKind " + std::to_string(state.coordKind) +
         ", latitude " + FormatDouble(state.latitude) + ", longitude " +
         FormatDouble(state.longitude) + ", radius " + std::to_string(state.radius);
}

ReplyExplanation ExplainReply(std::string_view body, std::int16_t form) {
  ReplyExplanation out;
  out.state.replyForm = form;
  out.told.replyForm = form;
  try {
    // The library's text: the body up to its first NUL, parsed in place.
    std::string text(body.substr(0, body.find('\0')));
    std::string inPlace = text;
    zarngeo::ReplyMembers members;
    zarngeo::ResetState(out.state);
    out.parse = zarngeo::ParseReplyMembers(inPlace.data(), members);
    if (out.parse.parsed) zarngeo::ApplyReplyRules(members, out.state);
    out.parseMessage =
        rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(out.parse.errorCode));

    DescribeBody(body, text, out);
    zarngeo::ResetState(out.told);
    if (!out.parse.parsed) {
      out.rules.push_back("the body is not JSON: no rule applies, code stays -1");
    } else {
      rapidjson::Document document;  // iterative: a deep reply cannot exhaust the stack
      document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
      ValueTypes types;
      if (!document.HasParseError()) {
        types.root = &document;
        types.result = Find(types.root, "result");
      }
      if (!document.HasParseError() && !document.IsObject()) {
        out.rules.push_back("the root is not an object: it has no members");
      }
      Teller teller(members, types, out);
      if (form == zarngeo::kReplyFormFlat) {
        teller.Flat();
      } else if (form == zarngeo::kReplyFormNested) {
        teller.Nested();
      } else {
        out.rules.push_back("form " + std::to_string(form) + " has no rules: code stays -1");
      }
    }
    if (form != zarngeo::kReplyFormFlat && form != zarngeo::kReplyFormNested) {
      out.hints.push_back("form " + std::to_string(form) +
                          " is neither flat (0) nor nested (1): every reply gives -1");
    }
    out.rules.push_back("record: " + DescribeRecord(out.told));
  } catch (const std::bad_alloc&) {
    out.outOfMemory = true;
  }
  return out;
}

}  // namespace zarngeo_cli
