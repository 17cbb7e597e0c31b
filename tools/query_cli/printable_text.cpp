// SPDX-License-Identifier: MIT
#include "printable_text.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <system_error>

namespace zarngeo_cli {
namespace {

// The UTF-8 sequence at the start of `text`: how many bytes it takes, and
// whether it is well-formed (no overlong form, surrogate or value past
// U+10FFFF). An ill-formed one takes its longest prefix that could still have
// begun a well-formed sequence, at least one byte, so that it becomes a single
// U+FFFD as the Unicode standard recommends.
struct Utf8Sequence {
  std::size_t length;
  bool wellFormed;
};

Utf8Sequence Utf8SequenceAt(const unsigned char* text, std::size_t available) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const bool fits =
        i < available && text[i] >= (i == 1 ? low : 0x80) && text[i] <= (i == 1 ? high : 0xBF);
    if (!fits) return {i, false};
  }
  return {length, true};
}

void AppendEscape(std::string& to, const char* format, unsigned value) {
  char escape[8];
  (void)std::snprintf(escape, sizeof escape, format, value);
  to += escape;
}

// The two ways the tool writes text: inside a JSON string, or for a person.
// Both escape control characters; JSON also escapes its quote and backslash
// and replaces ill-formed UTF-8 with U+FFFD, while a person sees the bad
// bytes themselves and C1 controls escaped.
enum class Style { kJson, kReadable };

std::string Escaped(std::string_view text, Style style) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = bytes[at];
    if (byte < 0x80) {
      if (style == Style::kJson && (byte == '"' || byte == '\\')) {
        escaped += '\\';
        escaped += static_cast<char>(byte);
      } else if (byte < 0x20 || byte == 0x7F) {
        AppendEscape(escaped, "\\u%04x", byte);
      } else {
        escaped += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    const Utf8Sequence sequence = Utf8SequenceAt(bytes + at, text.size() - at);
    if (!sequence.wellFormed) {
      if (style == Style::kJson) {
        escaped += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      } else {
        for (std::size_t i = 0; i < sequence.length; ++i) {
          AppendEscape(escaped, "\\x%02x", bytes[at + i]);
        }
      }
    } else if (style == Style::kReadable && byte == 0xC2 && bytes[at + 1] < 0xA0) {
      AppendEscape(escaped, "\\u%04x", bytes[at + 1]);  // C1: U+0080 to U+009F
    } else {
      escaped.append(text, at, sequence.length);
    }
    at += sequence.length;
  }
  return escaped;
}

}  // namespace

std::string JsonString(std::string_view text) { return "\"" + Escaped(text, Style::kJson) + "\""; }

std::string ReadableText(std::string_view text) { return Escaped(text, Style::kReadable); }

std::string FormatDouble(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "?";
}

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The password of each "scheme://user:password@host" in `text`.
std::string WithoutUrlPasswords(std::string_view text) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    // The authority ends at the path, query or fragment, or where the URL
    // ends in the surrounding text.
    const std::size_t end = text.find_first_of("/?#'\" \t\r\n", start);
    const std::string_view authority =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    const std::size_t atSign = authority.rfind('@');
    if (atSign == std::string_view::npos) continue;
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos || colon > atSign) continue;
    out.append(text.substr(done, start + colon + 1 - done));
    out += "***";
    done = start + atSign;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

std::string WithoutSecrets(std::string_view text) {
  const std::string masked = WithoutUrlPasswords(text);
  std::string out;
  std::size_t lineStart = 0;
  while (lineStart <= masked.size()) {
    std::size_t lineEnd = masked.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = masked.size();
    const std::string_view line = std::string_view(masked).substr(lineStart, lineEnd - lineStart);
    // "Authorization: Basic ..." anywhere in the line (a header as told
    // by libcurl or a person's note), its value to the line's end.
    std::size_t name = std::string_view::npos;
    for (std::size_t i = 0; i + 14 <= line.size(); ++i) {
      if (SameLetters(line.substr(i, 14), "authorization:")) {
        name = i;
        break;
      }
    }
    if (name == std::string_view::npos) {
      out.append(line);
    } else {
      out.append(line.substr(0, name + 14));
      out += " ***";
      if (!line.empty() && line.back() == '\r') out += '\r';
    }
    if (lineEnd == masked.size()) break;
    out += '\n';
    lineStart = lineEnd + 1;
  }
  return out;
}

}  // namespace zarngeo_cli
