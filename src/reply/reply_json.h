// The JSON document types of a reply and the member conventions that every
// reply rule follows: a member is found by the exact bytes of its name (the
// first of duplicates wins) and the text of a string ends at its first NUL.
#ifndef ZARNGEO_SRC_REPLY_REPLY_JSON_H
#define ZARNGEO_SRC_REPLY_REPLY_JSON_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>

namespace zarngeo {

// Chunk allocator under the document's pools. Running out of memory throws
// std::bad_alloc, which the interpreter turns into a failed query: RapidJSON
// itself would write through the null pointer.
class ReplyHeapAllocator {
 public:
  static const bool kNeedFree = true;
  static void* Malloc(std::size_t size) {
    if (size == 0) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  static void* Realloc(void* block, std::size_t /*oldSize*/, std::size_t newSize) {
    if (newSize == 0) {
      std::free(block);
      return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown == nullptr) throw std::bad_alloc();
    return grown;
  }
  static void Free(void* block) noexcept { std::free(block); }
};

using ReplyPoolAllocator = rapidjson::MemoryPoolAllocator<ReplyHeapAllocator>;
using ReplyValue = rapidjson::GenericValue<rapidjson::UTF8<>, ReplyPoolAllocator>;
using ReplyDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, ReplyPoolAllocator, ReplyPoolAllocator>;

// The value of the first member named exactly `name`, or null when `object`
// is not an object or has no such member.
inline const ReplyValue* FindMember(const ReplyValue& object, std::string_view name) noexcept {
  if (!object.IsObject()) return nullptr;
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    const ReplyValue& key = member->name;
    if (key.GetStringLength() == name.size() &&
        std::memcmp(key.GetString(), name.data(), name.size()) == 0) {
      return &member->value;
    }
  }
  return nullptr;
}

// The text of a string value, up to its first NUL character.
inline std::string_view TextOf(const ReplyValue& string) noexcept {
  const char* text = string.GetString();
  const std::size_t length = string.GetStringLength();
  const void* nul = std::memchr(text, '\0', length);
  return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length};
}

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_JSON_H
