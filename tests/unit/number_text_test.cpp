// SPDX-License-Identifier: MIT
// Number-from-text conversions: atof/atoi prefix rules without locale
// dependence or overflow.
#include "reply/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "reply/interpret_reply.h"

namespace zarngeo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct DecimalCase {
  const char* text;
  double expected;
};

// Texts for every path of the conversion: the short exact form, signs and
// white space, exponents, mantissas past 15 digits (which only from_chars
// reads), subnormals, and the ends of the double range.
const DecimalCase kDecimalCases[] = {
    {"39.9042", 39.9042},
    {"116.4074", 116.4074},
    {" \t\n\v\f\r-12.5", -12.5},
    {"+7", 7.0},
    {".5", 0.5},
    {"5.", 5.0},
    {"1e3", 1000.0},
    {"1E-2", 0.01},
    {"1e", 1.0},
    {"1.5e+2x", 150.0},
    {"12,5", 12.0},
    {"0x1A", 0.0},
    {"inf", 0.0},
    {"nan", 0.0},
    {"abc", 0.0},
    {"", 0.0},
    {"-", 0.0},
    {".", 0.0},
    {".e1", 0.0},
    {"--1", 0.0},
    {"+-1", 0.0},
    {"- 1", 0.0},
    {"-0", -0.0},
    {"1e999", kInf},
    {"-1e999", -kInf},
    {"0.001e-400", 0.0},
    {"-1e-999", -0.0},
    {"4e-320", 4e-320},
    {"-2.2250738585072011e-308", -2.2250738585072011e-308},
    {"1.7976931348623157e308", 1.7976931348623157e308},
    {"0.30000000000000004", 0.30000000000000004},
    {"39.90420000000000001", 39.9042},
    {"-116.407400000000000000000001", -116.4074},
    {"1234567890123456.5", 1234567890123456.5},
    {"3.9904200000000000e1", 39.9042},
    {" 39.9042", 39.9042},
};

void ExpectConverted(const DecimalCase& c) {
  const double value = DecimalPrefixToDouble(c.text);
  EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
  EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << '"' << c.text << '"';
}

class DecimalPrefix : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalPrefix, ConvertsLikeAtofInTheCLocale) { ExpectConverted(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Texts, DecimalPrefix, testing::ValuesIn(kDecimalCases));

// Generated decimal texts of every length around the 15-digit boundary, with
// and without a point, a sign or an exponent, must convert bit for bit like
// strtod in the C locale (a correctly rounded conversion).
TEST(DecimalPrefixAgainstStrtod, GeneratedTextsConvertIdentically) {
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  std::uint64_t seed = 0x2545F4914F6CDD1DULL;
  const auto next = [&seed](std::uint64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % bound;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text = next(4) == 0 ? "-" : "";
    const std::size_t digitCount = 1 + next(19);
    const std::size_t pointAt = next(digitCount + 2);  // past the end: no point
    for (std::size_t i = 0; i < digitCount; ++i) {
      if (i == pointAt) text += '.';
      text += static_cast<char>('0' + next(10));
    }
    if (pointAt == digitCount) text += '.';
    if (next(8) == 0) text += "e" + std::to_string(static_cast<int>(next(40)) - 20);
    if (next(4) == 0) text += ",12";
    const double expected = std::strtod(text.c_str(), nullptr);
    const double value = DecimalPrefixToDouble(text);
    // Bit for bit, so that -0.0 is not taken for 0.0.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
        << '"' << text << "\" gives " << value << ", strtod " << expected;
  }
}

struct IntegerCase {
  const char* text;
  int expected;
};

// Printed by its text: the default prints the raw bytes, padding included.
void PrintTo(const IntegerCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class IntegerPrefix : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerPrefix, ConvertsLikeAtoiButSaturates) {
  EXPECT_EQ(IntegerPrefixToInt(GetParam().text), GetParam().expected)
      << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerPrefix,
    testing::Values(IntegerCase{"550", 550}, IntegerCase{"  -12x", -12}, IntegerCase{"+5", 5},
                    IntegerCase{"\v7", 7}, IntegerCase{"0010", 10}, IntegerCase{"12.9", 12},
                    IntegerCase{"", 0}, IntegerCase{"abc", 0}, IntegerCase{"--1", 0},
                    IntegerCase{"2147483647", INT_MAX}, IntegerCase{"2147483648", INT_MAX},
                    IntegerCase{"-2147483648", INT_MIN}, IntegerCase{"-2147483649", INT_MIN},
                    IntegerCase{"4294967297", INT_MAX},
                    IntegerCase{"-99999999999999999999999999", INT_MIN}));

TEST(ClampToInt16, KeepsRangeAndClampsBeyond) {
  const struct {
    int value;
    std::int16_t expected;
  } cases[] = {{0, 0},           {550, 550},        {32767, 32767},   {32768, 32767},
               {65535, 32767},   {65536, 32767},    {INT_MAX, 32767}, {-32768, -32768},
               {-32769, -32768}, {INT_MIN, -32768}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(ClampToInt16(c.value), c.expected) << c.value;
}

#if defined(_WIN32)
constexpr const char* kCommaDecimalLocale = "German";  // the Windows CRT's own name
#else
constexpr const char* kCommaDecimalLocale = "de_DE.UTF-8";
#endif

// A host with a comma-decimal locale must still get the service's figures.
class CommaDecimalLocale : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_NUMERIC, kCommaDecimalLocale), nullptr)
        << "the " << kCommaDecimalLocale
        << " locale is missing: on Linux the build makes it with localedef and the tests find it "
           "through LOCPATH";
    ASSERT_EQ(std::atof("39.9042"), 39.0) << "the locale is not comma-decimal";
  }
  void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
};

// The whole table again: every path, the long and the exponent forms too,
// must ignore the locale's decimal comma.
TEST_F(CommaDecimalLocale, EveryTextOfTheTableConvertsAsInTheCLocale) {
  for (const DecimalCase& c : kDecimalCases) ExpectConverted(c);
}

TEST_F(CommaDecimalLocale, CoordinatesStillUseThePoint) {
  EXPECT_EQ(DecimalPrefixToDouble("39.9042"), 39.9042);
  EXPECT_EQ(DecimalPrefixToDouble("39,9042"), 39.0);

  std::string flat = R"({"errcode":0,"lat":"39.9042","lon":"116.4074","radius":"550"})";
  GeoQueryState state;
  ASSERT_TRUE(InterpretReply(flat.data(), state));
  EXPECT_EQ(state.record.latitude, 39.9042);
  EXPECT_EQ(state.record.longitude, 116.4074);

  std::string nested =
      R"({"status":"1","infocode":"10000","result":{"location":"116.4074,39.9042","radius":"5"}})";
  state.replyForm = kReplyFormNested;
  ASSERT_TRUE(InterpretReply(nested.data(), state));
  EXPECT_EQ(state.record.latitude, 39.9042);
  EXPECT_EQ(state.record.longitude, 116.4074);
}

}  // namespace
}  // namespace zarngeo
