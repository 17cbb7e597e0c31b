// SPDX-License-Identifier: MIT
// The allocator under RapidJSON's parse stack: a buffer in the caller's frame
// first, then the heap, giving back every block the stack outgrows.
#ifndef ZARNGEO_SRC_REPLY_REPLY_STACK_ALLOCATOR_H
#define ZARNGEO_SRC_REPLY_REPLY_STACK_ALLOCATOR_H

#include <cstddef>

namespace zarngeo {

// Running out of memory throws std::bad_alloc, which the interpreter turns
// into a failed query: RapidJSON itself would write through the null pointer.
class ReplyStackAllocator {
 public:
  static const bool kNeedFree = true;
  // What each block costs on top of its size (see Free).
  static constexpr std::size_t kBlockHeaderBytes = alignof(std::max_align_t);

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

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_REPLY_REPLY_STACK_ALLOCATOR_H
