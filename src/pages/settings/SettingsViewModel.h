#pragma once

#include "pages/settings/SettingsControl.h"
#include "pages/settings/SettingsTexts.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <memory>
#include <optional>

namespace tavrin::pages::settings {

/// The shortcuts tab's rows, one per hotkey action in declaration order: the title, the
/// record button's text, the conflict or registration-failure line, and whether the row
/// records. [main thread]
class HotkeyRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings view model")

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        ButtonRole,
        HelpRole,
        NoteRole,
        RecordingRole,
        BoundRole
    };
    struct Row {
        QString title;
        QString button;
        QString help;
        QString note;
        bool recording = false;
        bool bound = false;
        bool operator==(const Row&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    /// Replaces the rows, telling the view only of the rows that changed.
    void update(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

/// The settings window's tabs: which tab shows, and for each tab what it shows and what
/// its controls command. Every sentence and decision is here; the pages lay out.
/// [main thread]
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the page registry")

    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QStringList tabTitles READ tabTitles CONSTANT)
    Q_PROPERTY(QStringList tabSymbols READ tabSymbols CONSTANT)
    /// The segmented chooser's items: {value, label}.
    Q_PROPERTY(QVariantList tabItems READ tabItems CONSTANT)

    // General
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY changed)
    Q_PROPERTY(bool showInDock READ showInDock NOTIFY changed)
    Q_PROPERTY(bool lowLatencyMode READ lowLatencyMode NOTIFY changed)
    Q_PROPERTY(bool truePeakLimiter READ truePeakLimiter NOTIFY changed)
    Q_PROPERTY(bool exclusiveAccess READ exclusiveAccess NOTIFY changed)
    Q_PROPERTY(bool exclusiveAccessOffered READ exclusiveAccessOffered NOTIFY changed)
    Q_PROPERTY(QString exclusiveAccessSubtitle READ exclusiveAccessSubtitle NOTIFY changed)
    Q_PROPERTY(bool volumeKeyCapture READ volumeKeyCapture NOTIFY changed)
    Q_PROPERTY(bool volumeKeysNeedPermission READ volumeKeysNeedPermission NOTIFY changed)
    Q_PROPERTY(bool showsKeyboardSettingsButton READ showsKeyboardSettingsButton NOTIFY changed)
    Q_PROPERTY(QString actionCommand READ actionCommand CONSTANT)
    Q_PROPERTY(QString actionsBusName READ actionsBusName CONSTANT)
    Q_PROPERTY(QVariantMap volumeKeyLine READ volumeKeyLine NOTIFY changed)

    // Capture mode
    Q_PROPERTY(int captureMode READ captureMode NOTIFY changed)
    Q_PROPERTY(QVariantList captureModes READ captureModes CONSTANT)
    Q_PROPERTY(bool showsAudiophileWarning READ showsAudiophileWarning NOTIFY changed)
    Q_PROPERTY(QString audiophileWarningTitle READ audiophileWarningTitle CONSTANT)
    Q_PROPERTY(QString audiophileWarningDetail READ audiophileWarningDetail CONSTANT)
    Q_PROPERTY(QVariantMap captureLegLine READ captureLegLine NOTIFY changed)

    // Driver
    Q_PROPERTY(QString audioServerName READ audioServerName CONSTANT)
    Q_PROPERTY(bool driverNeeded READ driverNeeded CONSTANT)
    Q_PROPERTY(QString noDriverNote READ noDriverNote CONSTANT)
    Q_PROPERTY(QVariantMap driverStatusLine READ driverStatusLine NOTIFY changed)
    Q_PROPERTY(QString driverLastMessage READ driverLastMessage NOTIFY changed)
    Q_PROPERTY(bool driverIsOutdated READ driverIsOutdated NOTIFY changed)
    Q_PROPERTY(bool showsNoDriverNote READ showsNoDriverNote NOTIFY changed)
    Q_PROPERTY(QString installButton READ installButton NOTIFY changed)
    Q_PROPERTY(QString installTitle READ installTitle NOTIFY changed)
    Q_PROPERTY(QString installDetail READ installDetail NOTIFY changed)
    Q_PROPERTY(bool showsUninstall READ showsUninstall NOTIFY changed)
    Q_PROPERTY(QString uninstallMessage READ uninstallMessage NOTIFY changed)
    Q_PROPERTY(bool driverWorking READ driverWorking NOTIFY changed)

    // Updates
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(bool automaticUpdateChecks READ automaticUpdateChecks NOTIFY changed)
    Q_PROPERTY(int updateChannel READ updateChannel NOTIFY changed)
    Q_PROPERTY(QStringList updateChannelTitles READ updateChannelTitles CONSTANT)
    Q_PROPERTY(QString lastChecked READ lastChecked NOTIFY changed)
    /// "idle", "checking", "upToDate", "available" or "failed".
    Q_PROPERTY(QString updateCase READ updateCase NOTIFY changed)
    Q_PROPERTY(QString checkButton READ checkButton NOTIFY changed)
    Q_PROPERTY(QString updateFailure READ updateFailure NOTIFY changed)
    Q_PROPERTY(bool updateFailureIsSecurity READ updateFailureIsSecurity NOTIFY changed)
    Q_PROPERTY(QString availableHeadline READ availableHeadline NOTIFY changed)
    Q_PROPERTY(bool updateNeedsDriver READ updateNeedsDriver NOTIFY changed)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(bool hasReleaseNotesLink READ hasReleaseNotesLink NOTIFY changed)

    // Help
    Q_PROPERTY(QString engineHealthText READ engineHealthText NOTIFY healthChanged)
    Q_PROPERTY(QString latencyText READ latencyText NOTIFY healthChanged)
    Q_PROPERTY(bool engineRunning READ engineRunning NOTIFY changed)
    Q_PROPERTY(QString auditSubtitle READ auditSubtitle NOTIFY changed)
    Q_PROPERTY(bool isAuditing READ isAuditing NOTIFY changed)
    Q_PROPERTY(QVariantMap auditLine READ auditLine NOTIFY changed)
    Q_PROPERTY(QString exportedLine READ exportedLine NOTIFY changed)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled NOTIFY changed)
    Q_PROPERTY(bool crashReportsEnabled READ crashReportsEnabled NOTIFY changed)
    Q_PROPERTY(QString metricsSummary READ metricsSummary NOTIFY changed)
    Q_PROPERTY(bool hasEncoderLicense READ hasEncoderLicense CONSTANT)

    // Shortcuts
    Q_PROPERTY(bool hotkeysEnabled READ hotkeysEnabled NOTIFY changed)
    Q_PROPERTY(tavrin::pages::settings::HotkeyRowsModel* hotkeyRows READ hotkeyRows CONSTANT)
    Q_PROPERTY(int recordingRow READ recordingRow NOTIFY changed)

