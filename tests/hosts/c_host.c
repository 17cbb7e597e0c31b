/* SPDX-License-Identifier: MIT */
/* A host written in C11, linked against the library through its public
 * header: queries the sample service (base URL in ZARNGEO_SAMPLE_URL) in both
 * reply forms and checks every record, including the bytes a query must leave
 * alone. Prints one line per case and exits 0 only when all of them pass. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarngeo.h"

#define FILL 0xAA

struct HostCase {
  const char* path; /* appended to the base URL; NULL for the refused URL */
  int32_t kind;
  int32_t status;
  int16_t coordKind;
  double latitude;
  double longitude;
  int16_t radius;
};

static const struct HostCase kCases[] = {
    {"/flat", ZARNGEO_REPLY_FLAT, 0, 0, 39.9042, 116.4074, 550},
    {"/nested", ZARNGEO_REPLY_NESTED, 0, 2, 39.9042, 116.4074, 550},
    {"/nested/chunked", ZARNGEO_REPLY_NESTED, 0, 2, 39.9042, 116.4074, 550},
    {"/flat/error", ZARNGEO_REPLY_FLAT, 10001, 0, 0.0, 0.0, 0},
    {"/nested/denied", ZARNGEO_REPLY_NESTED, -1, 0, 0.0, 0.0, 0},
    {"/nested", ZARNGEO_REPLY_FLAT, -1, 0, 0.0, 0.0, 0},
};

/* Bytes 4-7 (the gap) and 26-31 (the tail) are never written; with
 * `wholeRecord` every byte must still hold the fill (nothing written at all). */
static int KeepsFill(const GeoQueryResult* record, int wholeRecord) {
  const unsigned char* bytes = (const unsigned char*)record;
  size_t i = 0;
  for (i = 0; i < sizeof *record; ++i) {
    const int written = i < 4 || (i >= 8 && i < 26);
    if ((wholeRecord || !written) && bytes[i] != FILL) return 0;
  }
  return 1;
}

static int CheckCase(const char* baseUrl, const struct HostCase* c) {
  char url[512];
  GeoQueryResult record;
  int32_t status = 0;
  snprintf(url, sizeof url, "%s%s", baseUrl, c->path);
  memset(&record, FILL, sizeof record);
  status = ZarnGeoQuery(url, c->kind, &record);
  if (status != c->status || record.code != c->status || record.coordKind != c->coordKind ||
      record.latitude != c->latitude || record.longitude != c->longitude ||
      record.radius != c->radius || !KeepsFill(&record, 0)) {
    printf(
        "FAIL %s (form %d): status %d code %d coordKind %d latitude %.17g longitude %.17g "
        "radius %d, unwritten bytes %s\n",
        c->path, (int)c->kind, (int)status, record.code, record.coordKind, record.latitude,
        record.longitude, record.radius, KeepsFill(&record, 0) ? "kept" : "changed");
    return 0;
  }
  /* Without a record the return value alone carries the outcome. */
  status = ZarnGeoQuery(url, c->kind, NULL);
  if (status != c->status) {
    printf("FAIL %s (form %d) without a record: status %d\n", c->path, (int)c->kind, (int)status);
    return 0;
  }
  printf("ok   %s (form %d)\n", c->path, (int)c->kind);
  return 1;
}

/* A refused connection and an empty URL both answer -1 and write nothing. */
static int CheckUnwritten(const char* url) {
  GeoQueryResult record;
  int32_t status = 0;
  memset(&record, FILL, sizeof record);
  status = ZarnGeoQuery(url, ZARNGEO_REPLY_FLAT, &record);
  if (status != -1 || !KeepsFill(&record, 1)) {
    printf("FAIL \"%s\": status %d, record %s\n", url, (int)status,
           KeepsFill(&record, 1) ? "untouched" : "written");
    return 0;
  }
  printf("ok   \"%s\" leaves the record alone\n", url);
  return 1;
}

static int passed = 0;
static int failed = 0;
static void Count(int ok) {
  if (ok)
    ++passed;
  else
    ++failed;
}

int main(void) {
  const char* baseUrl = getenv("ZARNGEO_SAMPLE_URL");
  size_t i = 0;
  if (baseUrl == NULL || baseUrl[0] == '\0') {
    fputs("c_host: ZARNGEO_SAMPLE_URL is not set\n", stderr);
    return 2;
  }
  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) Count(CheckCase(baseUrl, &kCases[i]));
  Count(CheckUnwritten("http://127.0.0.1:1/flat"));
  Count(CheckUnwritten(""));
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
