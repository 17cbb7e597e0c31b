// SPDX-License-Identifier: MIT
// The second stage of a reply: RapidJSON's reader runs over the joined body in
// place, and the members a reply rule can read are recorded as they stream
// past, so that no document is ever built.
//
// The rules read at most these: the root object's "errcode", "lat", "lon",
// "radius", "status", "infocode" and "result", and, when the first root
// "result" is an object, its own "location" and "radius". For each the first
// member of that exact name counts (later duplicates are ignored), members of
// arrays or of deeper objects are never found, and a root that is not an object
// has no members. Every other event is accepted and dropped, while the reader
// still checks the whole text.
#ifndef ZARNGEO_SRC_REPLY_REPLY_PARSE_H
#define ZARNGEO_SRC_REPLY_REPLY_PARSE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include <rapidjson/rapidjson.h>

#include "step_telling.h"

namespace zarngeo {

// What a member's value is, as far as the rules tell values apart.
enum class MemberKind : std::uint8_t {
  kAbsent,  // no such member
  kInt,     // a number without fraction or exponent in the int32 range
  kString,
  kObject,
  kOther,  // null, true, false, an array or any other number
};

// Only the fields of its kind are set: a reply's nine records start as
// nothing but nine absent kinds, which every parse pays for.
struct ReplyMember {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  MemberKind kind = MemberKind::kAbsent;
  std::int32_t integer;        // the value, when kInt
  const char* string;          // the parsed text in place, when kString
  rapidjson::SizeType length;  // its length in bytes, NULs included
};

inline bool IsPresent(const ReplyMember& member) noexcept {
  return member.kind != MemberKind::kAbsent;
}

// A string member's whole string, for a number conversion: a NUL, where its
// text ends, also ends every number a conversion reads from a prefix.
inline std::string_view NumberTextOf(const ReplyMember& member) noexcept {
  return {member.string, member.length};
}

// A string member's text, up to its first NUL character.
inline std::string_view TextOf(const ReplyMember& member) noexcept {
  const void* nul = std::memchr(member.string, '\0', member.length);
  return {member.string,
          nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - member.string)
              : member.length};
}

// A value the rules judge as MemberKind::kOther, by its JSON type: for a
// caller that names it (zarngeo-query --explain), since the rules do not.
struct OtherValue {
  enum class Type : std::uint8_t {
    kNull,
    kTrue,
    kFalse,
    kArray,
    kSignedInteger,    // an integer past the int32 range, in signedInteger
    kUnsignedInteger,  // an integer past the int64 range, in unsignedInteger
    kNumber,           // with a fraction or an exponent, in number
  };
  Type type = Type::kNull;
  std::int64_t signedInteger = 0;
  std::uint64_t unsignedInteger = 0;
  double number = 0.0;
};

// A member of the root object whose value is a string or a number, read or
// not by the rules: what the service said, for a caller that shows it.
struct RootScalar {
  enum class Type : std::uint8_t { kString, kInteger, kNumber };
  std::string_view name;
  Type type = Type::kString;
  std::string_view text;     // kString, NULs included
  std::int64_t integer = 0;  // kInteger
  double number = 0.0;       // kNumber: a fraction, an exponent, or past the int64 range
};

struct ReplyMembers;
struct ReplyParse;

// The steps the parse tells. Only members the rules read are told of, and
// the root object's string and number members.
struct OtherValueRecorded {  // `member` (one of the ReplyMembers) was recorded as kOther
  const ReplyMember* member = nullptr;
  OtherValue value;
};
struct RootKeyRead {  // a key of the root object; its value comes next
  const char* name = nullptr;
  rapidjson::SizeType length = 0;
};
struct RootValueRead {  // the string or number value of the key told last (name empty)
  RootScalar value;
};
struct ParseEnded {
  const ReplyParse* parse = nullptr;
  const ReplyMembers* members = nullptr;
  const char* text = nullptr;  // the parsed text: its leading white space and first byte stay
};

// What the parse tells as it goes, for a caller that shows it (through
// Told); the library itself tells nobody.
class ParseObserver {
 public:
  virtual ~ParseObserver() = default;
  // `member` (one of the ReplyMembers) was recorded as kOther, from `value`.
  virtual void OnOtherValue(const ReplyMember& member, const OtherValue& value) noexcept = 0;
  // The parse ended; `rootIsObject` only means something when it parsed.
  virtual void OnParsed(const ReplyParse& parse, const ReplyMembers& members,
                        bool rootIsObject) noexcept = 0;
  // Each member of the root object with a string or number value, in order.
  virtual void OnRootScalar(const RootScalar& /*member*/) noexcept {}

 private:
  friend void Tell(const Told& told, const RootKeyRead& step) noexcept;
  friend void Tell(const Told& told, const RootValueRead& step) noexcept;
  friend void Tell(const Told& told, const ParseEnded& step) noexcept;
  // The root key told last, until its value is told.
  std::string_view rootKey_;
};

void Tell(const Told& told, const OtherValueRecorded& step) noexcept;
void Tell(const Told& told, const RootKeyRead& step) noexcept;
void Tell(const Told& told, const RootValueRead& step) noexcept;
void Tell(const Told& told, const ParseEnded& step) noexcept;

