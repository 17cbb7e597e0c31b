// SPDX-License-Identifier: MIT
// The exported entry point: the C boundary of RunQuery (query/run_query.h),
// which the library runs Silent and unsteered.
#include <cstdint>

#include "query/run_query.h"
#include "zarngeo.h"

extern "C" ZARNGEO_API std::int32_t ZarnGeoQuery(const char* url, std::int32_t kind,
                                                 GeoQueryResult* result) ZARNGEO_NOEXCEPT {
  return zarngeo::RunQuery(url, kind, result, zarngeo::kSilent);
}
