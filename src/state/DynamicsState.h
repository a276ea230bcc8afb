#pragma once

namespace tavrin {

/// The dynamics stage ("Night Mode" in the interface): the `dynamics` section of
/// the saved state and of presets. A plain value; equal
/// when all fields are equal. Any thread.
struct DynamicsState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr double minStrength = 0.0;
    static constexpr double maxStrength = 1.0;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    double strength = 0.5;

    bool operator==(const DynamicsState&) const = default;

    /// The numbers clamped to their limits (NaN takes the default) and the current
    /// schema version: what the saved state keeps of a section it reads.
    DynamicsState normalized() const;
};

} // namespace tavrin
