// SPDX-License-Identifier: MIT
// The library loaded the way a host loads it: dlopen and dlsym.
#ifndef ZARNGEO_TESTS_LOADED_LIBRARY_H
#define ZARNGEO_TESTS_LOADED_LIBRARY_H

#include <cstdint>
#include <cstring>

#include "zarngeo.h"

namespace zarngeo_test {

using QueryFunction = std::int32_t (*)(const char*, std::int32_t, GeoQueryResult*);

// ZarnGeoQuery from the built library, loaded once per process.
QueryFunction LoadedQuery();

// A record pre-filled with a pattern, to see which bytes a query writes.
constexpr unsigned char kFill = 0xAA;
inline GeoQueryResult FilledRecord() {
  GeoQueryResult record;
  std::memset(&record, kFill, sizeof record);
  return record;
}
inline bool IsUntouched(const GeoQueryResult& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] != kFill) return false;
  }
  return true;
}
// The bytes that a query never writes: the gap at 4-7 and the tail from 26.
inline bool KeepsUnwrittenBytes(const GeoQueryResult& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    const bool written = i < 4 || (i >= 8 && i < 26);
    if (!written && bytes[i] != kFill) return false;
  }
  return true;
}

}  // namespace zarngeo_test

#endif  // ZARNGEO_TESTS_LOADED_LIBRARY_H
