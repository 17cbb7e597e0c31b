// SPDX-License-Identifier: MIT
// Number-from-text conversions used by the reply rules. They follow the
// prefix rules of atof and atoi but never depend on the process's locale and
// never overflow.
#ifndef ZARNGEO_SRC_REPLY_NUMBER_TEXT_H
#define ZARNGEO_SRC_REPLY_NUMBER_TEXT_H

#include <cstdint>
#include <string_view>

namespace zarngeo {

// Skips leading C white space and converts the longest prefix of the form
// [+-] digits [. digits] [(e|E) [+-] digits] (at least one mantissa digit).
// Returns 0.0 without such a prefix, +-infinity past the double range and a
// signed zero below it, as strtod does. Hex, "inf" and "nan" are not numbers.
double DecimalPrefixToDouble(std::string_view text) noexcept;

// Like atoi (white space, optional sign, digits), but clamps to the int range
// instead of overflowing.
int IntegerPrefixToInt(std::string_view text) noexcept;

// Clamps to the int16 range, so an out-of-range figure never wraps into a
// plausible value (65536 does not become 0).
inline std::int16_t ClampToInt16(int value) noexcept {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<std::int16_t>(value);
}

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_NUMBER_TEXT_H
