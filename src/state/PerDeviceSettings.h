#pragma once

#include <QString>
#include <optional>

namespace tavrin {

/// What the application remembers for one output device (an entry of the saved
/// state's `perDeviceSettings`, keyed by the device's unique identifier). It has no
/// schema version. A plain value; any thread.
struct PerDeviceSettings {
    static constexpr double minVolume = 0.0;
    static constexpr double maxVolume = 2.0;
    static constexpr double minBalance = -1.0;
    static constexpr double maxBalance = 1.0;

    /// 0 silent, 1 unity, above 1 a software boost.
    double volume = 1.0;
    /// -1 left ... +1 right, 0 centred.
    double balance = 0.0;
    /// The preset last applied on this device, as the UUID's text.
    std::optional<QString> lastPresetID;
    /// When the device was last selected: whole seconds since 1970.
    std::optional<double> lastSelectedAt;
    /// The volume at which loudness compensation is neutral (1.0 when absent).
    std::optional<double> loudnessReferenceVolume;

    bool operator==(const PerDeviceSettings&) const = default;

    /// Volume, balance and the reference volume within their limits (NaN takes the default).
    PerDeviceSettings clamped() const;
};

} // namespace tavrin
