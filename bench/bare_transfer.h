// SPDX-License-Identifier: MIT
// The baseline for a query: the same blocking libcurl GET, with a write
// callback that only counts the bytes.
#ifndef ZARNGEO_BENCH_BARE_TRANSFER_H
#define ZARNGEO_BENCH_BARE_TRANSFER_H

#include <cstddef>

namespace zarngeo_bench {

// One fresh easy handle per call, like a query, with only the URL and the
// write callback set. True when the transfer completed.
using BodySink = std::size_t (*)(char* data, std::size_t size, std::size_t count, void* target);
bool PlainGet(const char* url, BodySink sink, void* target) noexcept;

// PlainGet with a sink that only counts; `bytes` is then the body's length.
bool BareTransfer(const char* url, std::size_t& bytes) noexcept;

}  // namespace zarngeo_bench

#endif  // ZARNGEO_BENCH_BARE_TRANSFER_H
