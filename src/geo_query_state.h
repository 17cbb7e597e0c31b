// SPDX-License-Identifier: MIT
// The per-call working record shared by the query entry point and the reply
// rules, and the constants both sides name.
#ifndef ZARNGEO_SRC_GEO_QUERY_STATE_H
#define ZARNGEO_SRC_GEO_QUERY_STATE_H

#include <cstdint>

namespace zarngeo {

// Which reply shape the caller expects; any other value matches no rules.
enum ReplyForm : std::int16_t {
  kReplyFormFlat = 0,
  kReplyFormNested = 1,
};

// Which reply member supplied the coordinates (GeoQueryResult::coordKind).
enum CoordKind : std::int16_t {
  kCoordFromLatLon = 0,
  kCoordFromLocation = 2,
};

// The five result fields in the caller's order, then the requested form.
struct GeoQueryState {
  std::int16_t code = 0;
  std::int16_t coordKind = kCoordFromLatLon;
  double latitude = 0.0;
  double longitude = 0.0;
  std::int16_t radius = 0;
  std::int16_t replyForm = kReplyFormFlat;
};

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_GEO_QUERY_STATE_H
