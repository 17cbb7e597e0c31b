// SPDX-License-Identifier: MIT
// The first stage of a reply: the transfer's write sink joins the pieces
// libcurl delivers into the call's body buffer, bounded by the cap.
#ifndef ZARNGEO_SRC_REPLY_REPLY_SINK_H
#define ZARNGEO_SRC_REPLY_REPLY_SINK_H

#include <cstddef>

namespace zarngeo {

// The reply body of one call, joined from the pieces the transfer delivers.
class ReplyBuffer {  // NOLINT(cppcoreguidelines-pro-type-member-init): see the constructor
 public:
  // Replies past this size are refused, which bounds a call's memory.
  static constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): inline_ is filled as bytes arrive
  ReplyBuffer() noexcept = default;
  ~ReplyBuffer();
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  // Adds bytes to the body. False when the body would pass kMaxBodyBytes or
  // memory runs out; the body is then unchanged.
  [[nodiscard]] bool Append(const char* data, std::size_t size) noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // The body followed by a NUL, writable (the parser works in place).
  char* TerminatedText() noexcept;

 private:
  // A typical reply never touches the heap. The buffer lives in the entry
  // point's frame, under the whole transfer, so its size is stack every query
  // adds to libcurl's own (the bound: docs/api.md, tests/unit/stack_test.cpp).
  static constexpr std::size_t kInlineBytes = 1024;

  bool Reserve(std::size_t capacity) noexcept;

  char inline_[kInlineBytes];
  char* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInlineBytes;  // counts the terminating NUL
};

// CURLOPT_WRITEFUNCTION: `body` is the call's ReplyBuffer (may be null).
// Returns size * count when the piece was kept (or there is no buffer), and a
// short count to stop the transfer when the body would pass its cap.
std::size_t OnReplyPiece(char* data, std::size_t size, std::size_t count, void* body);

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_SINK_H
