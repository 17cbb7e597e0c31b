// Builds the outline of a reply: the part of its document that the reply
// rules can reach. Those rules look at the root object's members and at the
// members of objects among them, never deeper and never into an array, so
// only that much is stored; everything else is still parsed and checked (an
// error anywhere still makes the text unusable) but kept only as an empty
// container of its kind. The rules therefore see exactly what they would see
// in the whole document, while a large reply costs no memory for its bulk.
#ifndef ZARNGEO_SRC_REPLY_REPLY_OUTLINE_H
#define ZARNGEO_SRC_REPLY_REPLY_OUTLINE_H

#include <cstdint>

#include "reply/reply_json.h"

namespace zarngeo {

// A RapidJSON SAX handler that forwards the outline's events to a document.
class ReplyOutlineBuilder {
 public:
  using Ch = char;
  using SizeType = rapidjson::SizeType;

  explicit ReplyOutlineBuilder(ReplyDocument& document) noexcept : document_(document) {}

  bool Null() { return !Storing() || document_.Null(); }
  bool Bool(bool value) { return !Storing() || document_.Bool(value); }
  bool Int(int value) { return !Storing() || document_.Int(value); }
  bool Uint(unsigned value) { return !Storing() || document_.Uint(value); }
  bool Int64(std::int64_t value) { return !Storing() || document_.Int64(value); }
  bool Uint64(std::uint64_t value) { return !Storing() || document_.Uint64(value); }
  bool Double(double value) { return !Storing() || document_.Double(value); }
  bool RawNumber(const Ch* text, SizeType length, bool copy) {
    return !Storing() || document_.RawNumber(text, length, copy);
  }
  bool String(const Ch* text, SizeType length, bool copy) {
    return !Storing() || document_.String(text, length, copy);
  }
  bool Key(const Ch* text, SizeType length, bool copy) {
    return !Storing() || document_.Key(text, length, copy);
  }
  bool StartObject() { return Open(true); }
  bool StartArray() { return Open(false); }
  bool EndObject(SizeType memberCount) { return Close(true, memberCount); }
  bool EndArray(SizeType elementCount) { return Close(false, elementCount); }

 private:
  // Objects opened at this nesting or less (the root is 1) keep their members.
  static constexpr std::uint32_t kDeepestStoredObject = 2;

  [[nodiscard]] bool Storing() const noexcept { return unstoredFrom_ == 0; }

  bool Open(bool object) {
    ++depth_;
    if (!Storing()) return true;
    if (!object || depth_ > kDeepestStoredObject) unstoredFrom_ = depth_;
    return object ? document_.StartObject() : document_.StartArray();
  }

  bool Close(bool object, SizeType count) {
    const std::uint32_t closing = depth_--;
    if (!Storing()) {
      if (closing != unstoredFrom_) return true;
      unstoredFrom_ = 0;
      count = 0;  // its contents were not stored
    }
    return object ? document_.EndObject(count) : document_.EndArray(count);
  }

  ReplyDocument& document_;
  std::uint32_t depth_ = 0;         // containers open now
  std::uint32_t unstoredFrom_ = 0;  // depth of the container whose contents are dropped; 0: none
};

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_OUTLINE_H
