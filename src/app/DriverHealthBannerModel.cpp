/*
 * Derives a banner from the onboarding flag, the capture leg and the driver installer's status,
 * and recomputes it for every property read instead of storing it. Any change in these sources is
 * passed on as a single signal, on which the view reads all properties again. The buttons act
 * outward: one asks through a signal for an installation, the other tries to start a desktop
 * settings program and falls back to a page of the main window.
 */
#include "app/DriverHealthBannerModel.h"

#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "state/AppSection.h"

namespace tavrin::app {

DriverHealthBannerModel::DriverHealthBannerModel(AppState& state, QObject* parent)
    : QObject(parent)
    , state_(state) {
    // Both hooks are public and get their defaults here, so a caller replaces them by assigning
    // after construction. The leg travels as a plain integer, and an engine without an active leg
    // gives an empty optional.
    captureLeg = [this]() -> std::optional<int> {
        if (const auto leg = state_.engine().activeCaptureLeg())
            return static_cast<int>(*leg);
        return std::nullopt;
    };
    launchProcess = [this](const QString& program, const QStringList& arguments) {
        return state_.shell().launchProcess(program, arguments);
    };
    connect(&state_, &AppState::hasCompletedOnboardingChanged, this,
            &DriverHealthBannerModel::changed);
    connect(&state_.engine(), &AudioEngine::statusChanged, this, &DriverHealthBannerModel::changed);
    connect(&state_.engine(), &AudioEngine::bridgeChanged, this, &DriverHealthBannerModel::changed);
    connect(&state_.engine(), &AudioEngine::capturePostureChanged, this,
            &DriverHealthBannerModel::changed);
}

void DriverHealthBannerModel::setInstaller(DriverInstaller* installer) {
    // The old connections go first; otherwise a replaced installer would keep triggering updates,
    // and setting the same one twice would signal every change twice. Disconnecting a handle that
    // was never connected does nothing.
    disconnect(statusConnection_);
    disconnect(outdatedConnection_);
    installer_ = installer;
    if (installer) {
        statusConnection_ = connect(installer, &DriverInstaller::statusChanged, this,
                                    &DriverHealthBannerModel::changed);
        outdatedConnection_ = connect(installer, &DriverInstaller::installedDriverIsOutdatedChanged,
                                      this, &DriverHealthBannerModel::changed);
    }
    // Sent for a null installer too, so a banner that is showing disappears when the installer is
    // taken away.
    Q_EMIT changed();
}

std::optional<DriverHealthNotice> DriverHealthBannerModel::currentNotice() const {
    // The pointer clears itself when the installer is destroyed, so this test covers that case as
    // well as an installer that was never set.
    if (!installer_)
        return std::nullopt;
    // An unset hook is treated like an engine without an active leg; calling it empty would throw.
    const bool usesDriver =
        DriverInstaller::captureLegUsesDriver(captureLeg ? captureLeg() : std::nullopt, true);
    return driverHealthNotice(state_.hasCompletedOnboarding(), usesDriver, installer_->status(),
                              installer_->installedDriverIsOutdated());
}

QString DriverHealthBannerModel::icon() const {
    const auto notice = currentNotice();
    // Without a notice the text properties are empty strings and the flags false, so a binding
    // read while the banner is hidden still gets a valid value.
    return notice ? notice->icon : QString();
}

bool DriverHealthBannerModel::red() const {
    const auto notice = currentNotice();
    return notice && notice->tint == DriverHealthNotice::Tint::red;
}

QString DriverHealthBannerModel::title() const {
    const auto notice = currentNotice();
    return notice ? notice->title : QString();
}

QString DriverHealthBannerModel::detail() const {
    const auto notice = currentNotice();
    return notice ? notice->detail : QString();
}

QString DriverHealthBannerModel::actionLabel() const {
    const auto notice = currentNotice();
    return notice ? notice->actionLabel : QString();
}

bool DriverHealthBannerModel::showsSystemSettings() const {
    const auto notice = currentNotice();
    return notice && notice->showsSystemSettings;
}

void DriverHealthBannerModel::runAction() {
    // The notice is worked out again at the click, so the reason sent fits the present status; if
    // the problem has gone by then, nothing is requested.
    if (const auto notice = currentNotice())
        Q_EMIT installRequested(notice->installReason);
}

const std::vector<std::pair<QString, QStringList>>&
DriverHealthBannerModel::soundSettingsPrograms() {
    // Built on the first call and kept for the life of the program, which makes returning a
    // reference valid.
    static const std::vector<std::pair<QString, QStringList>> programs = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
        {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_pulseaudio")}},
    };
    return programs;
}

void DriverHealthBannerModel::openSystemSettings() {
    Q_EMIT systemSettingsRequested();
    // The loop stops at the first program that reports a start, so at most one window opens. With
    // no launcher set, each entry is passed over and the fallback page opens.
    for (const auto& [program, arguments] : soundSettingsPrograms())
        if (launchProcess && launchProcess(program, arguments))
            return;
    // No desktop sound settings here: the output page is where the devices are set.
    state_.shell().openMainWindow(AppSection::devices);
}

} // namespace tavrin::app

#include "moc_DriverHealthBannerModel.cpp"
