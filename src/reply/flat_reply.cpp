#include "reply/flat_reply.h"

#include "reply/number_text.h"

namespace zarngeo {

void ApplyFlatRules(const ReplyValue& root, GeoQueryState& state) noexcept {
  // Only an integer "errcode" says anything; it is the service's verdict.
  const ReplyValue* errcode = FindMember(root, "errcode");
  if (errcode == nullptr || !errcode->IsInt()) return;
  // Clamped, not wrapped, so that no non-zero error code reads as success.
  state.code = ClampToInt16(errcode->GetInt());
  if (state.code != 0) return;

  // Both coordinates must be present before either is read.
  const ReplyValue* lat = FindMember(root, "lat");
  const ReplyValue* lon = FindMember(root, "lon");
  if (lat != nullptr && lon != nullptr) {
    if (lat->IsString()) state.latitude = DecimalPrefixToDouble(TextOf(*lat));
    if (lon->IsString()) state.longitude = DecimalPrefixToDouble(TextOf(*lon));
    state.coordKind = kCoordFromLatLon;
  }

  const ReplyValue* radius = FindMember(root, "radius");
  if (radius != nullptr && radius->IsString()) {
    state.radius = ClampToInt16(IntegerPrefixToInt(TextOf(*radius)));
  }
}

}  // namespace zarngeo
