#include "appstate/AnalysisOverlayPresenter.h"
#include "appstate/AppState.h"
#include "features/rules/RuleEngine.h"
#include "state/presets/PresetStore.h"
#include "support/CrashReporter.h"
#include "support/Telemetry.h"
#include "support/UpdaterFrameworkBridge.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
/// Components limited to 0…1; a colour that is not a number at all is no colour.
std::optional<RGBAColor> sanitizedColor(const std::optional<RGBAColor>& color) {
    if (!color)
        return std::nullopt;
    for (const double c : {color->r, color->g, color->b, color->a})
        if (!std::isfinite(c))
            return std::nullopt;
    const auto unit = [](double c) {
        return std::clamp(c, 0.0, 1.0);
    };
    return RGBAColor{unit(color->r), unit(color->g), unit(color->b), unit(color->a)};
}
} // namespace

// --- Change handlers -----------------------------------------------------------------------

void AppState::onAnalysisChanged(const AnalysisState& previous) {
    if (previous == analysis_)
        return;
    // The panel follows the setting even while the state is brought in from outside.
    if (previous.overlayVisible != analysis_.overlayVisible)
        applyAnalysisOverlay();
    if (previous.overlayShowsSpectrum != analysis_.overlayShowsSpectrum && analysisOverlay_)
        analysisOverlay_->refresh();
    if (!isApplyingExternalState_)
        scheduleSave();
}

// --- One field of a section --------------------------------------------------------------

template <class Section, class Field>
void AppState::storeSectionField(Section AppState::*section, void (AppState::*store)(Section),
                                 Field Section::*field, Field value) {
    if ((this->*section).*field == value)
        return;
    Section edited = this->*section;
    edited.*field = std::move(value);
    (this->*store)(std::move(edited));
}

// --- Interface -----------------------------------------------------------------------------

void AppState::commitUI(UICustomizationState edited) {
    if (edited == ui_)
        return;
    setUI(std::move(edited));
}

void AppState::setModule(AppSection section, bool visible) {
    commitUI(ui_.settingModule(section, !visible));
}

void AppState::moveModules(const std::set<int>& fromOffsets, int toOffset) {
    commitUI(ui_.movingModules(fromOffsets, toOffset));
}

void AppState::moveSidebarModules(const std::set<int>& fromOffsets, int toOffset) {
    commitUI(ui_.movingVisibleModules(fromOffsets, toOffset));
}

void AppState::resetModuleCustomization() {
    UICustomizationState edited = ui_;
    edited.hiddenModuleIDs.clear();
    edited.moduleOrder = defaultModuleOrderIDs();
    commitUI(std::move(edited));
}

void AppState::setTheme(Theme theme) {
    // A NaN component would never compare equal and would be saved on every choice.
    theme.accent = sanitizedColor(theme.accent);
    theme.curve = sanitizedColor(theme.curve);
    if (theme == ui_.theme)
        return;
    UICustomizationState edited = ui_;
    edited.theme = std::move(theme);
    setUI(std::move(edited));
}

// --- Analysis ------------------------------------------------------------------------------

void AppState::setOverlayVisible(bool visible) {
    storeSectionField(&AppState::analysis_, &AppState::setAnalysis, &AnalysisState::overlayVisible,
                      visible);
}

void AppState::setOverlayShowsSpectrum(bool shows) {
    storeSectionField(&AppState::analysis_, &AppState::setAnalysis,
                      &AnalysisState::overlayShowsSpectrum, shows);
}

void AppState::setMeterStyle(MeterStyle style) {
    storeSectionField(&AppState::analysis_, &AppState::setAnalysis, &AnalysisState::meterStyle,
                      style);
}

void AppState::saveAnalysisOverlayOrigin(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    if (analysis_.overlayOriginX == x && analysis_.overlayOriginY == y)
        return;
    AnalysisState edited = analysis_;
    edited.overlayOriginX = x;
    edited.overlayOriginY = y;
    setAnalysis(std::move(edited));
}

void AppState::applyAnalysisOverlay() {
    if (analysis_.overlayVisible) {
        if (!analysisOverlay_ && analysisOverlayFactory_)
            analysisOverlay_ = analysisOverlayFactory_();
        if (analysisOverlay_)
            analysisOverlay_->show(*this);
    } else if (analysisOverlay_) {
        analysisOverlay_->orderOut();
        analysisOverlay_->unregisterStreams();
    }
}

void AppState::restoreAnalysisOverlay() {
    if (hasCompletedOnboarding_ && analysis_.overlayVisible)
        applyAnalysisOverlay();
}

void AppState::setAnalysisOverlayFactory(AnalysisOverlayFactory factory) {
    analysisOverlayFactory_ = std::move(factory);
}

// --- Settings ------------------------------------------------------------------------------

void AppState::setUpdateChannel(UpdateChannel channel) {
    storeSectionField(&AppState::settings_, &AppState::setSettings,
                      &AppSettingsState::updateChannel, channel);
}

void AppState::setAutomaticUpdateChecks(bool on) {
    if (settings_.automaticUpdateChecks == on)
        return;
    storeSectionField(&AppState::settings_, &AppState::setSettings,
                      &AppSettingsState::automaticUpdateChecks, on);
    // An update framework, where one is installed, checks on its own schedule.
    if (updaterBridge_)
        updaterBridge_->framework().setAutomaticallyChecksForUpdates(on);
}

void AppState::setDiagnosticsSharing(bool on) {
    if (settings_.diagnosticsEnabled == on)
        return;
    AppSettingsState edited = settings_;
    edited.diagnosticsEnabled = on;
    edited.hasReviewedDiagnosticsConsent = true;
    setSettings(std::move(edited));
    // Withdrawn consent also takes back what was counted under it.
    if (!on)
        telemetry_->withdrawDiagnosticsConsent();
}

void AppState::setCrashReportsEnabled(bool on) {
    if (settings_.crashReportsEnabled == on)
        return;
    AppSettingsState edited = settings_;
    edited.crashReportsEnabled = on;
    edited.hasReviewedDiagnosticsConsent = true;
    setSettings(std::move(edited));
    if (on)
        startCrashReporting(true);
    else
        stopCrashReporting();
}

// --- Texts ---------------------------------------------------------------------------------

bool AppState::containsControlCharacters(const QString& text) {
    // Every UTF-16 unit of a scalar above U+FFFF is a surrogate, never below U+0020.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 32; });
}

} // namespace tavrin
