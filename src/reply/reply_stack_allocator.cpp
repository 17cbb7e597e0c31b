// SPDX-License-Identifier: MIT
#include "reply/reply_stack_allocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zarngeo {
namespace {

// Put before every block; its size keeps the block aligned for any scalar.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  bool onHeap;
};
constexpr std::size_t kHeaderBytes = ReplyStackAllocator::kBlockHeaderBytes;
static_assert(sizeof(BlockHeader) == kHeaderBytes);

BlockHeader* HeaderOf(void* block) noexcept {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - kHeaderBytes);
}

void* BlockAfter(void* header, bool onHeap) noexcept {
  static_cast<BlockHeader*>(header)->onHeap = onHeap;
  return static_cast<char*>(header) + kHeaderBytes;
}

void* HeapBlock(void* header) {
  if (header == nullptr) throw std::bad_alloc();
  return BlockAfter(header, true);
}

}  // namespace

void* ReplyStackAllocator::Malloc(std::size_t size) {
  if (size == 0) return nullptr;
  if (!bufferInUse_ && size_ >= kHeaderBytes && size <= size_ - kHeaderBytes) {
    bufferInUse_ = true;
    return BlockAfter(buffer_, false);
  }
  if (size > static_cast<std::size_t>(-1) - kHeaderBytes) throw std::bad_alloc();
  return HeapBlock(std::malloc(kHeaderBytes + size));
}

void* ReplyStackAllocator::Realloc(void* block, std::size_t oldSize, std::size_t newSize) {
  if (block == nullptr) return Malloc(newSize);
  if (newSize == 0) {
    Free(block);
    return nullptr;
  }
  if (!HeaderOf(block)->onHeap) {
    if (newSize <= size_ - kHeaderBytes) return block;
    bufferInUse_ = false;
    void* grown = Malloc(newSize);
    std::memcpy(grown, block, oldSize < newSize ? oldSize : newSize);
    return grown;
  }
  if (newSize > static_cast<std::size_t>(-1) - kHeaderBytes) throw std::bad_alloc();
  // realloc gives the old block back (or grows it where it lies), so a deep
  // reply holds no more than its largest stack.
  return HeapBlock(std::realloc(HeaderOf(block), kHeaderBytes + newSize));
}

void ReplyStackAllocator::Free(void* block) noexcept {
  if (block != nullptr && HeaderOf(block)->onHeap) std::free(HeaderOf(block));
}

}  // namespace zarngeo