struct ReplyMembers {
  ReplyMember errcode;
  ReplyMember lat;
  ReplyMember lon;
  ReplyMember radius;
  ReplyMember status;
  ReplyMember infocode;
  ReplyMember result;
  ReplyMember resultLocation;  // members of the first root "result" object
  ReplyMember resultRadius;
};

// The teller a recorder keeps: a reference, or nothing at all for Silent.
template <typename Teller>
class KeptTeller {
 public:
  explicit KeptTeller(const Teller& teller) noexcept : teller_(teller) {}
  [[nodiscard]] const Teller& teller() const noexcept { return teller_; }

 private:
  const Teller& teller_;
};
template <>
class KeptTeller<Silent> {
 public:
  explicit KeptTeller(const Silent& /*teller*/) noexcept {}
  [[nodiscard]] static const Silent& teller() noexcept { return kSilent; }
};

// A RapidJSON SAX handler that fills ReplyMembers. The value event right
// after a key that names a member not yet seen is that member's value.
template <typename Teller = Silent>
class ReplyMemberRecorder : private KeptTeller<Teller> {
 public:
  using Ch = char;
  using SizeType = rapidjson::SizeType;

  explicit ReplyMemberRecorder(ReplyMembers& members, const Teller& teller = kSilent) noexcept
      : KeptTeller<Teller>(teller), members_(members) {}

  bool Null() noexcept { return Other(OtherValue::Type::kNull); }
  bool Bool(bool value) noexcept {
    return Other(value ? OtherValue::Type::kTrue : OtherValue::Type::kFalse);
  }
  // The reader hands over in-range integers as Int or Uint, but all four are
  // judged alike, as RapidJSON's own values judge IsInt().
  bool Int(int value) noexcept {
    Integer(value);
    TellRootInteger(value);
    return true;
  }
  bool Uint(unsigned value) noexcept {
    if (value <= kIntMax) {
      Integer(static_cast<std::int32_t>(value));
    } else {
      Other(OtherValue::Type::kSignedInteger, value);
    }
    TellRootInteger(value);
    return true;
  }
  bool Int64(std::int64_t value) noexcept {
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= kIntMax) {
      Integer(static_cast<std::int32_t>(value));
    } else {
      Other(OtherValue::Type::kSignedInteger, value);
    }
    TellRootInteger(value);
    return true;
  }
  bool Uint64(std::uint64_t value) noexcept {
    constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (value <= kIntMax) {
      Integer(static_cast<std::int32_t>(value));
    } else if (value <= kInt64Max) {
      Other(OtherValue::Type::kSignedInteger, static_cast<std::int64_t>(value));
    } else {
      Other(OtherValue::Type::kUnsignedInteger, 0, value);
    }
    if (value <= kInt64Max) {
      TellRootInteger(static_cast<std::int64_t>(value));
    } else {
      TellRootNumber(static_cast<double>(value));
    }
    return true;
  }
  bool Double(double value) noexcept {
    Other(OtherValue::Type::kNumber, 0, 0, value);
    TellRootNumber(value);
    return true;
  }
  bool RawNumber(const Ch* /*text*/, SizeType /*length*/, bool /*copy*/) noexcept {
    return Other(OtherValue::Type::kNumber);
  }

  bool String(const Ch* text, SizeType length, bool /*copy*/) noexcept {
    if (pending_ != nullptr) {
      pending_->kind = MemberKind::kString;
      pending_->string = text;
      pending_->length = length;
      pending_ = nullptr;
    }
    if (depth_ == 1) {
      RootValueRead step{};
      step.value.text = {text, length};
      Tell(this->teller(), step);
    }
    return true;
  }

  bool Key(const Ch* name, SizeType length, bool /*copy*/) noexcept {
    if (depth_ == 1) {
      pending_ = RootMember(name, length);
      Tell(this->teller(), RootKeyRead{name, length});
    } else if (depth_ == 2 && inResult_) {
      pending_ = ResultMember(name, length);
    }
    return true;
  }

  bool StartObject() noexcept {
    ++depth_;
    if (pending_ != nullptr) {
      pending_->kind = MemberKind::kObject;
      if (pending_ == &members_.result) inResult_ = true;
      pending_ = nullptr;
    }
    return true;
  }
  bool StartArray() noexcept {
    ++depth_;
    return Other(OtherValue::Type::kArray);
  }
  bool EndObject(SizeType /*memberCount*/) noexcept { return Close(); }
  bool EndArray(SizeType /*elementCount*/) noexcept { return Close(); }

 private:
  static constexpr std::uint32_t kIntMax = std::numeric_limits<std::int32_t>::max();

  static bool Named(const Ch* name, SizeType length, std::string_view wanted) noexcept {
    return length == wanted.size() && std::memcmp(name, wanted.data(), wanted.size()) == 0;
  }

  // The member `name` stands for, while its first occurrence is still unseen.
  static ReplyMember* Unseen(ReplyMember& member) noexcept {
    return IsPresent(member) ? nullptr : &member;
  }

  ReplyMember* RootMember(const Ch* name, SizeType length) noexcept {
    switch (length) {
      case 3:
        if (Named(name, length, "lat")) return Unseen(members_.lat);
        if (Named(name, length, "lon")) return Unseen(members_.lon);
        return nullptr;
      case 6:
        if (Named(name, length, "radius")) return Unseen(members_.radius);
        if (Named(name, length, "status")) return Unseen(members_.status);
        if (Named(name, length, "result")) return Unseen(members_.result);
        return nullptr;
      case 7:
        return Named(name, length, "errcode") ? Unseen(members_.errcode) : nullptr;
      case 8:
        return Named(name, length, "infocode") ? Unseen(members_.infocode) : nullptr;
      default:
        return nullptr;
    }
  }

  ReplyMember* ResultMember(const Ch* name, SizeType length) noexcept {
    if (Named(name, length, "location")) return Unseen(members_.resultLocation);
    if (Named(name, length, "radius")) return Unseen(members_.resultRadius);
    return nullptr;
  }

  void TellRootInteger(std::int64_t value) noexcept {
    if (depth_ != 1) return;
    RootValueRead step{};
    step.value.type = RootScalar::Type::kInteger;
    step.value.integer = value;
    Tell(this->teller(), step);
  }
  void TellRootNumber(double value) noexcept {
    if (depth_ != 1) return;
    RootValueRead step{};
    step.value.type = RootScalar::Type::kNumber;
    step.value.number = value;
    Tell(this->teller(), step);
  }

  bool Integer(std::int32_t value) noexcept {
    if (pending_ != nullptr) {
      pending_->kind = MemberKind::kInt;
      pending_->integer = value;
      pending_ = nullptr;
    }
    return true;
  }

  // What the value was is only told: the rules judge every such value alike.
  bool Other(OtherValue::Type type, std::int64_t signedInteger = 0,
             std::uint64_t unsignedInteger = 0, double number = 0.0) noexcept {
    if (pending_ != nullptr) {
      pending_->kind = MemberKind::kOther;
      OtherValueRecorded step{pending_, {}};
      step.value.type = type;
      step.value.signedInteger = signedInteger;
      step.value.unsignedInteger = unsignedInteger;
      step.value.number = number;
      Tell(this->teller(), step);
      pending_ = nullptr;
    }
    return true;
  }

  bool Close() noexcept {
    // Whatever closes at depth 2 ends the result object, if it was that.
    if (depth_-- == 2) inResult_ = false;
    return true;
  }

  ReplyMembers& members_;
  ReplyMember* pending_ = nullptr;  // the member whose value comes next
  std::uint32_t depth_ = 0;         // containers open now; the root is 1
  bool inResult_ = false;           // the container open at depth 2 is the first root "result"
};

