/*
 * Turns the audio driver's install status into the content of a warning banner, or into no banner
 * at all. Two conditions are checked first: setup must be complete and capture must go through the
 * driver. The status kind then picks the icon, tint, texts and install reason. The function keeps
 * no state, so a caller asks again whenever one of the inputs changes.
 */
#include "app/DriverHealthNotice.h"

#include <QCoreApplication>

namespace tavrin::app {

namespace {
// Looks the text up under the "DriverHealthBanner" translation context; Qt returns the source text
// itself when no translation is found, so the banner still reads in English.
QString bannerText(const char* text) {
    return QCoreApplication::translate("DriverHealthBanner", text);
}
} // namespace

QString loginItemsSettingsPath() {
    return bannerText("the system's service manager");
}

std::optional<DriverHealthNotice> driverHealthNotice(bool hasCompletedOnboarding,
                                                     bool captureUsesDriver,
                                                     const DriverInstaller::Status& status,
                                                     bool installedDriverIsOutdated) {
    // This comes before the status is looked at, so even a failed driver gives no notice while
    // capture bypasses it.
    if (!hasCompletedOnboarding || !captureUsesDriver)
        return std::nullopt;
    using Kind = DriverInstaller::Status::Kind;
    using Tint = DriverHealthNotice::Tint;
    using Reason = DriverHealthNotice::InstallReason;
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    const QString reload = QStringLiteral("arrow.triangle.2.circlepath");
    switch (status.kind) {
    case Kind::notInstalled:
        return DriverHealthNotice{
            warning,
            Tint::orange,
            bannerText("The audio driver is missing"),
            bannerText("Tavrin can't process system audio until its driver is "
                       "reinstalled. Your sound still plays directly through your device."),
            bannerText("Reinstall…"),
            Reason::repair,
            false};
    // The only notice that sets showsSystemSettings. The place name is filled in after
    // translation, so a translation may move %1: "Allow Tavrin in the system's service manager,
    // then run repair."
    case Kind::needsApproval:
        return DriverHealthNotice{
            QStringLiteral("person.badge.shield.checkmark"),
            Tint::orange,
            bannerText("Tavrin still needs your approval"),
            bannerText("Allow Tavrin in %1, then run repair.").arg(loginItemsSettingsPath()),
            bannerText("Repair…"),
            Reason::repair,
            true};
    case Kind::reloadPending:
        return DriverHealthNotice{
            reload,
            Tint::orange,
            bannerText("The audio driver isn't loaded"),
            bannerText("The driver is installed, but the audio system hasn't loaded it. "
                       "Repair reloads the audio system. No restart needed."),
            bannerText("Repair…"),
            Reason::repair,
            false};
    case Kind::installed:
        // The outdated flag counts only here; for a missing or failed driver it is ignored, and
        // this is the only case with Reason::update.
        if (!installedDriverIsOutdated)
            return std::nullopt;
        return DriverHealthNotice{
            reload,
            Tint::orange,
            bannerText("Driver update available"),
            bannerText("This version of Tavrin includes a newer audio driver. A quick "
                       "reinstall updates it."),
            bannerText("Update Driver…"),
            Reason::update,
            false};
    // The only red notice. Its detail is the installer's own message, which does not pass through
    // bannerText and so appears untranslated.
    case Kind::failed:
        return DriverHealthNotice{warning,
                                  Tint::red,
                                  bannerText("Driver problem"),
                                  QString::fromStdString(status.message),
                                  bannerText("Repair…"),
                                  Reason::repair,
                                  false};
    }
    return std::nullopt;
}

} // namespace tavrin::app
