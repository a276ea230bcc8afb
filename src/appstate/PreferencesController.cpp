/*
 * Keeps the user's preference sections in memory and carries each change to whoever depends on it.
 * A section setter stores its value through setSection, which raises the section's signal and
 * hands the old value to a change handler; the handler pushes to the shell or login item where
 * needed and schedules a save, except while the host applies external state. The narrower commands
 * edit a copy of a section and go through these setters, and the engine and consent commands then
 * inform the engine, telemetry or crash reporter themselves. load bypasses this path, so
 * pushEngineSettings and applyAppearanceAndDockPolicy carry loaded values outward.
 */
#include "appstate/PreferencesController.h"

#include "appstate/ObservedSetter.h"
#include "appstate/ShellHost.h"
#include "audioengine/AudioEngine.h"
#include "capture/DriverSharedMemoryLink.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/login/LoginItem.h"
#include "support/CrashReporter.h"
#include "support/Telemetry.h"
#include "support/TelemetrySink.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
/// Components limited to 0…1; a colour that is not a number at all is no colour.
std::optional<RGBAColor> sanitizedColor(const std::optional<RGBAColor>& color) {
    if (!color)
        return std::nullopt;
    // This has to come before the clamp: std::clamp hands a NaN back unchanged and would turn
    // infinity into 1. One bad component drops the whole colour.
    for (const double c : {color->r, color->g, color->b, color->a})
        if (!std::isfinite(c))
            return std::nullopt;
    const auto unit = [](double c) {
        return std::clamp(c, 0.0, 1.0);
    };
    // For example r 1.4, g -0.2, b 0.5, a 1 becomes 1, 0, 0.5, 1.
    return RGBAColor{unit(color->r), unit(color->g), unit(color->b), unit(color->a)};
}
} // namespace

