#include "reply/nested_reply.h"

#include "reply/number_text.h"

namespace zarngeo {
namespace {

// A gate member: present, a string, and its integer prefix equal to `wanted`.
bool HasIntegerText(const ReplyValue& object, std::string_view name, int wanted) noexcept {
  const ReplyValue* member = FindMember(object, name);
  return member != nullptr && member->IsString() && IntegerPrefixToInt(TextOf(*member)) == wanted;
}

}  // namespace

void SplitLocation(std::string_view location, GeoQueryState& state) noexcept {
  const std::size_t comma = location.find(',');
  if (comma == std::string_view::npos) return;
  state.code = 0;
  state.latitude = DecimalPrefixToDouble(location.substr(comma + 1));
  state.longitude = DecimalPrefixToDouble(location.substr(0, comma));
  state.coordKind = kCoordFromLocation;
}

void ApplyNestedRules(const ReplyValue& root, GeoQueryState& state) noexcept {
  if (!HasIntegerText(root, "status", 1)) return;
  if (!HasIntegerText(root, "infocode", 10000)) return;
  const ReplyValue* result = FindMember(root, "result");
  if (result == nullptr || !result->IsObject()) return;

  // Both members must be present before either is read.
  const ReplyValue* location = FindMember(*result, "location");
  const ReplyValue* radius = FindMember(*result, "radius");
  if (location == nullptr || radius == nullptr) return;

  if (location->IsString()) SplitLocation(TextOf(*location), state);
  if (radius->IsString()) state.radius = ClampToInt16(IntegerPrefixToInt(TextOf(*radius)));
}

}  // namespace zarngeo
