// SPDX-License-Identifier: MIT
// Heap allocations made by the calling thread: every malloc, calloc, realloc
// and aligned allocation in the process (operator new included) is counted on
// the thread that asked for it.
#ifndef ZARNGEO_BENCH_ALLOCATION_COUNTER_H
#define ZARNGEO_BENCH_ALLOCATION_COUNTER_H

#include <cstddef>

namespace zarngeo_bench {

std::size_t AllocationsOnThisThread() noexcept;

}  // namespace zarngeo_bench

#endif  // ZARNGEO_BENCH_ALLOCATION_COUNTER_H
