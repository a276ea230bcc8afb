#pragma once

#include "appstate/ControllerHost.h"
#include "state/AppSection.h"
#include "state/PersistedState.h"

#include <QObject>
#include <QString>
#include <optional>
#include <set>

namespace tavrin {

class AudioEngine;
class Telemetry;
namespace platform::login {
class LoginItem;
}

/// The user's preferences: the sidebar's modules and theme, the meter panel, the engine
/// settings, updates and consent, the login item, the appearance and the Dock. Each
/// section is written through one setter; a real change notifies, pushes into the
/// engine, the login item or the shell, and is saved through the host.
///
/// Threading: [main thread] everything.
class PreferencesController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool showInDock READ showInDock WRITE setShowInDock NOTIFY showInDockChanged)
    Q_PROPERTY(tavrin::AppAppearance appearance READ appearance WRITE setAppearance NOTIFY
                   appearanceChanged)
    Q_PROPERTY(
        tavrin::AnalysisState analysis READ analysis WRITE setAnalysis NOTIFY analysisChanged)
    Q_PROPERTY(tavrin::UICustomizationState ui READ ui WRITE setUI NOTIFY uiChanged)
    Q_PROPERTY(
        tavrin::AppSettingsState settings READ settings WRITE setSettings NOTIFY settingsChanged)

public:
    /// `engine`, `telemetry` and `loginItem` outlive the controller.
    PreferencesController(AudioEngine& engine, Telemetry& telemetry,
                          platform::login::LoginItem& loginItem, ControllerHost& host,
                          QObject* parent = nullptr);
    ~PreferencesController() override;

    void load(const PersistedState& saved);
    void save(PersistedState& snapshot) const;
    /// Hands the saved engine settings to the engine.
    void pushEngineSettings();

    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool value);
    bool showInDock() const { return showInDock_; }
    void setShowInDock(bool value);
    const AppAppearance& appearance() const { return appearance_; }
    void setAppearance(AppAppearance value);
    const AnalysisState& analysis() const { return analysis_; }
    void setAnalysis(AnalysisState value);
    const UICustomizationState& ui() const { return ui_; }
    void setUI(UICustomizationState value);
    const AppSettingsState& settings() const { return settings_; }
    void setSettings(AppSettingsState value);
    /// Stores one field of `settings` when it differs; whether it did.
    template <class Field>
    bool setSettingsField(Field AppSettingsState::* field, Field value) {
        if (settings_.*field == value)
            return false;
        AppSettingsState next = settings_;
        next.*field = std::move(value);
        setSettings(std::move(next));
        return true;
    }

    // Interface. `ui` is stored only when the record differs.
    /// The fixed sections cannot be hidden: nothing changes for them.
    void setModule(AppSection section, bool visible);
    /// Positions in the full module list.
    void moveModules(const std::set<int>& fromOffsets, int toOffset);
    /// Positions in the visible module list (the sidebar's drag).
    void moveSidebarModules(const std::set<int>& fromOffsets, int toOffset);
    /// Shows every module in the default order; the theme stays.
    void resetModuleCustomization();
    /// Colour components are limited to 0…1; a colour with a non-finite component is
    /// dropped. The preset id is kept as given (the design layer resolves it).
    void setTheme(Theme theme);

    // The meter panel.
    void setOverlayVisible(bool visible);
    void setOverlayShowsSpectrum(bool shows);
    /// The meter panel's top-left corner; non-finite coordinates are ignored.
    void saveAnalysisOverlayOrigin(double x, double y);
    void setMeterStyle(MeterStyle style);

    // Updates and consent.
    void setUpdateChannel(UpdateChannel channel);
    void setAutomaticUpdateChecks(bool on);
    /// Also marks the consent as reviewed; a first choice leaves crash reports off.
    void setDiagnosticsSharing(bool on);
    /// Also marks the consent as reviewed (a first choice leaves the metrics off); starts
    /// or stops crash reporting.
    void setCrashReportsEnabled(bool on);
    /// What is actually sent: the stored switches count only once the user has reviewed
    /// the consent (they default to on), so a view shows these, not the raw switches.
    bool sharesDiagnostics() const;
    bool sendsCrashReports() const;
    /// The user said yes to crash reports where they were asked (the unclean-exit
    /// offer): on, with the consent reviewed, and started. The defaults say "on" without
    /// a review, which sends nothing, so a plain switch to on would change nothing.
    void acceptCrashReports();

    // Engine settings. Each stores into `settings` only on a real change, then tells
    // the engine.
    void setCaptureMode(CaptureMode mode);
    /// Whether the plug-in's device answers its shared-memory handshake now.
    static bool audiophileLegServed();
    void setLowLatencyMode(bool on);
    void setTruePeakLimiter(bool on);
    void setExclusiveAccess(bool on);

    // Login item, appearance and Dock policy.
    /// Registers or unregisters the login item; a failure puts the system's answer back.
    void applyLaunchAtLogin(bool enable);
    /// Brings `launchAtLogin` into line with the login item without registering.
    void syncLaunchAtLoginStatus(bool previous);
    /// Hands `appearance` and `showInDock` to the shell.
    void applyAppearanceAndDockPolicy();

Q_SIGNALS:
    void launchAtLoginChanged();
    void showInDockChanged();
    void appearanceChanged();
    void analysisChanged();
    void uiChanged();
    void settingsChanged();
    /// The panel's visibility changed, also while a whole state arrives from outside:
    /// the panel follows the setting whoever wrote it.
    void overlayVisibleChanged();
    void overlayShowsSpectrumChanged();
    /// The user switched automatic update checks (the update framework follows).
    void automaticUpdateChecksSwitched(bool on);

private:
    template <class T>
    void setSection(T PreferencesController::* member, T value,
                    void (PreferencesController::*changed)(),
                    void (PreferencesController::*handler)(const T&));
    /// Pushes (unless a whole state is arriving) and saves after a real change.
    template <class T, class Push>
    void handleSectionChange(const T& previous, const T& current, Push&& push);
    void onLaunchAtLoginChanged(const bool& previous);
    void onShowInDockChanged(const bool& previous);
    void onAppearanceChanged(const AppAppearance& previous);
    void onAnalysisChanged(const AnalysisState& previous);
    void onUiChanged(const UICustomizationState& previous);
    void onSettingsChanged(const AppSettingsState& previous);
    void commitUI(UICustomizationState edited);
    template <class Field>
    void setAnalysisField(Field AnalysisState::* field, Field value);

    AudioEngine& engine_;
    Telemetry& telemetry_;
    platform::login::LoginItem& loginItem_;
    ControllerHost& host_;

    bool launchAtLogin_{};
    bool showInDock_{};
    AppAppearance appearance_{};
    AnalysisState analysis_{};
    UICustomizationState ui_{};
    AppSettingsState settings_{};
};

} // namespace tavrin
