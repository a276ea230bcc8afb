#pragma once

namespace tavrin {

/// Loudness compensation: the `loudness` section of the saved state and of presets. A plain value;
/// equal when all fields are equal. Any thread.
struct LoudnessState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr double minStrength = 0.0;
    static constexpr double maxStrength = 1.0;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    double strength = 1.0;

    bool operator==(const LoudnessState&) const = default;

    /// The numbers clamped to their limits (NaN takes the default) and the current
    /// schema version: what the saved state keeps of a section it reads.
    LoudnessState normalized() const;
};

} // namespace tavrin
