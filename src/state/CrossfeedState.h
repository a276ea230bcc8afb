#pragma once

namespace tavrin {

/// Headphone crossfeed settings: the `crossfeed` section of the saved state and of
/// presets. A plain value; equal when all fields are equal. Any thread.
struct CrossfeedState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr double minCutoffHz = 300.0;
    static constexpr double maxCutoffHz = 2000.0;
    static constexpr double minFeedDB = 1.0;
    static constexpr double maxFeedDB = 15.0;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    double cutoffHz = 700.0;
    double feedDB = 4.5;

    bool operator==(const CrossfeedState&) const = default;

    /// The numbers clamped to their limits (NaN takes the default) and the current
    /// schema version: what the saved state keeps of a section it reads.
    CrossfeedState normalized() const;
};

} // namespace tavrin
