// SPDX-License-Identifier: MIT
#include "reply/reply_interpreter.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <rapidjson/reader.h>

#include "reply/flat_reply.h"
#include "reply/nested_reply.h"
#include "reply/reply_members.h"
#include "reply/reply_stack_allocator.h"
#include "reply/reply_text.h"

namespace zarngeo {
namespace {

// RapidJSON's recursive parser nests one call per open container, so a reply
// of deeply nested brackets would exhaust the caller's stack; its iterative
// parser keeps a stack of its own instead, and accepts exactly the same texts.
// The recursive one is the cheaper, so a reply that cannot nest deeper than
// this goes to it: at about 56 bytes of stack a level in an optimized build,
// that is at most 14 KiB.
constexpr unsigned kRecursiveFlags = rapidjson::kParseInsituFlag;
constexpr unsigned kIterativeFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;
constexpr std::size_t kDeepestRecursion = 256;

// The reader keeps 8 bytes per open container: a typical reply's stack fits
// in the call's frame, a deeper one goes to the heap.
constexpr std::size_t kParseStackBytes = 512;

using ReplyReader = rapidjson::GenericReader<ReplyEncoding, ReplyEncoding, ReplyStackAllocator>;

// Whether `text` (of `length` bytes) can nest no deeper than `most` containers: it cannot when it
// is no longer than that, nor when it opens no more objects and arrays in all
// (brackets inside strings count too, which only errs on the safe side).
bool NestsAtMost(const char* text, std::size_t length, std::size_t most) noexcept {
  if (length <= most) return true;
  // Counted in blocks without a branch per byte, stopping early past `most`;
  // a block's count fits in a byte, which lets the compiler count 16 at once.
  constexpr std::size_t kBlock = 255;
  std::size_t opened = 0;
  for (std::size_t i = 0; i < length && opened <= most; i += kBlock) {
    const std::size_t blockEnd = length - i < kBlock ? length : i + kBlock;
    std::uint8_t inBlock = 0;
    for (std::size_t j = i; j < blockEnd; ++j) {
      inBlock = static_cast<std::uint8_t>(inBlock + ((text[j] == '[') | (text[j] == '{')));
    }
    opened += inBlock;
  }
  return opened <= most;
}

}  // namespace

ReplyParse ParseReplyMembers(char* text, ReplyMembers& members) {
  alignas(16) char stackBuffer[kParseStackBytes];
  ReplyStackAllocator stackAllocator(stackBuffer, sizeof stackBuffer);
  ReplyReader reader(&stackAllocator, sizeof stackBuffer - ReplyStackAllocator::kBlockHeaderBytes);

  // Strings stay in the text; only the members the rules read are recorded.
  ReplyMemberRecorder recorder(members);
  const std::size_t length = std::strlen(text);
  ReplyTextStream stream(text);
  const rapidjson::ParseResult result = NestsAtMost(text, length, kDeepestRecursion)
                                            ? reader.Parse<kRecursiveFlags>(stream, recorder)
                                            : reader.Parse<kIterativeFlags>(stream, recorder);
  ReplyParse parse;
  parse.parsed = !result.IsError();
  parse.errorCode = static_cast<unsigned>(result.Code());
  parse.errorOffset = result.Offset();
  return parse;
}

void ResetState(GeoQueryState& state) noexcept {
  state.code = -1;
  state.coordKind = kCoordFromLatLon;
  state.latitude = 0.0;
  state.longitude = 0.0;
  state.radius = 0;
}

void ApplyReplyRules(const ReplyMembers& members, GeoQueryState& state) noexcept {
  switch (state.replyForm) {
    case kReplyFormFlat:
      ApplyFlatRules(members, state);
      break;
    case kReplyFormNested:
      ApplyNestedRules(members, state);
      break;
    default:
      break;  // an unknown form has no rules: code stays -1
  }
}

bool InterpretReply(char* text, GeoQueryState& state) noexcept {
  ResetState(state);
  try {
    ReplyMembers members;
    if (ParseReplyMembers(text, members).parsed) ApplyReplyRules(members, state);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace zarngeo
