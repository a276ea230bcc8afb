#pragma once

#include "state/SpatialEnvironment.h"

namespace tavrin {

/// The spatial room (a reverb that places the sound in a room): the `spatial`
/// section of the saved state and of presets. A plain value; equal
/// when all fields are equal. Any thread.
struct SpatialState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr double minIntensity = 0.0;
    static constexpr double maxIntensity = 1.0;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    SpatialEnvironment environment = SpatialEnvironment::mediumRoom;
    double intensity = 0.4;

    bool operator==(const SpatialState&) const = default;

    /// The numbers clamped to their limits (NaN takes the default) and the current
    /// schema version: what the saved state keeps of a section it reads.
    SpatialState normalized() const;
};

} // namespace tavrin
