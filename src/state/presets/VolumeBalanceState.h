#pragma once

namespace tavrin {

/// The volume and balance of the output device that was active when a preset was
/// captured. A plain value; any thread.
struct VolumeBalanceState {
    static constexpr double minVolume = 0.0;
    static constexpr double maxVolume = 2.0; ///< 1 is unity, above 1 a boost
    static constexpr double minBalance = -1.0;
    static constexpr double maxBalance = 1.0;

    double volume = 1.0;
    double balance = 0.0;

    bool operator==(const VolumeBalanceState&) const = default;

    /// Both numbers within their limits (NaN takes the default).
    VolumeBalanceState clamped() const;
};

} // namespace tavrin
