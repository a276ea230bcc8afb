#pragma once

#include "menubar/MenuBarControl.h"
#include "menubar/MenuBarRows.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrin::menubar {

/// The tray panel: the header's status pill, the three switches, the engine's failure,
/// the audio source, app mixer, recording, output and presets sections, the action rows
/// and the footer. Every decision is made here over a snapshot of the state; the only
/// state of its own is the three list flags (collapsed at start, never saved). Each
/// gesture is one command of the control. [main thread]
class MenuBarViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the tray panel")

    // Header and switches.
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY changed)
    Q_PROPERTY(QString pillText READ pillText NOTIFY changed)
    Q_PROPERTY(QString pillTone READ pillTone NOTIFY changed)
    Q_PROPERTY(QString masterSubtitle READ masterSubtitle NOTIFY changed)
    Q_PROPERTY(bool isComparing READ isComparing NOTIFY changed)
    Q_PROPERTY(QString compareSubtitle READ compareSubtitle NOTIFY changed)
    Q_PROPERTY(bool eqOn READ eqOn NOTIFY changed)
    Q_PROPERTY(QString eqSubtitle READ eqSubtitle NOTIFY changed)
    Q_PROPERTY(QString masterHint READ masterHint NOTIFY changed)
    Q_PROPERTY(QString compareHint READ compareHint NOTIFY changed)
    Q_PROPERTY(QString eqHint READ eqHint NOTIFY changed)
    Q_PROPERTY(QString outputHint READ outputHint NOTIFY changed)
    Q_PROPERTY(QString presetsHint READ presetsHint NOTIFY changed)
    Q_PROPERTY(QString engineFailure READ engineFailure NOTIFY changed)

    // Recording.
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(QString recordingFileName READ recordingFileName NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedTextNow NOTIFY liveChanged)
    Q_PROPERTY(QString elapsedAccessible READ elapsedAccessible NOTIFY liveChanged)
    Q_PROPERTY(double levelFraction READ levelFractionNow NOTIFY liveChanged)
    Q_PROPERTY(QString levelAccessible READ levelAccessible NOTIFY liveChanged)
    Q_PROPERTY(QString clippedText READ clippedText NOTIFY liveChanged)

    // Audio source.
    Q_PROPERTY(bool hasAudioSource READ hasAudioSource NOTIFY changed)
    Q_PROPERTY(bool sourceIsFile READ sourceIsFile NOTIFY changed)
    Q_PROPERTY(QString sourceTitle READ sourceTitle NOTIFY changed)
    Q_PROPERTY(QString sourceStatus READ sourceStatus NOTIFY changed)
    Q_PROPERTY(bool canTogglePlayback READ canTogglePlayback NOTIFY changed)
    Q_PROPERTY(bool filePlaying READ filePlaying NOTIFY changed)

    // App mixer.
    Q_PROPERTY(bool hasAppMixer READ hasAppMixer NOTIFY changed)
    Q_PROPERTY(QString mixerStatusTitle READ mixerStatusTitle NOTIFY changed)
    Q_PROPERTY(QString mixerStatusDetail READ mixerStatusDetail NOTIFY changed)
    Q_PROPERTY(QString mixerStatusSymbol READ mixerStatusSymbol NOTIFY changed)
    Q_PROPERTY(bool mixerStatusIsProblem READ mixerStatusIsProblem NOTIFY changed)
    Q_PROPERTY(bool mixerCaptureRefused READ mixerCaptureRefused NOTIFY changed)
    Q_PROPERTY(bool appsEmpty READ appsEmpty NOTIFY changed)
    Q_PROPERTY(tavrin::menubar::MenuBarRows* apps READ apps CONSTANT)
    Q_PROPERTY(QString appsShowAllTitle READ appsShowAllTitle NOTIFY changed)
    Q_PROPERTY(bool appsShowAll READ appsShowAll NOTIFY changed)
    Q_PROPERTY(bool appsExpanded READ appsExpanded NOTIFY changed)

    // Output.
    Q_PROPERTY(bool hasActiveOutput READ hasActiveOutput NOTIFY changed)
    Q_PROPERTY(double volume READ volume NOTIFY changed)
    Q_PROPERTY(double balance READ balance NOTIFY changed)
    Q_PROPERTY(bool outputMuted READ outputMuted NOTIFY changed)
    Q_PROPERTY(QString volumePercentText READ volumePercentText NOTIFY changed)
    Q_PROPERTY(QString volumeAccessible READ volumeAccessible NOTIFY changed)
    Q_PROPERTY(bool volumeBoosted READ volumeBoosted NOTIFY changed)
    Q_PROPERTY(QString balanceAccessible READ balanceAccessible NOTIFY changed)
    Q_PROPERTY(bool bitPerfect READ bitPerfect NOTIFY changed)
    Q_PROPERTY(bool rateIsMenu READ rateIsMenu NOTIFY changed)
    Q_PROPERTY(QVariantList rateItems READ rateItems NOTIFY changed)
    Q_PROPERTY(QString rateHelp READ rateHelp NOTIFY changed)
    Q_PROPERTY(QString rateAccessible READ rateAccessible NOTIFY changed)
    Q_PROPERTY(bool devicesEmpty READ devicesEmpty NOTIFY changed)
    Q_PROPERTY(tavrin::menubar::MenuBarRows* devices READ devices CONSTANT)
    Q_PROPERTY(QString devicesShowAllTitle READ devicesShowAllTitle NOTIFY changed)
    Q_PROPERTY(bool devicesShowAll READ devicesShowAll NOTIFY changed)
    Q_PROPERTY(bool devicesExpanded READ devicesExpanded NOTIFY changed)

    // Presets.
    Q_PROPERTY(bool hasPresets READ hasPresets NOTIFY changed)
    Q_PROPERTY(tavrin::menubar::MenuBarRows* presets READ presets CONSTANT)
    Q_PROPERTY(QString presetsShowAllTitle READ presetsShowAllTitle NOTIFY changed)
    Q_PROPERTY(bool presetsShowAll READ presetsShowAll NOTIFY changed)
    Q_PROPERTY(bool presetsExpanded READ presetsExpanded NOTIFY changed)
    Q_PROPERTY(QString autoSwitchNotice READ autoSwitchNotice NOTIFY changed)
    Q_PROPERTY(QString autoSwitchAccessible READ autoSwitchAccessible NOTIFY changed)

    // Actions.
    Q_PROPERTY(bool showsStartRecording READ showsStartRecording NOTIFY changed)
    Q_PROPERTY(bool canStartRecording READ canStartRecording NOTIFY changed)
    Q_PROPERTY(QString startRecordingHelp READ startRecordingHelp NOTIFY changed)
    Q_PROPERTY(bool overlayVisible READ overlayVisible NOTIFY changed)
    Q_PROPERTY(QString overlayTitle READ overlayTitle NOTIFY changed)
    Q_PROPERTY(QString driverRow READ driverRow NOTIFY changed)

