#pragma once

namespace tavrin {

/// Crosstalk cancellation for a pair of loudspeakers: the `speakerXTC` section of
/// the saved state and of presets. A plain value; equal
/// when all fields are equal. Any thread.
struct SpeakerXTCState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr double minStrength = 0.0;
    static constexpr double maxStrength = 1.0;
    static constexpr double minSpanMeters = 0.2;
    static constexpr double maxSpanMeters = 4.0;
    static constexpr double minDistanceMeters = 0.3;
    static constexpr double maxDistanceMeters = 6.0;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    double strength = 0.6;
    double spanMeters = 1.0;
    double distanceMeters = 1.2;

    bool operator==(const SpeakerXTCState&) const = default;

    /// The numbers clamped to their limits (NaN takes the default) and the current
    /// schema version: what the saved state keeps of a section it reads.
    SpeakerXTCState normalized() const;
};

} // namespace tavrin
