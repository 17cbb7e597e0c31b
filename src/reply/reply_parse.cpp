// SPDX-License-Identifier: MIT
#include "reply/reply_parse.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <rapidjson/encodings.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace zarngeo {

// ---- The allocator under the reader's parse stack ----

namespace {

// Put before every block; its size keeps the block aligned for any scalar.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  std::size_t capacity;  // of a heap block, which may exceed what was asked for
  bool onHeap;
};

constexpr std::size_t kHeaderBytes = ReplyStackAllocator::kBlockHeaderBytes;
static_assert(sizeof(BlockHeader) == kHeaderBytes);

BlockHeader* HeaderOf(void* block) noexcept {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - kHeaderBytes);
}

void* BlockAfter(void* header, bool onHeap, std::size_t capacity) noexcept {
  static_cast<BlockHeader*>(header)->onHeap = onHeap;
  static_cast<BlockHeader*>(header)->capacity = capacity;
  return static_cast<char*>(header) + kHeaderBytes;
}

void* HeapBlock(void* header, std::size_t capacity) {
  if (header == nullptr) throw std::bad_alloc();
  return BlockAfter(header, true, capacity);
}

// At least `size`, at least `floor`, in whole doublings of `floor`.
std::size_t GrownCapacity(std::size_t size, std::size_t floor) {
  std::size_t capacity = floor;
  while (capacity < size) {
    if (capacity > (static_cast<std::size_t>(-1) - kHeaderBytes) / 2) throw std::bad_alloc();
    capacity *= 2;
  }
  return capacity;
}

}  // namespace

void* ReplyStackAllocator::Malloc(std::size_t size) {
  if (size == 0) return nullptr;
  if (!bufferInUse_ && size_ >= kHeaderBytes && size <= size_ - kHeaderBytes) {
    bufferInUse_ = true;
    return BlockAfter(buffer_, false, size_ - kHeaderBytes);
  }
  const std::size_t capacity = GrownCapacity(size, ReplyStackAllocator::kFirstHeapBlockBytes);
  return HeapBlock(std::malloc(kHeaderBytes + capacity), capacity);
}

void* ReplyStackAllocator::Realloc(void* block, std::size_t oldSize, std::size_t newSize) {
  if (block == nullptr) return Malloc(newSize);
  if (newSize == 0) {
    Free(block);
    return nullptr;
  }
  BlockHeader* header = HeaderOf(block);
  if (newSize <= header->capacity) return block;
  if (!header->onHeap) {
    bufferInUse_ = false;
    void* grown = Malloc(newSize);
    std::memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
    return grown;
  }
  const std::size_t capacity = GrownCapacity(newSize, header->capacity);
  return HeapBlock(std::realloc(header, kHeaderBytes + capacity), capacity);
}

void ReplyStackAllocator::Free(void* block) noexcept {
  if (block != nullptr && HeaderOf(block)->onHeap) std::free(HeaderOf(block));
}

// ---- The parse ----

namespace {

// RapidJSON's recursive parser nests two calls per open container; its
// iterative parser keeps a stack of its own instead, and accepts exactly the
// same texts. The recursive one is the faster, so a reply that cannot nest
// deeper than this goes to it: its frames then stay well below what libcurl's
// own transfer took from the same thread a moment before, which keeps a
// query's peak stack close to a bare GET's in any build (docs/api.md and
// docs/performance.md give the figures, tests/unit/stack_test.cpp the bound).
constexpr std::size_t kDeepestRecursion = 32;

// kParseValidateEncodingFlag hands every plain character of a string that
// the reader stands on to ReplyEncoding::Validate below, which accepts every
// byte, as the default grammar does.
constexpr unsigned kRecursiveFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag;
constexpr unsigned kIterativeFlags = kRecursiveFlags | rapidjson::kParseIterativeFlag;

// The reader keeps 8 bytes per open container: a typical reply's stack fits
// in the call's frame, a deeper one goes to the heap.
constexpr std::size_t kParseStackBytes = 512;

// What the reader copies unchanged inside a string: anything but the closing
// quote, a backslash and the control characters (NUL among them).
constexpr std::array<bool, 256> kPlainInString = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

inline bool IsPlainInString(char c) noexcept {
  return kPlainInString[static_cast<unsigned char>(c)];
}

// The reply text, read and written in place (RapidJSON's stream concept, as
// its in-place stream): strings are decoded into the bytes they came from.
class ReplyTextStream {
 public:
  using Ch = char;

  explicit ReplyTextStream(char* text) noexcept : src_(text), head_(text) {}

  [[nodiscard]] Ch Peek() const noexcept { return *src_; }
  Ch Take() noexcept { return *src_++; }
  [[nodiscard]] std::size_t Tell() const noexcept { return static_cast<std::size_t>(src_ - head_); }
  Ch* PutBegin() noexcept { return dst_ = src_; }
  void Put(Ch c) noexcept { *dst_++ = c; }
  void Flush() noexcept {}
  std::size_t PutEnd(Ch* begin) const noexcept { return static_cast<std::size_t>(dst_ - begin); }

