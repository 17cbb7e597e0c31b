// SPDX-License-Identifier: MIT
#include "reply_explanation.h"

#include <charconv>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <rapidjson/error/en.h>

#include "printable_text.h"

namespace zarngeo_cli {
namespace {

using zarngeo::MemberKind;
using zarngeo::OtherValue;
using zarngeo::ReplyMember;
using zarngeo::RuleStep;
using Kind = zarngeo::RuleStep::Kind;

// Longest string value quoted in a step; the rest is left out.
constexpr std::size_t kQuotedBytes = 60;
// Bytes of the body shown on each side of a parse error.
constexpr std::size_t kExcerptBytes = 30;

// The limit counts bytes of the raw text, before it is made printable, so the quoted part can come
// out longer than 60. A text of exactly 60 bytes is shown whole; one of 61 is cut to 60 and
// followed by "... (61 bytes)".
std::string Quoted(std::string_view text) {
  if (text.size() <= kQuotedBytes) return "\"" + ReadableText(text) + "\"";
  return "\"" + ReadableText(text.substr(0, kQuotedBytes)) + "\"... (" +
         std::to_string(text.size()) + " bytes)";
}

// A 16-bit figure from a wider one, saying so when it was clamped.
std::string Clamped(int wide, std::int16_t narrow) {
  // The note depends only on the two values differing: 70000 kept as 32767 reads "32767 (clamped
  // to 16 bits from 70000)", while 550 and 550 give just "550".
  return std::to_string(narrow) +
         (wide != narrow ? " (clamped to 16 bits from " + std::to_string(wide) + ")" : "");
}

std::string DescribeOther(const OtherValue& value) {
  switch (value.type) {
    case OtherValue::Type::kNull:
      return "null";
    case OtherValue::Type::kTrue:
      return "true";
    case OtherValue::Type::kFalse:
      return "false";
    case OtherValue::Type::kArray:
      return "an array";
    case OtherValue::Type::kSignedInteger:
      return "the JSON number " + std::to_string(value.signedInteger) + " (past the int32 range)";
    case OtherValue::Type::kUnsignedInteger:
      return "the JSON number " + std::to_string(value.unsignedInteger) + " (past the int32 range)";
    case OtherValue::Type::kNumber:
      return "the JSON number " + FormatDouble(value.number) + " (with a fraction or an exponent)";
  }
  return "a value of another type";
}

// Where the body stops being JSON: up to kExcerptBytes on each side, and a
// marker under the byte at `offset`.
void AddExcerpt(std::string_view text, std::size_t offset, std::vector<std::string>& lines) {
  // Both ends are held inside the text. In 100 bytes, offset 50 gives the range 20 to 80, and
  // offset 10 gives 0 to 40. The offset must not exceed the text's size, because the subtraction
  // below is unsigned and would wrap.
  const std::size_t from = offset > kExcerptBytes ? offset - kExcerptBytes : 0;
  const std::size_t to =
      text.size() - offset > kExcerptBytes ? offset + kExcerptBytes : text.size();
  const std::string before = ReadableText(text.substr(from, offset - from));
  const std::string after = ReadableText(text.substr(offset, to - offset));
  // The marker's column is counted in characters, not bytes: UTF-8 continuation bytes (10xxxxxx)
  // are skipped, so a two-byte letter moves it by one. Counting runs over the printable form, so
  // an escape takes up its full shown width.
  std::size_t column = 0;
  for (const char c : before) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;  // a character's first byte
  }
  lines.push_back("  " + std::string(from > 0 ? "..." : "") + before + after +
                  (to < text.size() ? "..." : ""));
  // The 3 makes room for the leading "..." when the excerpt starts past the beginning. With 30
  // plain characters before the error, the caret follows 33 spaces and the two of the indent.
  lines.push_back("  " + std::string(column + (from > 0 ? 3 : 0), ' ') + "^");
}

// No JSON value can begin with '<', so after leading white space that one character is enough for
// this guess. It is asked only once the parse has failed.
bool LooksLikeHtml(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

void DescribeBody(std::string_view body, ReplyExplanation& out) {
  if (body.empty()) {
    out.body.emplace_back("the body is empty: there is nothing to read, code stays -1");
    return;
  }
  // The library reads the body up to its first NUL.
  const std::string_view text = body.substr(0, body.find('\0'));
  if (text.size() < body.size()) {
    out.body.push_back("a NUL byte at offset " + std::to_string(text.size()) +
                       ": the library reads the body only up to it");
  }
  if (out.parse.parsed) {
    out.body.emplace_back("one well-formed JSON value");
    return;
  }
  out.body.push_back("not JSON: " + out.parseMessage + " (at byte offset " +
                     std::to_string(out.parse.errorOffset) + ")");
  AddExcerpt(text, out.parse.errorOffset, out.body);
  if (LooksLikeHtml(text)) {
    out.body.emplace_back("it looks like an HTML page");
    out.hints.emplace_back(
        "the body is an HTML page, not JSON: an error page of the server or of a proxy, or the "
        "URL names a web page rather than the service");
  }
}

}  // namespace

ReplyTeller::ReplyTeller(const std::string& body, std::int16_t form, bool telling) noexcept
    : body_(body), form_(form), telling_(telling) {
  explanation_.told.code = -1;
}

void ReplyTeller::OnOtherValue(const ReplyMember& member, const OtherValue& value) noexcept {
  if (!telling_) return;
  try {
    otherValues_.emplace_back(&member, value);
  } catch (const std::bad_alloc&) {
    explanation_.outOfMemory = true;
  }
}

void ReplyTeller::OnParsed(const zarngeo::ReplyParse& parse, const zarngeo::ReplyMembers& members,
                           bool rootIsObject) noexcept {
  members_ = &members;
  if (!telling_) return;
  ReplyExplanation& out = explanation_;
  out.parse = parse;
  try {
    out.parseMessage =
        rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(parse.errorCode));
    DescribeBody(body_, out);
    if (!parse.parsed) {
      out.rules.emplace_back("the body is not JSON: no rule applies, code stays -1");
    } else if (!rootIsObject) {
      out.rules.emplace_back("the root is not an object: it has no members");
    }
  } catch (const std::bad_alloc&) {
    out.outOfMemory = true;
  }
}

