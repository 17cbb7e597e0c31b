// SPDX-License-Identifier: MIT
// The reply rules of both forms, driven through the interpreter with whole
// reply texts, in the library's silent build and in the observed build
// zarngeo-query runs: both must give the same record, and the observed one
// must tell the steps that gave it.
#include "reply/reply_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "reply/interpret_reply.h"
#include "reply/number_text.h"

namespace zarngeo {
namespace {

struct Outcome {
  std::int16_t code;
  std::int16_t coordKind;
  double latitude;
  double longitude;
  std::int16_t radius;
};

struct ReplyCase {
  const char* name;
  std::string text;
  std::int16_t replyForm;
  Outcome expected;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

bool SameRecord(const GeoQueryResult& a, const GeoQueryResult& b) {
  // Coordinates bit for bit: -0.0 and 0.0 are different answers here.
  // NOLINTBEGIN(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
  return a.code == b.code && a.coordKind == b.coordKind && a.radius == b.radius &&
         std::memcmp(&a.latitude, &b.latitude, sizeof a.latitude) == 0 &&
         std::memcmp(&a.longitude, &b.longitude, sizeof a.longitude) == 0;
  // NOLINTEND(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
}

// Checks each step the observed build tells against the members the parse
// recorded and the record as the step left it: the member a step names is
// the member it read, a coordinate is told as the one it set, a figure as
// the one the record holds.
class StepChecker final : public ParseObserver, public RulesObserver {
 public:
  explicit StepChecker(std::int16_t form) noexcept : form_(form) {}

  void OnOtherValue(const ReplyMember& /*member*/, const OtherValue& /*value*/) noexcept override {}
  void OnParsed(const ReplyParse& /*parse*/, const ReplyMembers& members,
                bool /*rootIsObject*/) noexcept override {
    members_ = &members;
  }
  void OnRuleStep(const RuleStep& step) noexcept override {
    using Kind = RuleStep::Kind;
    ++steps;
    last = *step.record;
    if (step.member != nullptr) Expect(step.member == Named(step.name), "member", step);
    if (step.second != nullptr) Expect(step.second == Named(step.secondName), "second", step);
    switch (step.kind) {
      case Kind::kCoordinateRead:
      case Kind::kCoordinateNotText: {
        const bool latitude = std::string_view(step.name) == "lat";
        Expect(step.field == (latitude ? RuleStep::Field::kLatitude : RuleStep::Field::kLongitude),
               "field", step);
        const double set = latitude ? step.record->latitude : step.record->longitude;
        // Bit for bit, as the record holds it.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
        Expect(std::memcmp(&set, &step.number, sizeof set) == 0, "number", step);
        break;
      }
      case Kind::kCodeRead:
        Expect(step.record->code == ClampToInt16(step.integer), "code", step);
        break;
      case Kind::kRadiusRead:
        Expect(step.record->radius == ClampToInt16(step.integer), "radius", step);
        break;
      case Kind::kGatePassed:
      case Kind::kGateFailed:
        Expect(step.integer == (std::string_view(step.name) == "status" ? 1 : 10000), "gate", step);
        break;
      default:
        break;
    }
  }

  std::string problems;  // one line a wrong telling
  int steps = 0;
  GeoQueryResult last{};  // the record as the last step left it

 private:
  [[nodiscard]] const ReplyMember* Named(std::string_view name) const noexcept {
    if (members_ == nullptr) return nullptr;
    if (name == "errcode") return &members_->errcode;
    if (name == "lat") return &members_->lat;
    if (name == "lon") return &members_->lon;
    if (name == "radius")
      return form_ == kReplyFormFlat ? &members_->radius : &members_->resultRadius;
    if (name == "status") return &members_->status;
    if (name == "infocode") return &members_->infocode;
    if (name == "result") return &members_->result;
    if (name == "location") return &members_->resultLocation;
    return nullptr;
  }
  void Expect(bool holds, const char* what, const RuleStep& step) {
    if (!holds) {
      problems += std::string(what) + " told wrong at step " + std::to_string(steps) + " (" +
                  step.name + ")\n";
    }
  }

