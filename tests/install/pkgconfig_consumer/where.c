/* SPDX-License-Identifier: MIT */
/* where_pc URL [FORM]: one query, printed as "code latitude longitude radius". */
#include <stdio.h>
#include <stdlib.h>
#include <zarngeo.h>

int main(int argc, char** argv) {
  GeoQueryResult record = {0, 0, 0.0, 0.0, 0};
  int32_t status = 0;
  if (argc < 2) return 64;
  status = ZarnGeoQuery(argv[1], argc > 2 ? atoi(argv[2]) : ZARNGEO_REPLY_FLAT, &record);
  printf("%d %.4f %.4f %d\n", (int)status, record.latitude, record.longitude, record.radius);
  return status == 0 ? 0 : 1;
}
