#pragma once

#include <QString>
#include <optional>

namespace tavrin {

/// The current situation that Super Presets rules are matched against: the output
/// device and the frontmost application. Not persisted. A plain value; any thread.
struct RuleContext {
    std::optional<QString> outputDeviceUID;
    std::optional<QString> outputDeviceName;
    std::optional<QString> activeAppBundleID;
    std::optional<QString> activeAppName;

    bool operator==(const RuleContext&) const = default;
};

} // namespace tavrin
