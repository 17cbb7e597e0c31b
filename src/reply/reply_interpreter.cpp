#include "reply/reply_interpreter.h"

#include <new>

#include "reply/flat_reply.h"
#include "reply/nested_reply.h"
#include "reply/reply_json.h"
#include "reply/reply_outline.h"

namespace zarngeo {
namespace {

// Iterative: the default recursive parser would let a reply of deeply nested
// brackets exhaust the caller's stack. It accepts exactly the same texts.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;

// A typical reply's DOM and parse stack fit in these, so it costs no heap.
constexpr std::size_t kValuePoolBytes = 4096;
constexpr std::size_t kStackPoolBytes = 1024;
constexpr std::size_t kParseStackBytes = 256;
// Larger replies continue in heap chunks of this size.
constexpr std::size_t kHeapChunkBytes = std::size_t{64} * 1024;

void ResetState(GeoQueryState& state) noexcept {
  state.code = -1;
  state.coordKind = kCoordFromLatLon;
  state.latitude = 0.0;
  state.longitude = 0.0;
  state.radius = 0;
}

using ReplyReader =
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ReplyPoolAllocator>;

void ParseAndApply(char* text, GeoQueryState& state) {
  alignas(16) char valuePool[kValuePoolBytes];
  alignas(16) char stackPool[kStackPoolBytes];
  ReplyHeapAllocator heap;
  ReplyPoolAllocator valueAllocator(valuePool, sizeof valuePool, kHeapChunkBytes, &heap);
  ReplyPoolAllocator stackAllocator(stackPool, sizeof stackPool, kHeapChunkBytes, &heap);
  ReplyDocument document(&valueAllocator, kParseStackBytes, &stackAllocator);

  // The document receives only the reply's outline (see reply_outline.h).
  ReplyReader reader(&stackAllocator);
  rapidjson::GenericInsituStringStream<rapidjson::UTF8<>> stream(text);
  bool parsed = false;
  auto parse = [&reader, &stream, &parsed](ReplyDocument& target) {
    ReplyOutlineBuilder outline(target);
    parsed = !reader.Parse<kParseFlags>(stream, outline).IsError();
    return parsed;
  };
  document.Populate(parse);
  if (!parsed) return;
  switch (state.replyForm) {
    case kReplyFormFlat:
      ApplyFlatRules(document, state);
      break;
    case kReplyFormNested:
      ApplyNestedRules(document, state);
      break;
    default:
      break;  // an unknown form has no rules: code stays -1
  }
}

}  // namespace

bool InterpretReply(char* text, GeoQueryState& state) noexcept {
  ResetState(state);
  try {
    ParseAndApply(text, state);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace zarngeo