  // Copies the plain character the reader stands on and every plain one
  // after it. Until a string's first escape the decoded text stands on the
  // bytes it came from, and nothing needs writing: the run is only skipped,
  // four bytes a step (a plain byte is never the text's closing NUL, so the
  // next one can always be read).
  void CopyPlainRun() noexcept {
    char* from = src_;
    if (dst_ == from) {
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
      dst_ = from;
    } else {
      char* to = dst_;
      do *to++ = *from++;
      while (IsPlainInString(*from));
      dst_ = to;
    }
    src_ = from;
  }

 private:
  char* src_;
  char* dst_ = nullptr;
  char* head_;
};

// UTF-8 as RapidJSON's own (escapes are encoded by it), but validated by
// the run: the reader asks Validate to check and copy the plain character it
// stands on, and every byte is valid here, as in the default grammar, so the
// whole run of plain characters that starts there is copied at once.
struct ReplyEncoding : rapidjson::UTF8<char> {
  template <typename InputStream, typename OutputStream>
  static bool Validate(InputStream& is, OutputStream& os) {
    if constexpr (std::is_same_v<InputStream, ReplyTextStream> &&
                  std::is_same_v<OutputStream, ReplyTextStream>) {
      // In place, the reader reads and writes through the one stream.
      if (&is == &os) {
        is.CopyPlainRun();
        return true;
      }
    }
    // Any other pair: the reader compiles a copying path it never takes here.
    os.Put(is.Take());
    return true;
  }
};

}  // namespace
}  // namespace zarngeo

// The stream is three pointers: the reader may keep a copy of it in registers
// while it parses (RapidJSON's trait for streams that copy fast).
template <>
struct rapidjson::StreamTraits<zarngeo::ReplyTextStream> {
  enum { copyOptimization = 1 };
};

namespace zarngeo {
namespace {

using ReplyReader = rapidjson::GenericReader<ReplyEncoding, ReplyEncoding, ReplyStackAllocator>;

// Whether `text` (of `length` bytes) can nest no deeper than `most`
// containers: it cannot when it is no longer than that, nor when it opens no
// more objects and arrays in all (brackets inside strings count too, which
// only errs on the safe side).
bool NestsAtMost(const char* text, std::size_t length, std::size_t most) noexcept {
  if (length <= most) return true;
  // Counted in blocks without a branch per byte, stopping early past `most`;
  // a block's count fits in a byte, which lets the compiler count 16 at once.
  // '[' and '{' differ only in the bit 0x20.
  constexpr std::size_t kBlock = 255;
  std::size_t opened = 0;
  for (std::size_t i = 0; i < length && opened <= most; i += kBlock) {
    const std::size_t blockEnd = length - i < kBlock ? length : i + kBlock;
    std::uint8_t inBlock = 0;
    for (std::size_t j = i; j < blockEnd; ++j) {
      inBlock = static_cast<std::uint8_t>(inBlock + ((text[j] | 0x20) == '{'));
    }
    opened += inBlock;
  }
  return opened <= most;
}

}  // namespace

template <typename Teller>
ReplyParse ParseReplyMembers(char* text, ReplyMembers& members, const Teller& tell) {
  alignas(16) char stackBuffer[kParseStackBytes];
  ReplyStackAllocator stackAllocator(stackBuffer, sizeof stackBuffer);
  ReplyReader reader(&stackAllocator, sizeof stackBuffer - ReplyStackAllocator::kBlockHeaderBytes);

  // Strings stay in the text; only the members the rules read are recorded.
  ReplyMemberRecorder<Teller> recorder(members, tell);
  ReplyTextStream stream(text);
  const rapidjson::ParseResult result = NestsAtMost(text, std::strlen(text), kDeepestRecursion)
                                            ? reader.Parse<kRecursiveFlags>(stream, recorder)
                                            : reader.Parse<kIterativeFlags>(stream, recorder);
  ReplyParse parse;
  parse.parsed = !result.IsError();
  parse.errorCode = static_cast<unsigned>(result.Code());
  parse.errorOffset = result.Offset();
  Tell(tell, ParseEnded{&parse, &members, text});
  return parse;
}

template ReplyParse ParseReplyMembers(char*, ReplyMembers&, const Silent&);
template ReplyParse ParseReplyMembers(char*, ReplyMembers&, const Told&);

// ---- What the parse tells an observer ----

void Tell(const Told& told, const OtherValueRecorded& step) noexcept {
  if (told.parse != nullptr) told.parse->OnOtherValue(*step.member, step.value);
}

void Tell(const Told& told, const RootKeyRead& step) noexcept {
  if (told.parse != nullptr) told.parse->rootKey_ = {step.name, step.length};
}

void Tell(const Told& told, const RootValueRead& step) noexcept {
  ParseObserver* observer = told.parse;
  // A root array's elements follow no key.
  if (observer == nullptr || observer->rootKey_.data() == nullptr) return;
  RootScalar member = step.value;
  member.name = observer->rootKey_;
  observer->rootKey_ = {};
  observer->OnRootScalar(member);
}

void Tell(const Told& told, const ParseEnded& step) noexcept {
  ParseObserver* observer = told.parse;
  if (observer == nullptr) return;
  observer->rootKey_ = {};
  // The reader leaves a document's leading white space and opening brace
  // where they were.
  const char* first = step.text + std::strspn(step.text, " \t\n\r");
  observer->OnParsed(*step.parse, *step.members, *first == '{');
}

}  // namespace zarngeo
