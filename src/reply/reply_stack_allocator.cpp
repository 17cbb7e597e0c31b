// SPDX-License-Identifier: MIT
#include "reply/reply_stack_allocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zarngeo {
namespace {

// Put before every block; its size keeps the block aligned for any scalar.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  std::size_t capacity;  // of a heap block, which may exceed what was asked for
  bool onHeap;
};

// A stack that outgrows the frame buffer is deep, and may grow much deeper:
// it continues in a block this large, doubled whenever it is outgrown, so that
// it grows in few steps (blocks this large are mapped lazily, and grow in
// place where the C library can) and leaves no outgrown blocks behind.
constexpr std::size_t kFirstHeapBytes = std::size_t{128} << 10;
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
  const std::size_t capacity = GrownCapacity(size, kFirstHeapBytes);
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

}  // namespace zarngeo