namespace {

// "10003", " 10003 " or the JSON integer 10003; nothing for any other value.
std::optional<std::int32_t> WholeInteger(const zarngeo::ReplyMember& member) {
  if (member.kind == zarngeo::MemberKind::kInt) return member.integer;
  if (member.kind != zarngeo::MemberKind::kString) return std::nullopt;
  const std::string_view text = zarngeo::TextOf(member);
  const std::size_t first = text.find_first_not_of(" \t");
  // A text of blanks only has no digits to cut out. Going on would pass npos to substr, which
  // throws out_of_range.
  if (first == std::string_view::npos) return std::nullopt;
  // For " 10003 " the first non-blank is at 1 and the last at 5, so 5 characters are taken.
  const std::string_view digits = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  std::int32_t value = 0;
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used up, so "10003x" gives nothing, and neither does "99999999999",
  // which does not fit 32 bits. from_chars does not accept a leading plus sign, so "+5" is refused
  // as well.
  if (error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

void ReplyTeller::OnRuleStep(const RuleStep& step) noexcept {
  if (step.kind == Kind::kGateFailed && members_ != nullptr) {
    refusalCode_ = WholeInteger(members_->infocode);
  }
  if ((step.kind == Kind::kCoordinateRead && ++coordinateTexts_ == 2) ||
      step.kind == Kind::kLocationSplit) {
    coordinatesGiven_ = true;
  }
  if (!telling_) return;
  try {
    Tell(step);
  } catch (const std::bad_alloc&) {
    explanation_.outOfMemory = true;
  }
}

void ReplyTeller::OnRootScalar(const zarngeo::RootScalar& member) noexcept {
  if (!telling_) return;
  ReplyExplanation& out = explanation_;
  if (out.members.size() == kShownMembers) {
    ++out.membersLeftOut;
    return;
  }
  try {
    std::string value;
    switch (member.type) {
      case zarngeo::RootScalar::Type::kString:
        value = "the JSON string " + Quoted(member.text);
        break;
      case zarngeo::RootScalar::Type::kInteger:
        value = "the JSON integer " + std::to_string(member.integer);
        break;
      case zarngeo::RootScalar::Type::kNumber:
        value = "the JSON number " + FormatDouble(member.number);
        break;
    }
    out.members.push_back("\"" + ReadableText(member.name) + "\": " + value);
  } catch (const std::bad_alloc&) {
    out.outOfMemory = true;
  }
}

void ReplyTeller::Finish() noexcept {
  members_ = nullptr;
  if (!telling_) return;
  try {
    if (form_ != zarngeo::kReplyFormFlat && form_ != zarngeo::kReplyFormNested) {
      explanation_.hints.push_back("form " + std::to_string(form_) +
                                   " is neither flat (0) nor nested (1): every reply gives -1");
    }
    explanation_.rules.push_back("record: " + DescribeRecord(explanation_.told));
  } catch (const std::bad_alloc&) {
    explanation_.outOfMemory = true;
  }
}

// "the JSON string "39.9"", "the JSON number 39.9", "not there", ...
std::string ReplyTeller::Describe(const ReplyMember& member) const {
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
  // The member itself says only kOther; its value was noted during the parse. The search fails if
  // that note could not be stored for lack of memory, and the general wording below then stands
  // in.
  for (const auto& [recorded, value] : otherValues_) {
    if (recorded == &member) return DescribeOther(value);
  }
  return "a value of another type";
}

// Gives the left half of a rule line, such as "errcode": the JSON integer 0, to which Tell adds
// what followed from it.
std::string ReplyTeller::Step(const char* name, const ReplyMember& member) const {
  return std::string("\"") + name + "\": " + Describe(member);
}

// A kInt member answers for itself. Larger integers and fractions are kOther and need the value
// noted during the parse; without one the answer is false, and at worst a hint is not given.
bool ReplyTeller::IsNumber(const ReplyMember& member) const {
  if (member.kind == MemberKind::kInt) return true;
  if (member.kind != MemberKind::kOther) return false;
  for (const auto& [recorded, value] : otherValues_) {
    if (recorded == &member) {
      return value.type == OtherValue::Type::kSignedInteger ||
             value.type == OtherValue::Type::kUnsignedInteger ||
             value.type == OtherValue::Type::kNumber;
    }
  }
  return false;
}

// Figures the form reads only from JSON strings, given as JSON numbers.
void ReplyTeller::NumbersHint() {
  const zarngeo::ReplyMembers& m = *members_;
  if (form_ == zarngeo::kReplyFormFlat) {
    if (IsNumber(m.lat) || IsNumber(m.lon) || IsNumber(m.radius)) {
      explanation_.hints.emplace_back(
          "figures given as JSON numbers: the flat form reads \"lat\", \"lon\" and \"radius\" "
          "only from JSON strings (\"39.9042\", not 39.9042)");
    }
  } else if (IsNumber(m.resultLocation) || IsNumber(m.resultRadius)) {
    explanation_.hints.emplace_back(
        "figures given as JSON numbers: the nested form reads \"location\" and \"radius\" "
        "only from JSON strings (\"116.4074,39.9042\", \"550\")");
  }
}

// The members of the other form, when those of this one are missing.
void ReplyTeller::OtherFormHint() {
  const zarngeo::ReplyMembers& m = *members_;
  if (form_ == zarngeo::kReplyFormFlat &&
      (zarngeo::IsPresent(m.status) || zarngeo::IsPresent(m.infocode) ||
       zarngeo::IsPresent(m.result))) {
    explanation_.hints.emplace_back(
        "the reply has the nested form's members (\"status\", \"infocode\", \"result\"), "
        "not \"errcode\": ask for the nested form (1)");
  }
  if (form_ == zarngeo::kReplyFormNested &&
      (zarngeo::IsPresent(m.errcode) || zarngeo::IsPresent(m.lat) || zarngeo::IsPresent(m.lon))) {
    explanation_.hints.emplace_back(
        "the reply has the flat form's members (\"errcode\", \"lat\", \"lon\"), not "
        "\"status\": ask for the flat form (0)");
  }
}

void ReplyTeller::Tell(const RuleStep& step) {
  std::vector<std::string>& rules = explanation_.rules;
  GeoQueryResult& told = explanation_.told;
  const GeoQueryResult& record = *step.record;
  const bool flat = form_ == zarngeo::kReplyFormFlat;
  switch (step.kind) {
    case Kind::kFormRules:
      rules.emplace_back(
          flat ? "flat form (0): \"errcode\" of the root must be a JSON integer, 0 for a "
                 "position; then \"lat\", \"lon\" and \"radius\", JSON strings"
               : "nested form (1): \"status\" must read 1 and \"infocode\" 10000, both JSON "
                 "strings; then \"location\" (\"LON,LAT\") and \"radius\" of the \"result\" "
                 "object");
      break;
    case Kind::kNoRules:
      rules.push_back("form " + std::to_string(form_) + " has no rules: code stays -1");
      break;
    case Kind::kCodeNotInteger:
      rules.push_back(Step(step.name, *step.member) +
                      " -> not an integer: code stays -1, and nothing else is read");
      if (step.member->kind == MemberKind::kString) {
        explanation_.hints.emplace_back(
            "\"errcode\" is a JSON string: the flat form reads it only as a JSON integer "
            "(0, not \"0\")");
      }
      if (step.member->kind == MemberKind::kAbsent) OtherFormHint();
      break;
    case Kind::kCodeRead:
      told.code = record.code;
      rules.push_back(Step(step.name, *step.member) + " -> code " +
                      Clamped(step.integer, record.code));
      break;
    case Kind::kServiceError:
      rules.push_back("code " + std::to_string(record.code) +
                      " is not 0: the service's error code; \"lat\", \"lon\" and \"radius\" are "
                      "not read");
      break;
    case Kind::kBothNeeded:
      rules.push_back(Step(step.name, *step.member) + ", " + Step(step.secondName, *step.second) +
                      (flat ? " -> both are needed, so neither is read: latitude and longitude "
                              "stay 0"
                            : " (in \"result\") -> both are needed, so neither is read; code "
                              "stays -1"));
      break;
    case Kind::kCoordinateRead:
    case Kind::kCoordinateNotText: {
      const bool latitude = step.field == RuleStep::Field::kLatitude;
      (latitude ? told.latitude : told.longitude) = step.number;
      const char* field = latitude ? "latitude" : "longitude";
      rules.push_back(Step(step.name, *step.member) +
                      (step.kind == Kind::kCoordinateRead
                           ? " -> " + std::string(field) + " " + FormatDouble(step.number)
                           : " -> not a string: " + std::string(field) + " stays 0"));
      break;
    }
    case Kind::kRadiusRead:
      told.radius = record.radius;
      rules.push_back(Step(step.name, *step.member) + " -> radius " +
                      Clamped(step.integer, record.radius));
      NumbersHint();
      break;
    case Kind::kRadiusNotText:
      rules.push_back(Step(step.name, *step.member) + " -> not a string: radius stays 0");
      NumbersHint();
      break;
    case Kind::kGatePassed:
      rules.push_back(Step(step.name, *step.member) + " -> reads " + std::to_string(step.integer) +
                      ": passes");
      break;
    case Kind::kGateFailed:
      rules.push_back(Step(step.name, *step.member) + " -> must be a JSON string reading " +
                      std::string(step.spelled) + ": the nested rules stop, code stays -1");
      if (IsNumber(members_->status) || IsNumber(members_->infocode)) {
        explanation_.hints.emplace_back(
            "\"status\" or \"infocode\" given as a JSON number: the nested form reads them only "
            "from JSON strings (\"1\" and \"10000\")");
      }
      if (!zarngeo::IsPresent(members_->status)) OtherFormHint();
      break;
    case Kind::kResultNotObject:
      rules.push_back(Step(step.name, *step.member) +
                      " -> not an object: the nested rules stop, code stays -1");
      break;
    case Kind::kResultObject:
      rules.emplace_back("\"result\": an object");
      break;
    case Kind::kLocationSplit:
      told.code = record.code;
      told.coordKind = record.coordKind;
      told.latitude = record.latitude;
      told.longitude = record.longitude;
      rules.push_back(Step(step.name, *step.member) + " -> split at its first comma: longitude " +
                      FormatDouble(record.longitude) + " (before it), latitude " +
                      FormatDouble(record.latitude) + " (after it); code " +
                      std::to_string(record.code) + ", coordKind " +
                      std::to_string(record.coordKind));
      break;
    case Kind::kLocationNoComma:
      rules.push_back(Step(step.name, *step.member) + " -> no comma" +
                      (zarngeo::TextOf(*step.member).empty() ? " (empty)" : "") +
                      ": no coordinates are read, code stays -1");
      break;
    case Kind::kLocationNotText:
      rules.push_back(Step(step.name, *step.member) +
                      " -> not a string: no coordinates are read, code stays -1");
      break;
  }
}

// Prints every field, also those no step has set. For the told record those are the starting
// values: -1 for the code and zero for the rest.
std::string DescribeRecord(const GeoQueryResult& record) {
  return "code " + std::to_string(record.code) + ", coordKind " + std::to_string(record.coordKind) +
         ", latitude " + FormatDouble(record.latitude) + ", longitude " +
         FormatDouble(record.longitude) + ", radius " + std::to_string(record.radius);
}

}  // namespace zarngeo_cli
