#pragma once

namespace tavrin {

/// Channel utilities: the `stereoTools` section of the saved state and of presets.
/// Its defaults leave the sound unchanged, so it has no on/off switch. A plain value; equal
/// when all fields are equal. Any thread.
struct StereoToolsState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr double minWidth = 0.0;
    static constexpr double maxWidth = 2.0;
    static constexpr double minDelayMs = -10.0;
    static constexpr double maxDelayMs = 10.0;

    int schemaVersion = currentSchemaVersion;
    bool invertLeft = false;
    bool invertRight = false;
    bool swapChannels = false;
    double width = 1.0;
    double delayMs = 0.0;

    bool operator==(const StereoToolsState&) const = default;

    /// The numbers clamped to their limits (NaN takes the default) and the current
    /// schema version: what the saved state keeps of a section it reads.
    StereoToolsState normalized() const;
};

} // namespace tavrin
