// SPDX-License-Identifier: MIT
#include "reply/number_text.h"

#include <charconv>
#include <climits>
#include <cstddef>
#include <limits>
#include <system_error>

namespace zarngeo {
namespace {

bool IsCSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Index of the first character after leading white space and one sign.
std::size_t SkipSpaceAndSign(std::string_view text, bool& negative) noexcept {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  return i;
}

// For a decimal text that from_chars found out of range: true when it is too
// large, false when too small. Compares the position of the first significant
// digit, shifted by the exponent, with the decimal point.
bool IsBeyondDoubleRange(std::string_view number) noexcept {
  std::size_t i = 0;
  long magnitude = 0;  // digits before the point, or minus the zeros after it
  while (i < number.size() && number[i] == '0') ++i;
  for (; i < number.size() && IsDigit(number[i]); ++i) ++magnitude;
  if (i < number.size() && number[i] == '.') ++i;
  if (magnitude == 0) {
    for (; i < number.size() && number[i] == '0'; ++i) --magnitude;
  }
  while (i < number.size() && IsDigit(number[i])) ++i;
  long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
      negativeExponent = number[i] == '-';
      ++i;
    }
    constexpr long kExponentCap = 1L << 20;  // far past any double's exponent
    while (i < number.size() && IsDigit(number[i])) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (number[i] - '0');
      ++i;
    }
    if (negativeExponent) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// Digits from `p` on: their count, and their value (which wraps past 19
// digits; the callers look at the value only for counts they can hold).
const char* ScanDigits(const char* p, const char* end, std::uint64_t& value) noexcept {
  std::uint64_t scanned = value;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    scanned = scanned * 10 + digit;
  }
  value = scanned;
  return p;
}

// The common short form, digits with at most one point and no exponent, at
// most 15 digits: those digits make an integer below 2^53 and the point a
// power of ten up to 10^15, both exact doubles, so one division is correctly
// rounded and gives exactly what from_chars gives. False for any other text.
bool ShortDecimalToDouble(std::string_view number, double& value) noexcept {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr std::size_t kMaxDigits = 15;
  const char* const begin = number.data();
  const char* const end = begin + number.size();
  std::uint64_t digits = 0;
  const char* p = ScanDigits(begin, end, digits);
  auto digitCount = static_cast<std::size_t>(p - begin);
  std::size_t fractionCount = 0;
  if (p != end && *p == '.') {
    const char* const fraction = p + 1;
    p = ScanDigits(fraction, end, digits);
    fractionCount = static_cast<std::size_t>(p - fraction);
    digitCount += fractionCount;
  }
  if (digitCount > kMaxDigits) return false;
  if (p != end && (*p == 'e' || *p == 'E')) return false;
  value = static_cast<double>(digits) / kPowersOfTen[fractionCount];
  return true;
}

}  // namespace

double DecimalPrefixToDouble(std::string_view text) noexcept {
  double value = 0.0;
  // Most coordinates open with a digit and are short: no space, no sign.
  if (!text.empty() && IsDigit(text[0]) && ShortDecimalToDouble(text, value)) return value;

  bool negative = false;
  const std::size_t start = SkipSpaceAndSign(text, negative);
  const std::string_view rest = text.substr(start);
  // from_chars would also take "inf", "nan" and a second sign: only a digit or
  // a point followed by a digit may open a decimal number.
  const bool opensNumber =
      !rest.empty() &&
      (IsDigit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && IsDigit(rest[1])));
  if (!opensNumber) return 0.0;

  if (ShortDecimalToDouble(rest, value)) return negative ? -value : value;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    const std::string_view number(rest.data(), static_cast<std::size_t>(end - rest.data()));
    value = IsBeyondDoubleRange(number) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

int IntegerPrefixToInt(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p != end && !IsDigit(*p)) p += SkipSpaceAndSign(text, negative);
  // Accumulate the magnitude, stopping just past the largest one that matters.
  constexpr std::uint64_t kLimit = std::uint64_t{INT_MAX} + 1;
  std::uint64_t magnitude = 0;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    magnitude = magnitude * 10 + digit;
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return magnitude == kLimit ? INT_MIN : -static_cast<int>(magnitude);
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace zarngeo
