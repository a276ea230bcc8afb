#pragma once

#include "engine/effects/SpatialEnvironment.h"
#include "state/json/JsonValue.h"

#include <QString>
#include <array>
#include <string_view>
#include <utility>

namespace tavrin {

// The room presets themselves are the spatial stage's; here are their stored raw
// values ("smallRoom", ...) and their localized titles and descriptions. [main thread]
// for the texts; else any thread.

inline constexpr std::array<SpatialEnvironment, 5> allSpatialEnvironments = {
    SpatialEnvironment::smallRoom, SpatialEnvironment::mediumRoom, SpatialEnvironment::largeRoom,
    SpatialEnvironment::hall, SpatialEnvironment::cathedral};

QString spatialEnvironmentTitle(SpatialEnvironment environment);
QString spatialEnvironmentBlurb(SpatialEnvironment environment);

} // namespace tavrin

template <>
struct tavrin::json::JsonEnumValues<tavrin::SpatialEnvironment> {
    static constexpr std::array<std::pair<SpatialEnvironment, std::string_view>, 5> values{{
        {SpatialEnvironment::smallRoom, "smallRoom"},
        {SpatialEnvironment::mediumRoom, "mediumRoom"},
        {SpatialEnvironment::largeRoom, "largeRoom"},
        {SpatialEnvironment::hall, "hall"},
        {SpatialEnvironment::cathedral, "cathedral"},
    }};
};