// The allocator under the reader's parse stack: a buffer in the caller's
// frame first, then the heap, giving back every block the stack outgrows.
// Running out of memory throws std::bad_alloc, which the interpreter turns
// into a failed query: RapidJSON itself would write through the null pointer.
class ReplyStackAllocator {
 public:
  static const bool kNeedFree = true;
  // What each block costs on top of its size (see Free).
  static constexpr std::size_t kBlockHeaderBytes = alignof(std::max_align_t);
  // A stack that outgrows the frame buffer is deep, and may grow much deeper:
  // it continues in a heap block this large, doubled whenever it is outgrown,
  // so that it grows in few steps (blocks this large are mapped lazily, and
  // grow in place where the C library can) and leaves no outgrown blocks
  // behind.
  static constexpr std::size_t kFirstHeapBlockBytes = std::size_t{128} << 10;

  ReplyStackAllocator() noexcept = default;
  // `buffer` (aligned for any scalar, outliving the allocator's blocks)
  // serves the first block that fits in it.
  ReplyStackAllocator(void* buffer, std::size_t size) noexcept : buffer_(buffer), size_(size) {}

  void* Malloc(std::size_t size);
  void* Realloc(void* block, std::size_t oldSize, std::size_t newSize);
  // RapidJSON's stack frees through the class, not the object, so every block
  // carries a header that says where it lives.
  static void Free(void* block) noexcept;

 private:
  void* buffer_ = nullptr;
  std::size_t size_ = 0;
  bool bufferInUse_ = false;
};

// How the parse of a reply ended. On an error, `errorCode` is RapidJSON's
// ParseErrorCode and `errorOffset` the byte offset at which the reader stopped.
struct ReplyParse {
  bool parsed = false;
  unsigned errorCode = 0;
  std::size_t errorOffset = 0;
};

// Parses `text` in place as one JSON document with RapidJSON's default
// grammar and records the members the rules read; the text ends at its first
// NUL and its bytes are overwritten. Throws std::bad_alloc when memory runs
// out. Tells `tell` what the parse saw.
template <typename Teller>
ReplyParse ParseReplyMembers(char* text, ReplyMembers& members, const Teller& tell);

extern template ReplyParse ParseReplyMembers(char*, ReplyMembers&, const Silent&);
extern template ReplyParse ParseReplyMembers(char*, ReplyMembers&, const Told&);

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_PARSE_H
