/*
 * Gathers bytes in an inline array and moves to a growing heap block once they outgrow it; Append
 * reserves one byte beyond the body, so TerminatedText can write its NUL without allocating.
 */
#include "reply/reply_buffer.h"

#include <cstdlib>
#include <cstring>

namespace zarngeo {

ReplyBuffer::~ReplyBuffer() {
  if (data_ != inline_) std::free(data_);
}

bool ReplyBuffer::Reserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  std::size_t grown = capacity_ * 2;
  // Doubling can fall short of one large piece: from 4096, a need of 10001 gives 10001, not 8192.
  if (grown < capacity) grown = capacity;
  if (grown > kMaxBodyBytes + 1) grown = kMaxBodyBytes + 1;
  char* block =
      static_cast<char*>(data_ == inline_ ? std::malloc(grown) : std::realloc(data_, grown));
  // A failed realloc leaves the old block allocated, so data_ stays valid.
  if (block == nullptr) return false;
  if (data_ == inline_) std::memcpy(block, inline_, size_);
  data_ = block;
  capacity_ = grown;
  return true;
}

bool ReplyBuffer::Append(const char* data, std::size_t size) noexcept {
  // Subtracting cannot wrap, as size_ never passes kMaxBodyBytes; size_ + size could.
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

}  // namespace zarngeo
