/* SPDX-License-Identifier: MIT */
/* The public header compiles as strict C11; its layout checks run here too. */
#include "zarngeo.h"

int zarngeo_header_is_c(void);
int zarngeo_header_is_c(void) {
  GeoQueryResult record = {0, 0, 0.0, 0.0, 0};
  int32_t (*query)(const char*, int32_t, GeoQueryResult*) = ZarnGeoQuery;
  return (int)sizeof record + (query != 0);
}
