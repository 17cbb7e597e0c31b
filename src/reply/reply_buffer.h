// SPDX-License-Identifier: MIT
// The reply body of one call, joined from the pieces the transfer delivers.
#ifndef ZARNGEO_SRC_REPLY_REPLY_BUFFER_H
#define ZARNGEO_SRC_REPLY_REPLY_BUFFER_H

#include <cstddef>

namespace zarngeo {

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
  // Small replies never touch the heap.
  static constexpr std::size_t kInlineBytes = 4096;

  bool Reserve(std::size_t capacity) noexcept;

  char inline_[kInlineBytes];
  char* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInlineBytes;  // counts the terminating NUL
};

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_BUFFER_H
