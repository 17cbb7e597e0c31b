/* SPDX-License-Identifier: MIT */
/* zarngeo: ask a network location service where something is.
 *
 * One call, one blocking transfer: ZarnGeoQuery fetches the caller's URL with
 * libcurl, reads the JSON reply in the form the caller names and returns a
 * status, optionally filling a GeoQueryResult. No reply, connection or TLS
 * session is kept between calls, and there is no configuration, no file
 * written and no log; what the process keeps is OpenSSL configuration for
 * https (the system's parsed trusted roots, OpenSSL library contexts), freed
 * when the library is unloaded. ZarnGeoQuery is the library's only exported
 * symbol.
 *
 * Build against it with CMake, find_package(ZarnGeo CONFIG REQUIRED) and
 * target ZarnGeo::zarngeo, or with pkg-config, `pkg-config --cflags --libs
 * zarngeo`. The header is C11 and C++; docs/api.md tells the whole story.
 *
 * Load and unload: on Linux, loading the library sets libcurl up for the
 * process and unloading it tears libcurl down again; the Windows DLL sets
 * libcurl up on its first query and never tears it down (neither is safe
 * inside DllMain). Do not unload the library while a query runs.
 */
#ifndef ZARNGEO_H
#define ZARNGEO_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; the build takes its version from these lines. The
 * SONAME's number is the major version. */
#define ZARNGEO_VERSION_MAJOR 1
#define ZARNGEO_VERSION_MINOR 0
#define ZARNGEO_VERSION_PATCH 0
#define ZARNGEO_VERSION "1.0.0"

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

/* The outcome of one query. The layout is part of the binary interface:
 *
 *   offset  0  int16   code
 *   offset  2  int16   coordKind
 *   offset  4  4 bytes gap, never written
 *   offset  8  double  latitude
 *   offset 16  double  longitude
 *   offset 24  int16   radius
 *   offset 26  6 bytes tail padding, never written (32 bytes in all)
 *
 * A query writes bytes 0-3 and 8-25 only, and only when the transfer
 * completed; the gap and the tail keep whatever the caller put there. */
typedef struct GeoQueryResult {
  int16_t code;      /* 0 position given; -1 no usable reply; else the service's error code,
                        clamped to the int16 range */
  int16_t coordKind; /* 0 from "lat"/"lon" (flat form); 2 from "location" (nested form) */
  double latitude;   /* 0.0 when the reply gave none */
  double longitude;  /* 0.0 when the reply gave none */
  int16_t radius;    /* the reply's "radius", clamped to the int16 range; 0 when none */
} GeoQueryResult;

/* Reply forms accepted as `kind`; any other value matches no rules, so every
 * reply then gives -1. Member values other than "errcode" are JSON strings. */
#define ZARNGEO_REPLY_FLAT 0   /* {"errcode":0,"lat":"..","lon":"..","radius":".."} */
#define ZARNGEO_REPLY_NESTED 1 /* {"status":"1","infocode":"10000","result":{...}} */

/* Fetches `url` and interprets the reply body as reply form `kind`.
 *
 *   url     the whole request (scheme, host, path, query), NUL-terminated,
 *           handed to libcurl unchanged and read only during the call;
 *           http and https only (any other scheme gives -1 before anything
 *           is opened); a plain GET, redirects not followed
 *   kind    ZARNGEO_REPLY_FLAT or ZARNGEO_REPLY_NESTED; only the low 16
 *           bits count
 *   result  where the outcome goes; may be NULL
 *
 * Returns -1 for a null or empty URL, a scheme other than http or https, a
 * transfer that could not be set up or failed (a reply cut off before the
 * end of its head included), or a reply over 1 MiB; `result` is then left
 * untouched. Otherwise the transfer completed: returns the reply's code (0
 * position, -1 unusable reply, other values the service's error code) and,
 * when `result` is not null, writes bytes 0-3 and 8-25 of it. The HTTP status
 * is not looked at. Through an http proxy the reply may be the proxy's own
 * page (then `result` is written); over https a proxy only tunnels.
 *
 * Blocks the calling thread for the whole transfer, but never for ever:
 * connecting gives up after 300 s, and once connected, less than a byte a
 * second for 300 s in a row fails the transfer (-1, `result` untouched);
 * TCP keepalive (60 s idle, probes 60 s apart) notices a vanished peer. There
 * is no overall limit: a server that keeps answering is never cut off.
 *
 * Safe to call from several threads at once: each call has its own transfer
 * and state, and an https query its own OpenSSL library context (made the
 * thread's default only while the transfer runs, the previous one put back
 * after). No query waits on another, except while the trusted roots are
 * read again after the system store changed; the locks the library takes
 * are those of the roots and of its pool of contexts, each held for a few
 * instructions otherwise. It leaves the process's signal handling alone
 * (SIGPIPE included). For a URL with a host name,
 * libcurl resolves it on a thread of its own, ended when the call returns
 * (none for an IP address or localhost). Never throws.
 *
 * A failed transfer and an unusable reply both return -1; the record tells
 * them apart, since a query never writes coordKind 1:
 *
 *   GeoQueryResult record;
 *   record.coordKind = 1;
 *   int32_t status = ZarnGeoQuery(url, ZARNGEO_REPLY_FLAT, &record);
 *   if (record.coordKind == 1) { the transfer failed: no reply was read }
 *   else if (status == 0)      { a position }
 *   else if (status == -1)     { a reply arrived but could not be used }
 *   else                       { the service's error code }
 *
 * `zarngeo-query --explain URL` says why, step by step. */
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