PreferencesController::PreferencesController(AudioEngine& engine, Telemetry& telemetry,
                                             platform::login::LoginItem& loginItem,
                                             ControllerHost& host, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , telemetry_(telemetry)
    , loginItem_(loginItem)
    , host_(host) {}

PreferencesController::~PreferencesController() = default;

// Assigning the members directly raises no signal and schedules no save, so restoring a state does
// not write it straight back.
void PreferencesController::load(const PersistedState& saved) {
    launchAtLogin_ = saved.launchAtLogin;
    showInDock_ = saved.showInDock;
    appearance_ = saved.appearance;
    analysis_ = saved.analysis;
    ui_ = saved.ui;
    settings_ = saved.settings;
}

// Fills just the sections held here and leaves the snapshot's other fields as the caller had them.
// A section added to this class needs a line here and one in load, or it will not survive a save
// and a load.
void PreferencesController::save(PersistedState& snapshot) const {
    snapshot.launchAtLogin = launchAtLogin_;
    snapshot.showInDock = showInDock_;
    snapshot.appearance = appearance_;
    snapshot.analysis = analysis_;
    snapshot.ui = ui_;
    snapshot.settings = settings_;
}

void PreferencesController::pushEngineSettings() {
    // The comparison is with the engine's own mode, since load has already overwritten the stored
    // setting. An engine that has the right mode is not rerouted, and a stopped one just takes the
    // value.
    if (settings_.lowLatencyMode != engine_.lowLatencyMode()) {
        engine_.setLowLatencyMode(settings_.lowLatencyMode);
        if (engine_.isRunning())
            engine_.reroute(AudioEngine::RerouteReason::latencyModeChanged);
    }
    engine_.outputVolume()->setTruePeakMode(settings_.truePeakLimiter);
    engine_.setExclusiveAccess(settings_.exclusiveAccess);
    // Passes on the request alone: the check for a different capture leg, and the restart it may
    // cause, live in setCaptureMode.
    engine_.setAudiophileModeRequested(settings_.captureMode == CaptureMode::audiophile);
}

// --- Section setters and their change handlers -------------------------------------------

template <class T>
void PreferencesController::setSection(T PreferencesController::* member, T value,
                                       void (PreferencesController::*changed)(),
                                       void (PreferencesController::*handler)(const T&)) {
    // The handler receives the old value and reads the new one from the member, so the store has
    // to come before it. Signal and handler arrive as member pointers, which lets sections of
    // different types share this path.
    assignObserved<SetterKind::section>(
        this->*member, std::move(value),
        [&] {
            Q_EMIT(this->*changed)
            ();
        },
        [&](const T& previous) { (this->*handler)(previous); });
}

template <class T, class Push>
void PreferencesController::handleSectionChange(const T& previous, const T& current, Push&& push) {
    // While the host applies state from outside, both the push and the save are skipped, so
    // whoever brings that state in also has to hand it to the shell and the login item.
    if (previous == current || host_.isApplyingExternalState())
        return;
    // current refers to the live member, and the push may alter it: a failed login registration
    // puts launchAtLogin_ back before the save is scheduled.
    push();
    host_.scheduleSave();
}

void PreferencesController::setLaunchAtLogin(bool value) {
    setSection(&PreferencesController::launchAtLogin_, value,
               &PreferencesController::launchAtLoginChanged,
               &PreferencesController::onLaunchAtLoginChanged);
}

void PreferencesController::setShowInDock(bool value) {
    setSection(&PreferencesController::showInDock_, value,
               &PreferencesController::showInDockChanged,
               &PreferencesController::onShowInDockChanged);
}

void PreferencesController::setAppearance(AppAppearance value) {
    setSection(&PreferencesController::appearance_, value,
               &PreferencesController::appearanceChanged,
               &PreferencesController::onAppearanceChanged);
}

void PreferencesController::setAnalysis(AnalysisState value) {
    setSection(&PreferencesController::analysis_, std::move(value),
               &PreferencesController::analysisChanged, &PreferencesController::onAnalysisChanged);
}

void PreferencesController::setUI(UICustomizationState value) {
    setSection(&PreferencesController::ui_, std::move(value), &PreferencesController::uiChanged,
               &PreferencesController::onUiChanged);
}

void PreferencesController::setSettings(AppSettingsState value) {
    setSection(&PreferencesController::settings_, std::move(value),
               &PreferencesController::settingsChanged, &PreferencesController::onSettingsChanged);
}

void PreferencesController::onLaunchAtLoginChanged(const bool& previous) {
    handleSectionChange(previous, launchAtLogin_, [this] { applyLaunchAtLogin(launchAtLogin_); });
}

void PreferencesController::onShowInDockChanged(const bool& previous) {
    handleSectionChange(previous, showInDock_,
                        [this] { host_.shell().applyDockPolicy(showInDock_); });
}

void PreferencesController::onAppearanceChanged(const AppAppearance& previous) {
    handleSectionChange(previous, appearance_,
                        [this] { host_.shell().applyAppearance(appearance_); });
}

void PreferencesController::onAnalysisChanged(const AnalysisState& previous) {
    // Not routed through handleSectionChange, because the two overlay signals must go out even
    // while external state is applied; just the save is held back then.
    if (previous == analysis_)
        return;
    // Comparing field by field keeps a moved panel, for instance, from announcing a visibility
    // change.
    if (previous.overlayVisible != analysis_.overlayVisible)
        Q_EMIT overlayVisibleChanged();
    if (previous.overlayShowsSpectrum != analysis_.overlayShowsSpectrum)
        Q_EMIT overlayShowsSpectrumChanged();
    if (!host_.isApplyingExternalState())
        host_.scheduleSave();
}

void PreferencesController::onUiChanged(const UICustomizationState& previous) {
    handleSectionChange(previous, ui_, [] {});
}

void PreferencesController::onSettingsChanged(const AppSettingsState& previous) {
    // The push is empty because setters such as setTruePeakLimiter tell the engine themselves
    // after storing. A record written through setSettings alone is saved, but needs
    // pushEngineSettings to reach the engine.
    handleSectionChange(previous, settings_, [] {});
}

// --- Interface -----------------------------------------------------------------------------

void PreferencesController::commitUI(UICustomizationState edited) {
    // Edits that leave the record equal to the present one stop here, without a signal or a save.
    if (edited == ui_)
        return;
    setUI(std::move(edited));
}

void PreferencesController::setModule(AppSection section, bool visible) {
    // The record's method takes the opposite sense: showing a module passes false.
    commitUI(ui_.settingModule(section, !visible));
}

void PreferencesController::moveModules(const std::set<int>& fromOffsets, int toOffset) {
    commitUI(ui_.movingModules(fromOffsets, toOffset));
}

void PreferencesController::moveSidebarModules(const std::set<int>& fromOffsets, int toOffset) {
    commitUI(ui_.movingVisibleModules(fromOffsets, toOffset));
}

void PreferencesController::resetModuleCustomization() {
    UICustomizationState edited = ui_;
    edited.hiddenModuleIDs.clear();
    edited.moduleOrder = defaultModuleOrderIDs();
    commitUI(std::move(edited));
}

void PreferencesController::setTheme(Theme theme) {
    // A NaN component would never compare equal and would be saved on every choice.
    theme.accent = sanitizedColor(theme.accent);
    theme.curve = sanitizedColor(theme.curve);
    // Compared after the cleanup, so an accent red of 1.2 counts as unchanged when 1.0 is already
    // stored.
    if (theme == ui_.theme)
        return;
    UICustomizationState edited = ui_;
    edited.theme = std::move(theme);
    setUI(std::move(edited));
}

// --- The meter panel -----------------------------------------------------------------------

template <class Field>
void PreferencesController::setAnalysisField(Field AnalysisState::* field, Field value) {
    if (analysis_.*field == value)
        return;
    // Storing an edited copy lets onAnalysisChanged compare both records; writing the field in
    // place would skip the signals and the save.
    AnalysisState edited = analysis_;
    edited.*field = std::move(value);
    setAnalysis(std::move(edited));
}

void PreferencesController::setOverlayVisible(bool visible) {
    setAnalysisField(&AnalysisState::overlayVisible, visible);
}

void PreferencesController::setOverlayShowsSpectrum(bool shows) {
    setAnalysisField(&AnalysisState::overlayShowsSpectrum, shows);
}

void PreferencesController::setMeterStyle(MeterStyle style) {
    setAnalysisField(&AnalysisState::meterStyle, style);
}

void PreferencesController::saveAnalysisOverlayOrigin(double x, double y) {
    // A NaN would also get past the comparison below, since it equals nothing, and each call would
    // then store and save again.
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    if (analysis_.overlayOriginX == x && analysis_.overlayOriginY == y)
        return;
    // Both coordinates go into one edit, so a move causes one change instead of two, with no
    // half-moved position in between.
    AnalysisState edited = analysis_;
    edited.overlayOriginX = x;
    edited.overlayOriginY = y;
    setAnalysis(std::move(edited));
}

// --- Updates and consent -------------------------------------------------------------------

void PreferencesController::setUpdateChannel(UpdateChannel channel) {
    setSettingsField(&AppSettingsState::updateChannel, channel);
}

void PreferencesController::setAutomaticUpdateChecks(bool on) {
    // A repeated choice stops here. A record that is loaded or written whole does not raise the
    // signal below either: it stands for this switch being turned.
    if (!setSettingsField(&AppSettingsState::automaticUpdateChecks, on))
        return;
    Q_EMIT automaticUpdateChecksSwitched(on);
}

bool PreferencesController::sharesDiagnostics() const {
    return diagnosticsSharingAllowed(settings_);
}

bool PreferencesController::sendsCrashReports() const {
    return crashReportingAllowed(settings_);
}

void PreferencesController::setDiagnosticsSharing(bool on) {
    // Before the review a stored "on" sends nothing: choosing "on" is still a change.
    if (settings_.hasReviewedDiagnosticsConsent && settings_.diagnosticsEnabled == on)
        return;
    // With nothing reviewed and both switches stored as on, choosing on here gives diagnostics on,
    // crash reports off and the review done. After a review the crash report choice is left alone.
    AppSettingsState edited = settings_;
    edited.diagnosticsEnabled = on;
    // The first choice is the review of both: the one not chosen stays off.
    if (!edited.hasReviewedDiagnosticsConsent)
        edited.crashReportsEnabled = false;
    // Has to follow the test above, which needs the flag's old value.
    edited.hasReviewedDiagnosticsConsent = true;
    setSettings(std::move(edited));
    // Withdrawn consent also takes back what was counted under it.
    if (!on)
        telemetry_.withdrawDiagnosticsConsent();
}

void PreferencesController::setCrashReportsEnabled(bool on) {
    if (settings_.hasReviewedDiagnosticsConsent && settings_.crashReportsEnabled == on)
        return;
    AppSettingsState edited = settings_;
    edited.crashReportsEnabled = on;
    // The mirror of setDiagnosticsSharing: a first answer about crash reports must not let metrics
    // through that were merely stored as on.
    if (!edited.hasReviewedDiagnosticsConsent)
        edited.diagnosticsEnabled = false;
    edited.hasReviewedDiagnosticsConsent = true;
    setSettings(std::move(edited));
    // Runs after the store, so the settings already agree with what the reporter is told. The
    // early return above keeps a repeated choice from starting or stopping it again.
    if (on)
        startCrashReporting(true);
    else
        stopCrashReporting();
}

void PreferencesController::acceptCrashReports() {
    if (crashReportingAllowed(settings_))
        return;
    AppSettingsState edited = settings_;
    edited.crashReportsEnabled = true;
    // After an earlier review with metrics on and crash reports off, the metrics stay on; without
    // a review they go off, as nobody has agreed to them.
    if (!edited.hasReviewedDiagnosticsConsent)
        edited.diagnosticsEnabled = false;
    edited.hasReviewedDiagnosticsConsent = true;
    setSettings(std::move(edited));
    startCrashReporting(true);
}

// --- Engine settings -----------------------------------------------------------------------

void PreferencesController::setCaptureMode(CaptureMode mode) {
    if (!setSettingsField(&AppSettingsState::captureMode, mode))
        return;
    // The engine has to know the request before a restart below chooses the leg again.
    engine_.setAudiophileModeRequested(mode == CaptureMode::audiophile);
    // A restart is a moment of silence: only when the mode now wants another leg than
    // the one running. Audiophile mode without a plug-in that serves it (on PipeWire,
    // always) keeps the automatic leg.
    if (!engine_.isRunning())
        return;
    // Audiophile mode with a served plug-in, while on another leg, gives false and true: restart.
    // Audiophile mode without one gives false and false, so playback goes on. Leaving the mode
    // while on shared memory gives true and false: restart.
    const bool onSharedMemory = engine_.capturePosture() == CapturePosture::driverSharedMemory;
    const bool wantsSharedMemory = mode == CaptureMode::audiophile && audiophileLegServed();
    if (onSharedMemory != wantsSharedMemory)
        engine_.restartToRechooseCaptureLeg();
}

bool PreferencesController::audiophileLegServed() {
    const auto device = AudioEngine::findProductDeviceID();
    // The link is queried only for a device that was found; no device means not served.
    return device && DriverSharedMemoryLink::state(*device).has_value();
}

void PreferencesController::setLowLatencyMode(bool on) {
    if (!setSettingsField(&AppSettingsState::lowLatencyMode, on))
        return;
    // The engine may already be in this mode although the stored setting differed; then there is
    // nothing to reroute for.
    if (engine_.lowLatencyMode() == on)
        return;
    engine_.setLowLatencyMode(on);
    if (engine_.isRunning())
        engine_.reroute(AudioEngine::RerouteReason::latencyModeChanged);
}

void PreferencesController::setTruePeakLimiter(bool on) {
    if (!setSettingsField(&AppSettingsState::truePeakLimiter, on))
        return;
    engine_.outputVolume()->setTruePeakMode(on);
}

void PreferencesController::setExclusiveAccess(bool on) {
    // A server that gives no application a device of its own (PipeWire) refuses it every
    // time: the switch stays off rather than promising what never happens.
    if (on && !engine_.exclusiveAccessOffered())
        return;
    // Switching off gets past the check above on any server, so a stored on can still be cleared.
    if (!setSettingsField(&AppSettingsState::exclusiveAccess, on))
        return;
    engine_.setExclusiveAccess(on);
}

// --- Login item, appearance and Dock policy ------------------------------------------------

void PreferencesController::applyAppearanceAndDockPolicy() {
    // Neither call waits for a change, so this can bring the shell up to date after load.
    host_.shell().applyAppearance(appearance_);
    host_.shell().applyDockPolicy(showInDock_);
}

void PreferencesController::applyLaunchAtLogin(bool enable) {
    using Status = platform::login::LoginItem::Status;
    // The system's own answer decides, not the stored flag: enabling an item that is already
    // registered makes no call and counts as success.
    const bool registered = loginItem_.status() == Status::enabled;
    std::optional<QString> error;
    if (enable && !registered)
        error = loginItem_.registerItem();
    else if (!enable && registered)
        error = loginItem_.unregisterItem();
    if (error) {
        ControllerHost::log().error("Launch-at-login change failed: {}", error->toStdString());
        // If registering fails, launchAtLogin_ is true while the status is not enabled. The sync
        // then sets it to false and, as that differs from the true passed in, schedules a save.
        syncLaunchAtLoginStatus(enable);
        return;
    }
    ControllerHost::log().info("Launch-at-login set to {}", enable);
}

void PreferencesController::syncLaunchAtLoginStatus(bool previous) {
    const bool registered = loginItem_.status() == platform::login::LoginItem::Status::enabled;
    if (registered == launchAtLogin_)
        return;
    // The login item already says so: store the answer without registering again.
    launchAtLogin_ = registered;
    // Raised by hand because the direct store bypasses setSection. Going through the setter would
    // call applyLaunchAtLogin again from within its own failure handling.
    Q_EMIT launchAtLoginChanged();
    if (registered != previous)
        host_.scheduleSave();
}

} // namespace tavrin

#include "moc_PreferencesController.cpp"
