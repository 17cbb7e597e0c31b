// SPDX-License-Identifier: MIT
// The member records the reply rules read, taken as a reply streams through
// RapidJSON's reader, judged against a whole Document of the same text.
#include "reply/reply_parse.h"

#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

namespace zarngeo {
namespace {

ReplyMembers Record(std::string& text) {
  ReplyMembers members;
  ReplyMemberRecorder recorder(members);
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(text.data());
  EXPECT_FALSE(reader.Parse<rapidjson::kParseInsituFlag>(stream, recorder).IsError()) << text;
  return members;
}

// "errcode" counts only as an int, and an int is what RapidJSON's own values
// call one, whichever of Int, Uint, Int64, Uint64 or Double the reader emits.
class IntegerRecords : public testing::TestWithParam<const char*> {};

TEST_P(IntegerRecords, JudgeNumbersAsADocumentDoes) {
  std::string text = std::string(R"({"errcode":)") + GetParam() + "}";
  rapidjson::Document document;
  document.Parse(text.c_str());
  ASSERT_FALSE(document.HasParseError());
  const rapidjson::Value& number = document["errcode"];

  const ReplyMember errcode = Record(text).errcode;
  EXPECT_EQ(errcode.kind == MemberKind::kInt, number.IsInt());
  if (number.IsInt()) {
    EXPECT_EQ(errcode.integer, number.GetInt());
  } else {
    EXPECT_EQ(errcode.kind, MemberKind::kOther);
  }
}

INSTANTIATE_TEST_SUITE_P(Numbers, IntegerRecords,
                         testing::Values("0", "-0", "7", "-7", "2147483647", "2147483648",
                                         "-2147483648", "-2147483649", "4294967295", "4294967296",
                                         "-4294967296", "9223372036854775807",
                                         "9223372036854775808", "-9223372036854775808",
                                         "18446744073709551615", "18446744073709551616",
                                         "123456789012345678901234567890", "1e2", "1E0", "0e0",
                                         "1.0", "0.0", "-0.0", "1.5", "2147483647.0", "1e-2"));

TEST(MemberRecords, KeepTheFirstOfEachWithItsKind) {
  std::string text =
      R"({"errcode":"0","errcode":0,"lat":"1\u00002","lat":"9","lon":null,"radius":{"v":1},)"
      R"("status":"1","infocode":["10000"],"result":{"location":"3,4","location":"5,6"}})";
  const ReplyMembers members = Record(text);
  EXPECT_EQ(members.errcode.kind, MemberKind::kString);
  EXPECT_EQ(TextOf(members.errcode), "0");
  EXPECT_EQ(members.lat.kind, MemberKind::kString);
  EXPECT_EQ(members.lat.length, 3U) << "the whole string, NUL included";
  EXPECT_EQ(TextOf(members.lat), "1") << "its text ends at the NUL";
  EXPECT_EQ(members.lon.kind, MemberKind::kOther);
  EXPECT_EQ(members.radius.kind, MemberKind::kObject);
  EXPECT_EQ(members.infocode.kind, MemberKind::kOther) << "an array";
  EXPECT_EQ(members.result.kind, MemberKind::kObject);
  EXPECT_EQ(TextOf(members.resultLocation), "3,4");
  EXPECT_FALSE(IsPresent(members.resultRadius));
}

// Only the root's members count, and inside it only the first "result" has
// members of its own; nothing in arrays or deeper objects is ever found.
TEST(MemberRecords, FindNothingOutsideTheRootAndTheFirstResult) {
  std::string text =
      R"({"inner":{"errcode":1,"result":{"radius":"1"}},"list":[{"lat":"2"},{"result":{}}],)"
      R"("result":"first","result":{"location":"3,4","radius":"5"},)"
      R"("other":{"location":"6,7"}})";
  const ReplyMembers members = Record(text);
  EXPECT_FALSE(IsPresent(members.errcode));
  EXPECT_FALSE(IsPresent(members.lat));
  EXPECT_EQ(members.result.kind, MemberKind::kString) << "the first result counts";
  EXPECT_FALSE(IsPresent(members.resultLocation));
  EXPECT_FALSE(IsPresent(members.resultRadius));

  std::string rootArray = R"([{"errcode":0,"result":{"location":"1,2"}}])";
  const ReplyMembers none = Record(rootArray);
  EXPECT_FALSE(IsPresent(none.errcode));
  EXPECT_FALSE(IsPresent(none.result));
  EXPECT_FALSE(IsPresent(none.resultLocation));
}

TEST(MemberRecords, LeaveTheResultWhenItCloses) {
  std::string text =
      R"({"result":{"deep":{"radius":"1"},"list":[{"location":"9,9"}],"radius":"2"},)"
      R"("radius":"3","location":"4,5"})";
  const ReplyMembers members = Record(text);
  EXPECT_EQ(TextOf(members.resultRadius), "2");
  EXPECT_FALSE(IsPresent(members.resultLocation)) << "only the root has it, after the result";
  EXPECT_EQ(TextOf(members.radius), "3");
}

}  // namespace
}  // namespace zarngeo
