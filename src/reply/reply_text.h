// SPDX-License-Identifier: MIT
// The reply text as RapidJSON's reader sees it: UTF-8 read in place, with
// strings taken a run of plain characters at a time.
//
// The reader looks at each character of a string in turn (an escape, the
// closing quote, a control character, or a plain one it copies through its
// transcoder). For a reply's encoding of its own, the transcoder below copies
// the whole run of plain characters that follows instead of one, so long
// strings cost a short loop per character; what is accepted, and every byte
// written, stays the same.
#ifndef ZARNGEO_SRC_REPLY_REPLY_TEXT_H
#define ZARNGEO_SRC_REPLY_REPLY_TEXT_H

#include <array>

#include <rapidjson/encodings.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace zarngeo {

// UTF-8, as rapidjson::UTF8<>; a type of its own so that its transcoder can be.
struct ReplyEncoding : rapidjson::UTF8<char> {};

using ReplyTextStream = rapidjson::GenericInsituStringStream<ReplyEncoding>;

// What the reader copies unchanged inside a string: anything but the closing
// quote, a backslash and the control characters (NUL among them).
inline constexpr std::array<bool, 256> kPlainInString = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

inline bool IsPlainInString(char c) noexcept {
  return kPlainInString[static_cast<unsigned char>(c)];
}

// JSON's white space between tokens.
inline constexpr std::array<bool, 256> kSpaceBetweenTokens = [] {
  std::array<bool, 256> space{};
  space[' '] = space['\n'] = space['\r'] = space['\t'] = true;
  return space;
}();

// Any other pair of streams (the reader compiles a copying path it never
// takes here) is served one character at a time, as by default.
template <typename InputStream, typename OutputStream>
void CopyPlainRun(InputStream& in, OutputStream& out) {
  out.Put(in.Take());
}

// Copies the plain character the reader stands on and every plain one after
// it. In place, the source and the target are one stream; until a string's
// first escape they also stand on the same byte, and nothing needs copying.
inline void CopyPlainRun(ReplyTextStream& in, ReplyTextStream& out) noexcept {
  char* from = in.src_;
  char* to = out.dst_;
  if (to == from) {
    // Four at a time: a plain byte is never the text's closing NUL, so the
    // next one can always be read.
    ++from;
    for (;; from += 4) {
      if (!IsPlainInString(from[0])) break;
      if (!IsPlainInString(from[1])) {
        from += 1;
        break;
      }
      if (!IsPlainInString(from[2])) {
        from += 2;
        break;
      }
      if (!IsPlainInString(from[3])) {
        from += 3;
        break;
      }
    }
    to = from;
  } else {
    do *to++ = *from++;
    while (IsPlainInString(*from));
  }
  in.src_ = from;
  out.dst_ = to;
}

}  // namespace zarngeo

RAPIDJSON_NAMESPACE_BEGIN

// The reader skips white space before and after every token; one table look
// per byte, in place, instead of four comparisons through a stream copy.
template <>
inline void SkipWhitespace(zarngeo::ReplyTextStream& is) {
  char* p = is.src_;
  while (zarngeo::kSpaceBetweenTokens[static_cast<unsigned char>(*p)]) ++p;
  is.src_ = p;
}

template <>
struct Transcoder<zarngeo::ReplyEncoding, zarngeo::ReplyEncoding>
    : Transcoder<UTF8<char>, UTF8<char>> {
  template <typename InputStream, typename OutputStream>
  RAPIDJSON_FORCEINLINE static bool Transcode(InputStream& is, OutputStream& os) {
    zarngeo::CopyPlainRun(is, os);
    return true;
  }
};

RAPIDJSON_NAMESPACE_END

#endif  // ZARNGEO_SRC_REPLY_REPLY_TEXT_H
