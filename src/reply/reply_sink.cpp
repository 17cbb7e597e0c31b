// SPDX-License-Identifier: MIT
#include "reply/reply_sink.h"

#include <cstdlib>
#include <cstring>

namespace zarngeo {

ReplyBuffer::~ReplyBuffer() {
  if (data_ != inline_) std::free(data_);
}

bool ReplyBuffer::Reserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  // A body that outgrows the frame goes to one block of the cap's size at
  // once: only the bytes written to it take memory, and no outgrown block is
  // left behind as it grows.
  char* block = static_cast<char*>(std::malloc(kMaxBodyBytes + 1));
  if (block == nullptr) return false;
  std::memcpy(block, inline_, size_);
  data_ = block;
  capacity_ = kMaxBodyBytes + 1;
  return true;
}

bool ReplyBuffer::Append(const char* data, std::size_t size) noexcept {
  if (size > kMaxBodyBytes - size_) return false;
  if (size == 0) return true;
  if (!Reserve(size_ + size + 1)) return false;
  std::memcpy(data_ + size_, data, size);
  size_ += size;
  return true;
}

char* ReplyBuffer::TerminatedText() noexcept {
  data_[size_] = '\0';  // capacity_ always leaves room for it
  return data_;
}

std::size_t OnReplyPiece(char* data, std::size_t size, std::size_t count, void* body) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return 0;
  const std::size_t length = size * count;
  if (body == nullptr) return length;
  // Anything but `length` makes libcurl end the transfer with a write error.
  return static_cast<ReplyBuffer*>(body)->Append(data, length) ? length : 0;
}

}  // namespace zarngeo
