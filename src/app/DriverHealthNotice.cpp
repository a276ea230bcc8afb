#include "app/DriverHealthNotice.h"

#include <QCoreApplication>

namespace tavrin::app {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("DriverHealthBanner", text);
}
} // namespace

QString loginItemsSettingsPath() {
    return tr("the system's service manager");
}

std::optional<DriverHealthNotice> driverHealthNotice(bool hasCompletedOnboarding,
                                                     bool captureUsesDriver,
                                                     const DriverInstaller::Status& status,
                                                     bool installedDriverIsOutdated) {
    if (!hasCompletedOnboarding || !captureUsesDriver)
        return std::nullopt;
    using Kind = DriverInstaller::Status::Kind;
    using Tint = DriverHealthNotice::Tint;
    using Reason = DriverHealthNotice::InstallReason;
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    const QString reload = QStringLiteral("arrow.triangle.2.circlepath");
    switch (status.kind) {
    case Kind::notInstalled:
        return DriverHealthNotice{warning, Tint::orange, tr("The audio driver is missing"),
                                  tr("Tavrin can't process system audio until its driver is "
                                     "reinstalled. Your sound still plays directly through your device."),
                                  tr("Reinstall…"), Reason::repair, false};
    case Kind::needsApproval:
        return DriverHealthNotice{QStringLiteral("person.badge.shield.checkmark"), Tint::orange,
                                  tr("Tavrin still needs your approval"),
                                  tr("Allow Tavrin in %1, then run repair.").arg(loginItemsSettingsPath()),
                                  tr("Repair…"), Reason::repair, true};
    case Kind::reloadPending:
        return DriverHealthNotice{reload, Tint::orange, tr("The audio driver isn't loaded"),
                                  tr("The driver is installed, but the audio system hasn't loaded it. "
                                     "Repair reloads the audio system. No restart needed."),
                                  tr("Repair…"), Reason::repair, false};
    case Kind::installed:
        if (!installedDriverIsOutdated)
            return std::nullopt;
        return DriverHealthNotice{reload, Tint::orange, tr("Driver update available"),
                                  tr("This version of Tavrin includes a newer audio driver. A quick "
                                     "reinstall updates it."),
                                  tr("Update Driver…"), Reason::update, false};
    case Kind::failed:
        return DriverHealthNotice{warning, Tint::red, tr("Driver problem"),
                                  QString::fromStdString(status.message), tr("Repair…"),
                                  Reason::repair, false};
    }
    return std::nullopt;
}

} // namespace tavrin::app
