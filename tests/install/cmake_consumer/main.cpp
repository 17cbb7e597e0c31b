// SPDX-License-Identifier: MIT
// where_cmake URL [FORM]: one query, printed as "code latitude longitude radius".
#include <cstdio>
#include <cstdlib>

#include <zarngeo.h>

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const int kind = argc > 2 ? std::atoi(argv[2]) : ZARNGEO_REPLY_FLAT;
  GeoQueryResult record{};
  const int status = ZarnGeoQuery(argv[1], kind, &record);
  std::printf("%d %.4f %.4f %d\n", status, record.latitude, record.longitude, record.radius);
  return status == 0 ? 0 : 1;
}