  std::int16_t form_;
  const ReplyMembers* members_ = nullptr;
};

// The library's record of `text`, checked against the observed build's.
GeoQueryState Interpret(const std::string& text, std::int16_t replyForm) {
  std::string silentText = text;
  GeoQueryState state;
  state.replyForm = replyForm;
  EXPECT_TRUE(InterpretReply(silentText.data(), state));
  EXPECT_EQ(state.replyForm, replyForm) << "the form is never reset";

  std::string toldText = text;
  StepChecker checker(state.replyForm);
  Told told;
  told.parse = &checker;
  told.rules = &checker;
  GeoQueryState observed;
  observed.replyForm = replyForm;
  EXPECT_TRUE(InterpretReply(toldText.data(), observed, told));
  EXPECT_TRUE(SameRecord(observed.record, state.record)) << "the observed build's record differs";
  EXPECT_EQ(checker.problems, "");
  if (checker.steps > 0) {
    EXPECT_TRUE(SameRecord(checker.last, state.record)) << "the last step tells another record";
  }
  return state;
}

void ExpectOutcome(const GeoQueryState& state, const Outcome& expected) {
  EXPECT_EQ(state.record.code, expected.code);
  EXPECT_EQ(state.record.coordKind, expected.coordKind);
  EXPECT_EQ(state.record.latitude, expected.latitude);  // exact: same text, same double
  EXPECT_EQ(state.record.longitude, expected.longitude);
  EXPECT_EQ(state.record.radius, expected.radius);
}

class ReplyRules : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyRules, GiveTheDocumentedOutcome) {
  ExpectOutcome(Interpret(GetParam().text, GetParam().replyForm), GetParam().expected);
}

constexpr Outcome kUnusable{-1, 0, 0.0, 0.0, 0};
constexpr std::int16_t kFlat = kReplyFormFlat;
constexpr std::int16_t kNested = kReplyFormNested;

const ReplyCase kFlatCases[] = {
    {"AllFiguresAsStrings",
     R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"})",
     kFlat,
     {0, 0, 39.9042, 116.4074, 550}},
    {"FiguresAsNumbersAreNotRead",
     R"({"errcode":0,"lat":39.9042,"lon":116.4074,"radius":550})",
     kFlat,
     {0, 0, 0.0, 0.0, 0}},
    {"ErrcodeAsStringIsUnusable", R"({"errcode":"0","lat":"1","lon":"2","radius":"3"})", kFlat,
     kUnusable},
    {"MissingErrcodeIsUnusable", R"({"lat":"1","lon":"2","radius":"3"})", kFlat, kUnusable},
    {"ServiceErrorStopsReading",
     R"({"errcode":10001,"lat":"1","lon":"2","radius":"3"})",
     kFlat,
     {10001, 0, 0.0, 0.0, 0}},
    {"NegativeErrcodeKept", R"({"errcode":-7,"lat":"1","lon":"2"})", kFlat, {-7, 0, 0.0, 0.0, 0}},
    // 16-bit figures clamp: 65536 must not turn a service error into success.
    {"ErrcodeAbove16BitsClampsToMax",
     R"({"errcode":65536,"lat":"1","lon":"2"})",
     kFlat,
     {32767, 0, 0.0, 0.0, 0}},
    {"Errcode65535ClampsToMax", R"({"errcode":65535})", kFlat, {32767, 0, 0.0, 0.0, 0}},
    {"ErrcodeBelow16BitsClampsToMin", R"({"errcode":-40000})", kFlat, {-32768, 0, 0.0, 0.0, 0}},
    {"ErrcodeFractionIsUnusable", R"({"errcode":1.0,"lat":"1","lon":"2"})", kFlat, kUnusable},
    {"ErrcodeZeroFractionIsUnusable", R"({"errcode":0.0,"lat":"1","lon":"2"})", kFlat, kUnusable},
    {"ErrcodeExponentIsUnusable", R"({"errcode":0e0,"lat":"1","lon":"2"})", kFlat, kUnusable},
    {"ErrcodeBeyondInt32IsUnusable", R"({"errcode":2147483648,"lat":"1","lon":"2"})", kFlat,
     kUnusable},
    {"ErrcodeAtInt32MinClamps", R"({"errcode":-2147483648})", kFlat, {-32768, 0, 0.0, 0.0, 0}},
    {"LatWithoutLonReadsNeither",
     R"({"errcode":0,"lat":"39.9","radius":"5"})",
     kFlat,
     {0, 0, 0.0, 0.0, 5}},
    {"LonAsNumberStaysZero",
     R"({"errcode":0,"lat":"39.9","lon":116})",
     kFlat,
     {0, 0, 39.9, 0.0, 0}},
    {"RadiusPrefixConverts", R"({"errcode":0,"radius":"12abc"})", kFlat, {0, 0, 0.0, 0.0, 12}},
    {"Radius65536Clamps", R"({"errcode":0,"radius":"65536"})", kFlat, {0, 0, 0.0, 0.0, 32767}},
    {"Radius65535Clamps", R"({"errcode":0,"radius":"65535"})", kFlat, {0, 0, 0.0, 0.0, 32767}},
    {"RadiusBeyondIntClamps",
     R"({"errcode":0,"radius":"99999999999999999999"})",
     kFlat,
     {0, 0, 0.0, 0.0, 32767}},
    {"NegativeRadiusClamps", R"({"errcode":0,"radius":"-40000"})", kFlat, {0, 0, 0.0, 0.0, -32768}},
    {"ErrcodeAloneIsSuccessWithoutPosition", R"({"errcode":0})", kFlat, {0, 0, 0.0, 0.0, 0}},
    {"FirstOfDuplicateMembersCounts",
     R"({"errcode":0,"errcode":5,"lat":"1","lat":"9","lon":"2"})",
     kFlat,
     {0, 0, 1.0, 2.0, 0}},
    {"MemberNamesMatchExactBytes",
     R"({"errcode":0,"lat\u0000":"1","lon":"2","Lat":"3"})",
     kFlat,
     {0, 0, 0.0, 0.0, 0}},
    {"EscapedTextIsDecoded",
     R"({"errcode":0,"lat":"\u0033\u0039.5","lon":"-1\u002e25"})",
     kFlat,
     {0, 0, 39.5, -1.25, 0}},
    {"TextEndsAtEscapedNul",
     R"({"errcode":0,"lat":"39.9\u00001","lon":"2","radius":"5\u00009"})",
     kFlat,
     {0, 0, 39.9, 2.0, 5}},
    {"NestedFormRulesIgnoreFlatMembers", R"({"errcode":0,"lat":"1","lon":"2","radius":"3"})",
     kNested, kUnusable},
    {"UnknownFormHasNoRules", R"({"errcode":0,"lat":"1","lon":"2","radius":"3"})", 2, kUnusable},
    {"NegativeFormHasNoRules", R"({"errcode":0,"lat":"1","lon":"2"})", -1, kUnusable},
};
INSTANTIATE_TEST_SUITE_P(Flat, ReplyRules, testing::ValuesIn(kFlatCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

const std::string kNestedValid =
    R"({"status":"1","infocode":"10000","result":{"location":"116.4074,39.9042","radius":"550"}})";

std::string NestedWith(const std::string& status, const std::string& infocode,
                       const std::string& result) {
  return R"({"status":)" + status + R"(,"infocode":)" + infocode + R"(,"result":)" + result + "}";
}

const ReplyCase kNestedCases[] = {
    {"ValidReply", kNestedValid, kNested, {0, 2, 39.9042, 116.4074, 550}},
    {"StatusZeroFails", NestedWith(R"("0")", R"("10000")", R"({"location":"1,2","radius":"3"})"),
     kNested, kUnusable},
    {"InfocodeOtherFails", NestedWith(R"("1")", R"("10001")", R"({"location":"1,2","radius":"3"})"),
     kNested, kUnusable},
    {"StatusAsNumberFails", NestedWith("1", R"("10000")", R"({"location":"1,2","radius":"3"})"),
     kNested, kUnusable},
    {"InfocodeAsNumberFails", NestedWith(R"("1")", "10000", R"({"location":"1,2","radius":"3"})"),
     kNested, kUnusable},
    {"MissingStatusFails", R"({"infocode":"10000","result":{"location":"1,2","radius":"3"}})",
     kNested, kUnusable},
    // Beyond the int range the text saturates; it must not wrap round to 1.
    {"HugeStatusFails",
     NestedWith(R"("4294967297")", R"("10000")", R"({"location":"1,2","radius":"3"})"), kNested,
     kUnusable},
    {"StatusWithLeadingZeroPasses",
     NestedWith(R"("01")", R"("10000")", R"({"location":"1,2","radius":"3"})"),
     kNested,
     {0, 2, 2.0, 1.0, 3}},
    // The plain spelling is compared whole: a text that only starts with it
    // is judged by its integer, so "10" is not "1" and "100001" not "10000".
    {"StatusTenFails", NestedWith(R"("10")", R"("10000")", R"({"location":"1,2","radius":"3"})"),
     kNested, kUnusable},
    {"InfocodeWithAnExtraDigitFails",
     NestedWith(R"("1")", R"("100001")", R"({"location":"1,2","radius":"3"})"), kNested, kUnusable},
    {"StatusWithTrailingSpacePasses",
     NestedWith(R"("1 ")", R"("10000")", R"({"location":"1,2","radius":"3"})"),
     kNested,
     {0, 2, 2.0, 1.0, 3}},
    {"InfocodeWithLeadingZeroPasses",
     NestedWith(R"("1")", R"("010000")", R"({"location":"1,2","radius":"3"})"),
     kNested,
     {0, 2, 2.0, 1.0, 3}},
    {"StatusWithLeadingSpacePasses",
     NestedWith(R"(" 1")", R"("10000abc")", R"({"location":"1,2","radius":"3"})"),
     kNested,
     {0, 2, 2.0, 1.0, 3}},
    {"ResultAsStringFails", NestedWith(R"("1")", R"("10000")", R"("1,2")"), kNested, kUnusable},
    {"ResultAsArrayFails", NestedWith(R"("1")", R"("10000")", R"([{"location":"1,2"}])"), kNested,
     kUnusable},
    {"LocationWithoutRadiusIsNotRead",
     NestedWith(R"("1")", R"("10000")", R"({"location":"116.4,39.9"})"), kNested, kUnusable},
    {"RadiusWithoutLocationIsNotRead", NestedWith(R"("1")", R"("10000")", R"({"radius":"30"})"),
     kNested, kUnusable},
    {"LocationWithoutCommaKeepsRadius",
     NestedWith(R"("1")", R"("10000")", R"({"location":"116.4074","radius":"550"})"),
     kNested,
     {-1, 0, 0.0, 0.0, 550}},
    {"EmptyLocationKeepsRadius",
     NestedWith(R"("1")", R"("10000")", R"({"location":"","radius":"30"})"),
     kNested,
     {-1, 0, 0.0, 0.0, 30}},
    {"LocationAsNumberKeepsRadius",
     NestedWith(R"("1")", R"("10000")", R"({"location":116.4,"radius":"30"})"),
     kNested,
     {-1, 0, 0.0, 0.0, 30}},
    {"NothingBeforeComma",
     NestedWith(R"("1")", R"("10000")", R"({"location":",39.9","radius":"1"})"),
     kNested,
     {0, 2, 39.9, 0.0, 1}},
    {"NothingAfterComma",
     NestedWith(R"("1")", R"("10000")", R"({"location":"116.4,","radius":"1"})"),
     kNested,
     {0, 2, 0.0, 116.4, 1}},
    {"SpaceAfterComma",
     NestedWith(R"("1")", R"("10000")", R"({"location":"116.4, 39.9","radius":"1"})"),
     kNested,
     {0, 2, 39.9, 116.4, 1}},
    {"FirstCommaSplits",
     NestedWith(R"("1")", R"("10000")", R"({"location":"116.4,39.9,12","radius":"1"})"),
     kNested,
     {0, 2, 39.9, 116.4, 1}},
    {"LocationEndsAtEscapedNul",
     NestedWith(R"("1")", R"("10000")", R"({"location":"116.4\u0000,39.9","radius":"1"})"),
     kNested,
     {-1, 0, 0.0, 0.0, 1}},
    {"RadiusAsNumberIsNotRead",
     NestedWith(R"("1")", R"("10000")", R"({"location":"116.4,39.9","radius":550})"),
     kNested,
     {0, 2, 39.9, 116.4, 0}},
    {"RadiusClamps",
     NestedWith(R"("1")", R"("10000")", R"({"location":"116.4,39.9","radius":"70000"})"),
     kNested,
     {0, 2, 39.9, 116.4, 32767}},
    {"FlatRulesIgnoreNestedMembers", kNestedValid, kFlat, kUnusable},
    {"LowSixteenBitsOfFormCount",
     kNestedValid,
     static_cast<std::int16_t>(65537 & 0xFFFF),
     {0, 2, 39.9042, 116.4074, 550}},
};
INSTANTIATE_TEST_SUITE_P(Nested, ReplyRules, testing::ValuesIn(kNestedCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Texts that are not one complete JSON value, or whose root has no members.
const ReplyCase kTextCases[] = {
    {"Empty", "", kFlat, kUnusable},
    {"OnlyWhiteSpace", " \t\r\n", kFlat, kUnusable},
    {"HtmlPage", "<html><body>Not Found</body></html>", kFlat, kUnusable},
    {"TruncatedObject", R"({"errcode":0,"lat":"39.)", kFlat, kUnusable},
    {"TrailingLetter", R"({"errcode":0} x)", kFlat, kUnusable},
    {"SecondValue", R"({"errcode":0} {"errcode":1})", kFlat, kUnusable},
    {"TrailingComma", R"({"errcode":0,})", kFlat, kUnusable},
    {"Comment", R"({"errcode":0 /* ok */})", kFlat, kUnusable},
    {"NonFiniteNumber", R"({"errcode":0,"x":NaN})", kFlat, kUnusable},
    {"SurroundingWhiteSpaceIsFine", " \r\n\t{\"errcode\":0}\n ", kFlat, {0, 0, 0.0, 0.0, 0}},
    {"TextEndsAtNulByte",
     std::string(R"({"errcode":0,"radius":"4"})") + '\0' + "garbage",
     kFlat,
     {0, 0, 0.0, 0.0, 4}},
    // JSON allows no raw control byte inside a string, at its start or after
    // plain characters, where the reader copies whole runs at a time.
    {"RawControlByteAfterPlainTextInAString",
     std::string(R"({"errcode":0,"lat":"39.9)") + '\x01' + R"(","lon":"2"})", kFlat, kUnusable},
    {"RawTabInsideAString", std::string(R"({"errcode":0,"lat":"1","lon":"2)") + '\t' + R"(5"})",
     kFlat, kUnusable},
    {"RawControlByteStartsAString",
     std::string(R"({"errcode":0,"lat":")") + '\x1f' + R"(1","lon":"2"})", kFlat, kUnusable},
    {"RawControlByteInAKey", std::string(R"({"errcode":0,"la)") + '\n' + R"(t":"1","lon":"2"})",
     kFlat, kUnusable},
    {"NulByteInsideObject", std::string(R"({"errcode":0,)") + '\0' + R"("radius":"4"})", kFlat,
     kUnusable},
    {"EmptyArrayRoot", "[]", kFlat, kUnusable},
    {"ArrayOfReplyRoot", R"([{"errcode":0}])", kFlat, kUnusable},
    {"TrueRoot", "true", kFlat, kUnusable},
    {"NullRoot", "null", kNested, kUnusable},
    {"NumberRoot", "0", kFlat, kUnusable},
    {"StringRoot", R"("errcode")", kNested, kUnusable},
};
INSTANTIATE_TEST_SUITE_P(Text, ReplyRules, testing::ValuesIn(kTextCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Members the rules reach sit next to containers they never look into; the
// text of those is still checked, and leaving them must lose nothing.
const ReplyCase kDepthCases[] = {
    {"MembersAfterAnArrayOfLookalikes",
     R"({"errcode":0,"near":[{"lat":"9","lon":"9"}],"lat":"1","lon":"2","radius":"3"})",
     kFlat,
     {0, 0, 1.0, 2.0, 3}},
    {"ErrcodeOfAMemberObjectIsNotTheRoots", R"({"inner":{"errcode":0,"lat":"1","lon":"2"}})", kFlat,
     kUnusable},
    {"FirstRadiusAnObjectHidesTheSecond",
     R"({"errcode":0,"radius":{"v":"9"},"radius":"3"})",
     kFlat,
     {0, 0, 0.0, 0.0, 0}},
    {"TrailingCommaDeepInsideFails", R"({"errcode":0,"lat":"1","lon":"2","x":[{"a":[1,2,]}]})",
     kFlat, kUnusable},
    {"BadEscapeDeepInsideFails", R"({"errcode":0,"x":{"y":{"z":"\q"}}})", kFlat, kUnusable},
    {"MembersAfterDeepPartsOfResult",
     NestedWith(R"("1")", R"("10000")",
                R"({"extra":{"a":{"b":[1,{"c":2}]}},"location":"116.4,39.9","radius":"5"})"),
     kNested,
     {0, 2, 39.9, 116.4, 5}},
    {"LocationAsObjectKeepsRadius",
     NestedWith(R"("1")", R"("10000")", R"({"location":{"v":"116.4,39.9"},"radius":"30"})"),
     kNested,
     {-1, 0, 0.0, 0.0, 30}},
    {"LocationAsArrayKeepsRadius",
     NestedWith(R"("1")", R"("10000")", R"({"location":["116.4,39.9"],"radius":"30"})"),
     kNested,
     {-1, 0, 0.0, 0.0, 30}},
    {"ResultBelowAnotherObjectIsNotRead",
     R"({"status":"1","infocode":"10000","data":{"result":{"location":"1,2","radius":"3"}}})",
     kNested, kUnusable},
    {"FlatMembersInsideAResultAreNotTheRoots",
     R"({"errcode":0,"result":{"lat":"9","lon":"9"},"lat":"1","lon":"2"})",
     kFlat,
     {0, 0, 1.0, 2.0, 0}},
    {"FirstErrcodeAStringHidesAnIntegerOne", R"({"errcode":"0","errcode":0})", kFlat, kUnusable},
    {"SecondResultObjectIsNotRead",
     R"({"status":"1","infocode":"10000","result":"x","result":{"location":"1,2","radius":"3"}})",
     kNested, kUnusable},
    {"RootRadiusIsNotTheResultRadius",
     R"({"status":"1","infocode":"10000","radius":"7","result":{"location":"1,2"}})", kNested,
     kUnusable},
    {"BadLiteralDeepInsideResultFails",
     NestedWith(R"("1")", R"("10000")", R"({"extra":[{"a":tru}],"location":"1,2","radius":"3"})"),
     kNested, kUnusable},
};
INSTANTIATE_TEST_SUITE_P(Depth, ReplyRules, testing::ValuesIn(kDepthCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A reply a recursive parser would die on: the host's stack must survive it.
TEST(ReplyNesting, DeepBracketsAreUnusableNotFatal) {
  ExpectOutcome(Interpret(std::string(1000000, '['), kFlat), kUnusable);
}

TEST(ReplyNesting, DeeplyNestedMemberDoesNotHideTheRest) {
  const int depth = 200000;
  const std::string text = R"({"errcode":0,"deep":)" + std::string(depth, '[') +
                           std::string(depth, ']') + R"(,"lat":"1.5","lon":"2.5","radius":"7"})";
  ExpectOutcome(Interpret(text, kFlat), {0, 0, 1.5, 2.5, 7});
}

// Every reset: a state that held a previous outcome is cleared first.
TEST(ReplyState, ResetsEarlierOutcomeBeforeInterpreting) {
  GeoQueryState state;
  state.record.code = 0;
  state.record.coordKind = kCoordFromLocation;
  state.record.latitude = 5.0;
  state.record.longitude = 6.0;
  state.record.radius = 7;
  state.replyForm = kReplyFormNested;
  std::string text = "not json";
  ASSERT_TRUE(InterpretReply(text.data(), state));
  ExpectOutcome(state, kUnusable);
}

// The observed build tells every read of a whole reply, in order, naming
// the member read and the coordinate it set.
struct ToldStep {
  RuleStep::Kind kind;
  std::string name;
  RuleStep::Field field;
  bool operator==(const ToldStep& other) const {
    return kind == other.kind && name == other.name && field == other.field;
  }
};

void PrintTo(const ToldStep& step, std::ostream* out) {
  *out << static_cast<int>(step.kind) << " " << step.name << " " << static_cast<int>(step.field);
}

class StepList final : public RulesObserver {
 public:
  void OnRuleStep(const RuleStep& step) noexcept override {
    steps.push_back({step.kind, step.name, step.field});
  }
  std::vector<ToldStep> steps;
};

std::vector<ToldStep> ToldSteps(std::string text, std::int16_t form) {
  StepList list;
  Told told;
  told.rules = &list;
  GeoQueryState state;
  state.replyForm = form;
  EXPECT_TRUE(InterpretReply(text.data(), state, told));
  return list.steps;
}

struct ToldCase {
  const char* name;
  std::string text;
  std::int16_t form;
  std::vector<ToldStep> expected;
};

void PrintTo(const ToldCase& c, std::ostream* out) { *out << c.name; }

class ReplyRulesTold : public testing::TestWithParam<ToldCase> {};

TEST_P(ReplyRulesTold, EachReadInOrder) {
  EXPECT_EQ(ToldSteps(GetParam().text, GetParam().form), GetParam().expected);
}

using Kind = RuleStep::Kind;
using Field = RuleStep::Field;

const ToldCase kToldCases[] = {
    {"Flat",
     R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"})",
     kFlat,
     {{Kind::kFormRules, "", Field::kNone},
      {Kind::kCodeRead, "errcode", Field::kNone},
      {Kind::kCoordinateRead, "lat", Field::kLatitude},
      {Kind::kCoordinateRead, "lon", Field::kLongitude},
      {Kind::kRadiusRead, "radius", Field::kNone}}},
    {"Nested",
     kNestedValid,
     kNested,
     {{Kind::kFormRules, "", Field::kNone},
      {Kind::kGatePassed, "status", Field::kNone},
      {Kind::kGatePassed, "infocode", Field::kNone},
      {Kind::kResultObject, "result", Field::kNone},
      {Kind::kLocationSplit, "location", Field::kNone},
      {Kind::kRadiusRead, "radius", Field::kNone}}},
    {"TextThatDoesNotParse", R"({"errcode":0,)", kFlat, {}},
};
INSTANTIATE_TEST_SUITE_P(Steps, ReplyRulesTold, testing::ValuesIn(kToldCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace zarngeo
