// SPDX-License-Identifier: MIT
// The per-call working record shared by the query entry point and the reply
// rules, the constants both sides name, and how the record reaches the
// caller's.
#ifndef ZARNGEO_SRC_GEO_QUERY_STATE_H
#define ZARNGEO_SRC_GEO_QUERY_STATE_H

#include <cstdint>

#include "zarngeo.h"

namespace zarngeo {

// Which reply shape the caller expects; any other value matches no rules.
enum ReplyForm : std::int16_t {
  kReplyFormFlat = 0,
  kReplyFormNested = 1,
};

// The form a caller's `kind` names: its low 16 bits, so that no wider value
// can alias a form by accident of sign.
inline std::int16_t ReplyFormOf(std::int32_t kind) noexcept {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(kind));
}

// Which reply member supplied the coordinates (GeoQueryResult::coordKind).
enum CoordKind : std::int16_t {
  kCoordFromLatLon = 0,
  kCoordFromLocation = 2,
};

// The record the rules fill, and the form whose rules apply.
struct GeoQueryState {
  GeoQueryResult record{};
  std::int16_t replyForm = kReplyFormFlat;
};

// Field by field, so the caller's padding and tail bytes are never written.
inline void CopyOut(const GeoQueryResult& record, GeoQueryResult& result) noexcept {
  result.code = record.code;
  result.coordKind = record.coordKind;
  result.latitude = record.latitude;
  result.longitude = record.longitude;
  result.radius = record.radius;
}

}  // namespace zarngeo

#endif  // ZARNGEO_SRC_GEO_QUERY_STATE_H
