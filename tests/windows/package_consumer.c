/* SPDX-License-Identifier: MIT */
/* A host linked against the package's import library at build time, the way
 * its README shows: calls ZarnGeoQuery directly, no LoadLibrary. Nothing
 * listens on 127.0.0.1:1, so each call must fail cleanly. */
#include <stdio.h>
#include <string.h>

#include "zarngeo.h"

int main(void) {
  GeoQueryResult record;
  memset(&record, 0xAA, sizeof record);
  const unsigned char* bytes = (const unsigned char*)&record;
  const int32_t empty = ZarnGeoQuery("", ZARNGEO_REPLY_FLAT, &record);
  const int32_t refused = ZarnGeoQuery("http://127.0.0.1:1/flat", ZARNGEO_REPLY_NESTED, &record);
  int untouched = 1;
  for (size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] != 0xAA) untouched = 0;
  }
  printf("empty=%d refused=%d record=%s\n", (int)empty, (int)refused,
         untouched ? "untouched" : "written");
  return empty == -1 && refused == -1 && untouched ? 0 : 1;
}
