/* zarngeo: ask a network location service where something is.
 *
 * One call, one blocking transfer: ZarnGeoQuery fetches the caller's URL,
 * reads the JSON reply in the form the caller names and returns a status,
 * optionally filling a GeoQueryResult. Nothing is kept between calls.
 */
#ifndef ZARNGEO_H
#define ZARNGEO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZARNGEO_BUILDING_LIBRARY)
#define ZARNGEO_API __declspec(dllexport)
#else
#define ZARNGEO_API __declspec(dllimport)
#endif
#else
#define ZARNGEO_API __attribute__((visibility("default")))
#endif

/* Nothing the library does throws across the boundary. */
#ifdef __cplusplus
#define ZARNGEO_NOEXCEPT noexcept
#else
#define ZARNGEO_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The outcome of one query. The layout is part of the interface:
 * offsets 0, 2, 8, 16, 24, natural alignment, 32 bytes in all.
 * A query writes bytes 0-3 and 8-25 only; the gap at 4-7 and the tail
 * from 26 on keep whatever the caller put there. */
typedef struct GeoQueryResult {
  int16_t code;      /* 0 position given; -1 no usable reply; else the service's error code */
  int16_t coordKind; /* 0 from "lat"/"lon" (flat form); 2 from "location" (nested form) */
  double latitude;   /* 0.0 when the reply gave none */
  double longitude;  /* 0.0 when the reply gave none */
  int16_t radius;    /* the reply's "radius", clamped to the int16 range; 0 when none */
} GeoQueryResult;

/* Reply forms accepted as `kind`. */
#define ZARNGEO_REPLY_FLAT 0   /* {"errcode":0,"lat":"..","lon":"..","radius":".."} */
#define ZARNGEO_REPLY_NESTED 1 /* {"status":"1","infocode":"10000","result":{...}} */

/* Fetches `url` (NUL-terminated, read only during the call) and interprets
 * the reply body as reply form `kind` (only its low 16 bits count).
 *
 * Returns -1 for a null or empty URL, a transfer that could not be set up or
 * failed, or a reply over 1 MiB; `result` is then left untouched. Otherwise
 * returns the reply's code (0 success, -1 unusable reply, other values the
 * service's error code) and, when `result` is not null, copies the outcome
 * into it. Safe to call from several threads at once; never throws. */
ZARNGEO_API int32_t ZarnGeoQuery(const char* url, int32_t kind,
                                 GeoQueryResult* result) ZARNGEO_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Pin the binary layout that callers compile against. */
#ifdef __cplusplus
#define ZARNGEO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZARNGEO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ZARNGEO_STATIC_ASSERT(sizeof(GeoQueryResult) == 32, "GeoQueryResult must be 32 bytes");
ZARNGEO_STATIC_ASSERT(offsetof(GeoQueryResult, code) == 0, "code at offset 0");
ZARNGEO_STATIC_ASSERT(offsetof(GeoQueryResult, coordKind) == 2, "coordKind at offset 2");
ZARNGEO_STATIC_ASSERT(offsetof(GeoQueryResult, latitude) == 8, "latitude at offset 8");
ZARNGEO_STATIC_ASSERT(offsetof(GeoQueryResult, longitude) == 16, "longitude at offset 16");
ZARNGEO_STATIC_ASSERT(offsetof(GeoQueryResult, radius) == 24, "radius at offset 24");
#undef ZARNGEO_STATIC_ASSERT

#endif /* ZARNGEO_H */
