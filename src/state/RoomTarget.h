#pragma once

#include "state/json/JsonValue.h"

#include <array>
#include <string_view>
#include <utility>

namespace tavrin {

/// The target curve of the room-correction fit, stored by raw value. What each curve
/// is, and its title, belong to the room measurement.
enum class RoomTarget { flat, harman, custom };

inline constexpr std::array<RoomTarget, 3> allRoomTargets = {RoomTarget::flat, RoomTarget::harman,
                                                             RoomTarget::custom};

} // namespace tavrin

template <>
struct tavrin::json::JsonEnumValues<tavrin::RoomTarget> {
    static constexpr std::array<std::pair<RoomTarget, std::string_view>, 3> values{
        {{RoomTarget::flat, "flat"},
         {RoomTarget::harman, "harman"},
         {RoomTarget::custom, "custom"}}};
};