public:
    explicit MenuBarViewModel(MenuBarControl& control, QObject* parent = nullptr);
    ~MenuBarViewModel() override;

    /// "%d:%02d" of the whole seconds; minutes count on past an hour.
    static QString elapsedText(double seconds);
    /// 20·log10 of the peak (floored at 1e-6).
    static double levelDB(double peakLinear);
    /// (dB + 60) / 60 clamped to 0…1.
    static double levelFraction(double peakLinear);

    bool isEnabled() const { return s_.isEnabled; }
    /// Switched on and the engine carries audio (the brand mark's full colour).
    bool isProcessing() const { return s_.power == PowerState::processing; }
    QString pillText() const;
    QString pillTone() const;
    QString masterSubtitle() const;
    bool isComparing() const { return s_.isComparing; }
    QString compareSubtitle() const;
    bool eqOn() const { return !s_.eqBypassed; }
    QString eqSubtitle() const;
    QString masterHint() const { return hint(QStringLiteral("toggleEngine")); }
    QString compareHint() const { return hint(QStringLiteral("compare")); }
    QString eqHint() const { return hint(QStringLiteral("toggleEQ")); }
    QString outputHint() const { return hint(QStringLiteral("nextDevice")); }
    QString presetsHint() const { return hint(QStringLiteral("nextPreset")); }
    QString engineFailure() const;

    bool isRecording() const { return s_.isRecording; }
    QString recordingFileName() const;
    QString elapsedTextNow() const { return elapsedText(live_.elapsedSeconds); }
    QString elapsedAccessible() const;
    double levelFractionNow() const { return levelFraction(live_.peakLinear); }
    QString levelAccessible() const;
    QString clippedText() const;

    bool hasAudioSource() const { return s_.audioSources.kind != AudioSourceKind::system; }
    bool sourceIsFile() const { return s_.audioSources.kind == AudioSourceKind::file; }
    QString sourceTitle() const;
    QString sourceStatus() const { return s_.sourceStatus.value_or(QString()); }
    bool canTogglePlayback() const { return s_.hasFilePlayer; }
    bool filePlaying() const { return s_.hasFilePlayer && s_.filePlaying; }

    bool hasAppMixer() const { return s_.appMixer.isEnabled; }
    QString mixerStatusTitle() const;
    QString mixerStatusDetail() const;
    QString mixerStatusSymbol() const;
    bool mixerStatusIsProblem() const;
    /// Capture was refused: the rows' controls would act on nothing.
    bool mixerCaptureRefused() const {
        return s_.captureMode == AppMixerCaptureMode::needsPermission;
    }
    bool appsEmpty() const;
    MenuBarRows* apps() const { return apps_; }
    QString appsShowAllTitle() const { return appsShowAllTitle_; }
    bool appsShowAll() const { return appsShowAll_; }
    bool appsExpanded() const { return appsExpanded_; }

    bool hasActiveOutput() const { return s_.activeOutputUID.has_value(); }
    double volume() const;
    double balance() const;
    bool outputMuted() const;
    QString volumePercentText() const;
    QString volumeAccessible() const;
    bool volumeBoosted() const;
    QString balanceAccessible() const;
    bool bitPerfect() const { return s_.bitPerfect; }
    /// The active output's rate is a menu: the device offers two rates or more.
    bool rateIsMenu() const;
    /// The active output's rates in its own order: {rate, title, checked}; `checked` only
    /// for the rate it runs at exactly.
    QVariantList rateItems() const;
    QString rateHelp() const;
    QString rateAccessible() const;
    bool devicesEmpty() const { return s_.outputs.empty(); }
    MenuBarRows* devices() const { return devices_; }
    QString devicesShowAllTitle() const { return devicesShowAllTitle_; }
    bool devicesShowAll() const { return devicesShowAll_; }
    bool devicesExpanded() const { return devicesExpanded_; }

    bool hasPresets() const { return !s_.presets.empty(); }
    MenuBarRows* presets() const { return presets_; }
    QString presetsShowAllTitle() const { return presetsShowAllTitle_; }
    bool presetsShowAll() const { return presetsShowAll_; }
    bool presetsExpanded() const { return presetsExpanded_; }
    QString autoSwitchNotice() const;
    QString autoSwitchAccessible() const;

    bool showsStartRecording() const { return !s_.isRecording; }
    bool canStartRecording() const { return s_.engine == MenuBarSnapshot::Engine::running; }
    QString startRecordingHelp() const;
    bool overlayVisible() const { return s_.overlayVisible; }
    QString overlayTitle() const;
    /// "setup", "fix" or "" (no row).
    QString driverRow() const;

    // Gestures.
    Q_INVOKABLE void setEnabled(bool on);
    Q_INVOKABLE void setComparing(bool on);
    Q_INVOKABLE void setEQOn(bool on);
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecordingAndReveal();
    Q_INVOKABLE void toggleOverlay();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void runDriverRow();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openMainWindow();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void backToSystemAudio();
    Q_INVOKABLE void toggleFilePlayback();
    /// Polled while the card shows a file: the play button follows the player (the end
    /// of a file that does not loop) with no one else asking.
    Q_INVOKABLE void refreshFileTransport();
    Q_INVOKABLE void toggleAppMuted(const QString& key);
    Q_INVOKABLE void setAppVolume(const QString& key, double volume);
    /// An application's send menu, {key, title, symbol, checked}: "Main mix" (key "",
    /// checked while the application plays there, else the "circle" symbol), a separator
    /// (key "-") when there are outputs, then every output (key its UID, checked when the
    /// application is sent there, else the transport's symbol). Empty for the
    /// system-and-other row.
    Q_INVOKABLE QVariantList sendItems(const QString& key) const;
    /// Chooses an item of the send menu: "" gives the application back to the main mix.
    Q_INVOKABLE void chooseSend(const QString& key, const QString& outputUID);
    Q_INVOKABLE void selectOutput(const QString& uid);
    Q_INVOKABLE void toggleOutputMuted();
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE void setBalance(double balance);
    /// Runs the active output at one of the rates it offers.
    Q_INVOKABLE void chooseSampleRate(double hz);
    Q_INVOKABLE void applyPreset(const QString& id);
    /// Flips a list flag: "devices", "apps" or "presets".
    Q_INVOKABLE void toggleExpanded(const QString& list);
    /// The panel came on screen: a fresh application list.
    Q_INVOKABLE void shown();
    /// Reads the running recording's figures (the panel calls it while recording).
    Q_INVOKABLE void refreshLive();

Q_SIGNALS:
    void changed();
    void liveChanged();

private:
    void rebuild();
    QString hint(const QString& action) const;
    std::set<QString> customisedApps() const;
    std::vector<MenuBarRow> deviceRows() const;
    std::vector<MenuBarRow> appRows() const;
    std::vector<MenuBarRow> presetRows() const;
    const MixerApp* findApp(const QString& key) const;
    const AudioOutputDevice* activeDevice() const;

    MenuBarControl& control_;
    MenuBarSnapshot s_;
    MenuBarLive live_;
    MenuBarRows* devices_;
    MenuBarRows* apps_;
    MenuBarRows* presets_;
    QString devicesShowAllTitle_;
    QString appsShowAllTitle_;
    QString presetsShowAllTitle_;
    bool devicesShowAll_ = false;
    bool appsShowAll_ = false;
    bool presetsShowAll_ = false;
    bool devicesExpanded_ = false;
    bool appsExpanded_ = false;
    bool presetsExpanded_ = false;
};

} // namespace tavrin::menubar