public:
    explicit SettingsViewModel(SettingsControl& control, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    enum Tab { General, Shortcuts, Driver, Updates, Help };
    Q_ENUM(Tab)

    int tab() const { return tab_; }
    /// Out-of-range values are ignored.
    void setTab(int tab);
    static QStringList tabTitles();
    static QStringList tabSymbols();
    static QVariantList tabItems();

    // General
    bool launchAtLogin() const { return control_.launchAtLogin(); }
    bool showInDock() const { return control_.showInDock(); }
    bool lowLatencyMode() const { return control_.settings().lowLatencyMode; }
    bool truePeakLimiter() const { return control_.settings().truePeakLimiter; }
    /// On only where the server gives exclusive access at all: a choice kept from another
    /// server shows off where it can never hold.
    bool exclusiveAccess() const {
        return control_.settings().exclusiveAccess && exclusiveAccessOffered();
    }
    bool exclusiveAccessOffered() const { return control_.exclusiveAccessOffered(); }
    /// What the switch does, or why it stays off.
    QString exclusiveAccessSubtitle() const;
    bool volumeKeyCapture() const { return control_.settings().volumeKeyCapture; }
    bool volumeKeysNeedPermission() const;
    /// The permission row's button: only where the desktop's keyboard settings exist.
    bool showsKeyboardSettingsButton() const {
        return volumeKeysNeedPermission() && control_.hasKeyboardSettings();
    }
    Q_INVOKABLE void openKeyboardSettings() {
        if (control_.hasKeyboardSettings())
            control_.openKeyboardSettings();
    }
    /// The command line and the session-bus name through which scripts run Tavrin's actions.
    static QString actionCommand();
    static QString actionsBusName();
    /// Empty while no status line shows (the setting is off, or the permission row shows).
    QVariantMap volumeKeyLine() const;
    Q_INVOKABLE void setLaunchAtLogin(bool on) { control_.setLaunchAtLogin(on); }
    Q_INVOKABLE void setShowInDock(bool on) { control_.setShowInDock(on); }
    Q_INVOKABLE void setLowLatencyMode(bool on) { control_.setLowLatencyMode(on); }
    Q_INVOKABLE void setTruePeakLimiter(bool on) { control_.setTruePeakLimiter(on); }
    Q_INVOKABLE void setExclusiveAccess(bool on) { control_.setExclusiveAccess(on); }
    Q_INVOKABLE void setVolumeKeyCapture(bool on) { control_.setVolumeKeyCapture(on); }
    Q_INVOKABLE void openCustomization() { control_.openCustomization(); }

    // Capture mode
    int captureMode() const { return static_cast<int>(control_.settings().captureMode); }
    /// What each mode does on this audio server.
    QVariantList captureModes() const;
    bool showsAudiophileWarning() const;
    QString audiophileWarningTitle() const;
    QString audiophileWarningDetail() const;
    QVariantMap captureLegLine() const;
    Q_INVOKABLE void setCaptureMode(int mode);
    /// Installs the plug-in; afterwards the availability is tested again and the engine
    /// chooses its capture leg anew.
    Q_INVOKABLE void installDriverForAudiophile();
    /// Tests whether the plug-in can serve the audiophile leg now.
    Q_INVOKABLE void testAudiophileAvailability();
    bool audiophileAvailable() const { return audiophileAvailable_; }

    // Driver
    QString audioServerName() const { return control_.audioServerName(); }
    /// False where there is nothing to install: the install, repair and uninstall rows
    /// (and the audiophile warning's install button) are not shown, and do nothing.
    bool driverNeeded() const { return control_.driverNeeded(); }
    QString noDriverNote() const;
    QVariantMap driverStatusLine() const;
    QString driverLastMessage() const { return control_.driverLastMessage(); }
    bool driverIsOutdated() const { return driverNeeded() && control_.driverIsOutdated(); }
    bool showsNoDriverNote() const;
    QString installButton() const;
    QString installTitle() const;
    QString installDetail() const;
    bool showsUninstall() const;
    QString uninstallMessage() const;
    bool driverWorking() const { return driverWorking_; }
    /// Opens the guided installation window for the tab's one install action.
    Q_INVOKABLE void installDriver();
    Q_INVOKABLE void uninstallDriver();
    Q_INVOKABLE void refreshDriverStatus() { control_.refreshDriverStatus(); }

    // Updates
    QString currentVersion() const { return control_.currentShortVersion(); }
    bool automaticUpdateChecks() const { return control_.settings().automaticUpdateChecks; }
    int updateChannel() const { return static_cast<int>(control_.settings().updateChannel); }
    static QStringList updateChannelTitles();
    QString lastChecked() const;
    QString updateCase() const;
    QString checkButton() const;
    QString updateFailure() const;
    bool updateFailureIsSecurity() const;
    QString availableHeadline() const;
    bool updateNeedsDriver() const;
    QString releaseNotes() const;
    bool hasReleaseNotesLink() const;
    Q_INVOKABLE void setAutomaticUpdateChecks(bool on) { control_.setAutomaticUpdateChecks(on); }
    Q_INVOKABLE void setUpdateChannel(int channel);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void installAvailableUpdate();
    Q_INVOKABLE void openReleaseNotes();
    Q_INVOKABLE void openDownloadPage();

    // Help
    QString engineHealthText() const;
    QString latencyText() const;
    bool engineRunning() const;
    QString auditSubtitle() const;
    bool isAuditing() const { return isAuditing_; }
    /// Empty until an audit has ended.
    QVariantMap auditLine() const;
    QString exportedLine() const;
    // What is sent: the stored switches (on by default) count once the consent was reviewed.
    bool diagnosticsEnabled() const {
        return control_.settings().hasReviewedDiagnosticsConsent &&
               control_.settings().diagnosticsEnabled;
    }
    bool crashReportsEnabled() const {
        return control_.settings().hasReviewedDiagnosticsConsent &&
               control_.settings().crashReportsEnabled;
    }
    QString metricsSummary() const;
    bool hasEncoderLicense() const { return control_.encoderLicensePath().has_value(); }
    Q_INVOKABLE void runAudit();
    Q_INVOKABLE void exportDiagnostics();
    Q_INVOKABLE void reportProblem() { control_.reportProblem(); }
    Q_INVOKABLE void setDiagnosticsSharing(bool on) { control_.setDiagnosticsSharing(on); }
    Q_INVOKABLE void setCrashReportsEnabled(bool on) { control_.setCrashReportsEnabled(on); }
    /// "support", "privacy", "terms" or "refunds".
    Q_INVOKABLE void openPage(const QString& page);
    Q_INVOKABLE void openEncoderLicense();
    /// Re-reads the engine read-out (the tab ticks once a second while shown).
    Q_INVOKABLE void tick() { Q_EMIT healthChanged(); }

    // Shortcuts
    bool hotkeysEnabled() const { return control_.settings().hotkeys.isEnabled; }
    HotkeyRowsModel* hotkeyRows() { return &rows_; }
    int recordingRow() const { return recordingRow_; }
    Q_INVOKABLE void setHotkeysEnabled(bool on) { control_.setHotkeysEnabled(on); }
    /// The record button: starts recording the row (ending any other), or cancels it.
    Q_INVOKABLE void toggleRecording(int row);
    /// The row lost the keyboard: recording ends, nothing changes.
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void removeShortcut(int row);
    /// A key while recording; whether it was consumed.
    Q_INVOKABLE bool handleKey(int key, int modifiers);

Q_SIGNALS:
    void tabChanged();
    void changed();
    void healthChanged();
    /// A key was refused: the page gives the user a short cue.
    void keyRejected();

private:
    void onControlChanged();
    /// The installer without its window, where none can be shown: the tab shows the
    /// progress then.
    void installDriverDirectly();
    void refreshRows();
    void setRecordingRow(int row);

    SettingsControl& control_;
    int tab_ = General;
    bool audiophileAvailable_ = false;
    bool driverWorking_ = false;
    bool isAuditing_ = false;
    bool auditDidRun_ = false;
    std::optional<SettingsControl::AuditResult> auditResult_;
    QString exportedPath_;
    std::optional<SettingsControl::DriverStatus> lastDriverStatus_;
    HotkeyRowsModel rows_;
    int recordingRow_ = -1;
    std::map<HotkeyAction, HotkeyAction> conflicts_;
    /// Ends with the model, so work that finishes later finds it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tavrin::pages::settings
