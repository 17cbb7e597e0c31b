// SPDX-License-Identifier: MIT
// The parse stack's allocator: the frame buffer first, then heap blocks that
// keep the stack's contents as it grows, and a size it cannot serve as an
// exception the interpreter can turn into a failed query.
#include "reply/reply_parse.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace zarngeo {
namespace {

void Fill(void* block, std::size_t from, std::size_t to) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
}

bool Holds(const void* block, std::size_t to) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < to; ++i) {
    if (bytes[i] != static_cast<unsigned char>(i * 7)) return false;
  }
  return true;
}

TEST(ReplyStackAllocator, GrowsFromTheFrameBufferOntoTheHeapKeepingTheStack) {
  alignas(16) char buffer[256];
  ReplyStackAllocator allocator(buffer, sizeof buffer);
  const std::size_t first = sizeof buffer - ReplyStackAllocator::kBlockHeaderBytes;

  void* block = allocator.Realloc(nullptr, 0, first);
  ASSERT_GE(static_cast<char*>(block), buffer);
  ASSERT_LT(static_cast<char*>(block), buffer + sizeof buffer) << "the first block is the frame's";
  Fill(block, 0, first);

  // Grown as RapidJSON's stack grows, by half each time, far past the first
  // heap block; every step must keep what the stack held.
  std::size_t size = first;
  for (int step = 0; step < 40; ++step) {
    const std::size_t grown = size + (size + 1) / 2;
    block = allocator.Realloc(block, size, grown);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0U);
    ASSERT_TRUE(Holds(block, size)) << "after growing to " << grown << " bytes";
    Fill(block, size, grown);
    size = grown;
    if (size > (std::size_t{32} << 20)) break;
  }
  ReplyStackAllocator::Free(block);
}

// Every byte a block's header claims is the block's own: the frame buffer
// filled to the last byte, then heap blocks filled to exactly their capacity
// and grown one byte past it, block after block (under AddressSanitizer a
// block shorter than its header says is an overflow here, whatever growth
// sizes RapidJSON happens to ask for).
TEST(ReplyStackAllocator, EveryBlockHoldsTheWholeCapacityItsHeaderClaims) {
  alignas(16) char buffer[256];
  ReplyStackAllocator allocator(buffer, sizeof buffer);
  const std::size_t framed = sizeof buffer - ReplyStackAllocator::kBlockHeaderBytes;
  std::vector<std::size_t> sizes = {1, framed, framed + 1};
  for (int doubling = 0; doubling < 4; ++doubling) {
    const std::size_t capacity = ReplyStackAllocator::kFirstHeapBlockBytes << doubling;
    sizes.insert(sizes.end(), {capacity - 1, capacity, capacity + 1});
  }

  void* block = nullptr;
  std::size_t size = 0;
  for (const std::size_t grown : sizes) {
    block = allocator.Realloc(block, size, grown);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(Holds(block, size)) << "after growing to " << grown << " bytes";
    Fill(block, size, grown);
    size = grown;
  }
  ASSERT_TRUE(Holds(block, size));
  ReplyStackAllocator::Free(block);
}

TEST(ReplyStackAllocator, FreeingTheFrameBlockLeavesItToTheFrame) {
  alignas(16) char buffer[64];
  ReplyStackAllocator allocator(buffer, sizeof buffer);
  void* framed = allocator.Malloc(8);
  ReplyStackAllocator::Free(framed);  // must not reach the C library's free
  ReplyStackAllocator::Free(nullptr);
  void* heap = allocator.Malloc(sizeof buffer);  // too large for the frame
  ASSERT_NE(heap, nullptr);
  Fill(heap, 0, sizeof buffer);
  ReplyStackAllocator::Free(heap);
}

// A size no block can have (its header would wrap the size round) is refused
// before the C library is asked, as running out of memory.
TEST(ReplyStackAllocator, AnImpossibleSizeThrowsBadAlloc) {
  ReplyStackAllocator allocator;
  const std::size_t huge = std::numeric_limits<std::size_t>::max() - 8;
  EXPECT_THROW(allocator.Malloc(huge), std::bad_alloc);
  void* block = allocator.Malloc(16);
  Fill(block, 0, 16);
  EXPECT_THROW(allocator.Realloc(block, 16, huge), std::bad_alloc);
  EXPECT_TRUE(Holds(block, 16)) << "a failed growth leaves the block to its owner";
  ReplyStackAllocator::Free(block);
}

}  // namespace
}  // namespace zarngeo
