// SPDX-License-Identifier: MIT
// Stands in for glibc's allocation functions in the benchmark programs (the
// executable's definitions win over libc's for every library in the process)
// and forwards to glibc's own entry points after counting.
#include "allocation_counter.h"

#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Trivial and in the executable's static TLS, so touching it never allocates.
thread_local std::size_t t_allocations = 0;

}  // namespace

namespace zarngeo_bench {

std::size_t AllocationsOnThisThread() noexcept { return t_allocations; }

}  // namespace zarngeo_bench

extern "C" {

void* malloc(std::size_t size) noexcept {
  ++t_allocations;
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  ++t_allocations;
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  ++t_allocations;
  return __libc_realloc(block, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  ++t_allocations;
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  ++t_allocations;
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* aligned = __libc_memalign(alignment, size);
  if (aligned == nullptr) return 12;  // ENOMEM
  *block = aligned;
  return 0;
}

void free(void* block) noexcept { __libc_free(block); }

}  // extern "C"
