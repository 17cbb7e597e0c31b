#include "reply/reply_interpreter.h"

#include <new>

#include <rapidjson/reader.h>

#include "reply/flat_reply.h"
#include "reply/nested_reply.h"
#include "reply/reply_members.h"
#include "reply/reply_stack_allocator.h"

namespace zarngeo {
namespace {

// Iterative: the default recursive parser would let a reply of deeply nested
// brackets exhaust the caller's stack. It accepts exactly the same texts.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;

// The reader keeps 8 bytes per open container: a typical reply's stack fits
// in the call's frame, a deeper one goes to the heap.
constexpr std::size_t kParseStackBytes = 512;

void ResetState(GeoQueryState& state) noexcept {
  state.code = -1;
  state.coordKind = kCoordFromLatLon;
  state.latitude = 0.0;
  state.longitude = 0.0;
  state.radius = 0;
}

using ReplyReader =
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ReplyStackAllocator>;

void ParseAndApply(char* text, GeoQueryState& state) {
  alignas(16) char stackBuffer[kParseStackBytes];
  ReplyStackAllocator stackAllocator(stackBuffer, sizeof stackBuffer);
  ReplyReader reader(&stackAllocator, sizeof stackBuffer - ReplyStackAllocator::kBlockHeaderBytes);

  // Strings stay in the text; only the members the rules read are recorded.
  ReplyMembers members;
  ReplyMemberRecorder recorder(members);
  rapidjson::GenericInsituStringStream<rapidjson::UTF8<>> stream(text);
  if (reader.Parse<kParseFlags>(stream, recorder).IsError()) return;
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
