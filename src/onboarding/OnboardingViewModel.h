#pragma once

#include "onboarding/OnboardingModel.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrin {

/// What the onboarding screens read and call: the step as a name, its title, the
/// progress stage, the running operation's line and the failure's texts. Every sentence
/// that depends on state is decided here; the QML lays it out.
///
/// Threading: main thread.
class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the onboarding window")
    Q_PROPERTY(QString step READ step NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(int stage READ stage NOTIFY changed)
    Q_PROPERTY(int stageCount READ stageCount NOTIFY changed)
    Q_PROPERTY(int stagePosition READ stagePosition NOTIFY changed)
    Q_PROPERTY(QVariantList stageDots READ stageDots NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)
    Q_PROPERTY(bool waitingForGrant READ waitingForGrant NOTIFY changed)
    Q_PROPERTY(bool grantSeen READ grantSeen NOTIFY changed)
    Q_PROPERTY(QString confirmation READ confirmation NOTIFY changed)
    Q_PROPERTY(bool hasMetrics READ hasMetrics NOTIFY changed)
    Q_PROPERTY(QString recoverySymbol READ recoverySymbol NOTIFY changed)
    Q_PROPERTY(QVariantList recoverySteps READ recoverySteps NOTIFY changed)
    Q_PROPERTY(QString secondaryTitle READ secondaryTitle NOTIFY changed)
    Q_PROPERTY(QString grantWaitingText READ grantWaitingText NOTIFY changed)
    Q_PROPERTY(bool driverless READ driverless NOTIFY changed)
    Q_PROPERTY(QString driverlessPoint READ driverlessPoint NOTIFY changed)
    Q_PROPERTY(QString systemAudioBody READ systemAudioBody NOTIFY changed)
    Q_PROPERTY(QString allowSystemAudioText READ allowSystemAudioText NOTIFY changed)
    Q_PROPERTY(bool hasTray READ hasTray NOTIFY changed)
    Q_PROPERTY(QString menuBarHintBody READ menuBarHintBody NOTIFY changed)
    Q_PROPERTY(QStringList menuBarHintSteps READ menuBarHintSteps NOTIFY changed)
    Q_PROPERTY(bool driverInstalled READ driverInstalled NOTIFY changed)
    Q_PROPERTY(
        bool sendsCrashReports READ sendsCrashReports WRITE setSendsCrashReports NOTIFY changed)
    Q_PROPERTY(
        bool sharesDiagnostics READ sharesDiagnostics WRITE setSharesDiagnostics NOTIFY changed)

public:
    explicit OnboardingViewModel(OnboardingModel& model, QObject* parent = nullptr);

    QString step() const;
    QString title() const;
    /// The progress dots' current stage; -1 where a screen shows no dots.
    int stage() const;
    /// The stages the dots list: without the install stage where capture needs no driver.
    int stageCount() const;
    /// The current stage's place among the listed ones (from 1), as the dots read it.
    int stagePosition() const;
    /// One entry per listed stage: whether its dot is filled (reached).
    QVariantList stageDots() const;
    bool busy() const { return model_.isBusy(); }
    QString statusDetail() const { return model_.statusDetail(); }
    QString failureMessage() const;
    QString retryLabel() const;
    bool waitingForGrant() const {
        return model_.grantProgress() == OnboardingModel::GrantProgress::waiting;
    }
    bool grantSeen() const {
        return model_.grantProgress() == OnboardingModel::GrantProgress::granted;
    }
    /// The success screen's line about the test.
    QString confirmation() const;
    /// The audio check measured a test tone (the driverless check measures none).
    bool hasMetrics() const { return model_.lastMetrics().has_value(); }
    /// The recovery screen's symbol, its numbered steps ({symbol, text}, in order), its
    /// secondary button (empty: none) and its waiting line (empty: the failure waits
    /// for nothing).
    QString recoverySymbol() const;
    QVariantList recoverySteps() const;
    QString secondaryTitle() const;
    QString grantWaitingText() const;
    bool driverless() const { return model_.usesDriverlessCapture(); }
    /// What the driverless way needs, the system-audio step's sentence and its button: a
    /// permission the system asks for where it asks (the simulated machine), else, on
    /// PipeWire, what the step does: Tavrin captures what applications play, to process
    /// it, once the user says so here.
    QString driverlessPoint() const;
    QString systemAudioBody() const;
    QString allowSystemAudioText() const;
    /// The installer reports the plug-in installed (the install screen then offers the
    /// audio check instead).
    bool driverInstalled() const {
        return model_.installerStatus().kind == DriverInstaller::Status::Kind::installed;
    }

    /// The welcome and menu-bar hint screens' way on.
    bool sendsCrashReports() const { return model_.sendsCrashReports(); }
    void setSendsCrashReports(bool on) { model_.setSendsCrashReports(on); }
    bool sharesDiagnostics() const { return model_.sharesDiagnostics(); }
    void setSharesDiagnostics(bool on) { model_.setSharesDiagnostics(on); }

    Q_INVOKABLE void getStarted();
    Q_INVOKABLE void startSetup() { model_.startSetup(); }
    Q_INVOKABLE void verifyAudio() { model_.verify(); }
    Q_INVOKABLE void retry();
    Q_INVOKABLE void requestMicrophoneAccess() { model_.requestMicrophoneAccess(); }
    Q_INVOKABLE void continueWithSystemAudio() { model_.continueWithSystemAudio(); }
    Q_INVOKABLE void notNow() { model_.deferSetup(); }
    Q_INVOKABLE void finish() { model_.finish(); }
    /// The success screen's ways out: both finish, then open the main window (at the
    /// headphones section, or where it was).
    Q_INVOKABLE void findHeadphones();
    Q_INVOKABLE void done();
    Q_INVOKABLE void continueSetup() { model_.continueSetup(); }
    Q_INVOKABLE void showMeWhereItIs() { model_.pulseMenuBarIcon(); }
    bool hasTray() const { return model_.hasTray(); }
    /// Where Tavrin is once setup is put off: its tray icon, or, with no tray on this
    /// desktop, the main window and a new start.
    QString menuBarHintBody() const;
    QStringList menuBarHintSteps() const;
    Q_INVOKABLE void secondary();

Q_SIGNALS:
    void changed();

private:
    OnboardingModel& model_;
};

} // namespace tavrin
