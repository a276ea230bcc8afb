#pragma once

#include "installer/DriverInstaller.h"

#include <QString>
#include <optional>

namespace tavrin::app {

/// What the driver health banner shows.
struct DriverHealthNotice {
    enum class Tint { orange, red };
    enum class InstallReason { repair, update };

    QString icon;
    Tint tint = Tint::orange;
    QString title;
    QString detail;
    QString actionLabel;
    InstallReason installReason = InstallReason::repair;
    bool showsSystemSettings = false;

    bool operator==(const DriverHealthNotice&) const = default;
};

/// Where the approval of the helper is given; there is no single settings pane for it
/// on Linux, so the text names the service manager.
QString loginItemsSettingsPath();

/// The notice for the plug-in's state, or none: nothing before first-run setup is done,
/// nothing while the capture does not go through the plug-in (`captureUsesDriver`), and
/// nothing for an installed, current plug-in. [main thread: texts are localized]
std::optional<DriverHealthNotice> driverHealthNotice(bool hasCompletedOnboarding,
                                                     bool captureUsesDriver,
                                                     const DriverInstaller::Status& status,
                                                     bool installedDriverIsOutdated);

} // namespace tavrin::app
