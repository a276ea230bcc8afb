#pragma once

#include "installer/DriverInstaller.h"
#include "onboarding/OnboardingModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <string>

namespace tavrin {

/// Why the plug-in installation is offered outside onboarding. It picks every text of
/// the installation window and whether an installed, current plug-in is reinstalled.
struct DriverInstallReason {
    enum class Kind { settings, audiophileMode, routing, update, repair };
    Kind kind = Kind::settings;
    bool isReinstall = false; ///< settings only

    static DriverInstallReason settings(bool reinstall) { return {Kind::settings, reinstall}; }
    static DriverInstallReason of(Kind kind) { return {kind, false}; }

    QString title() const;
    QString explanation() const;
    /// Empty for a reinstall from the settings: the page then shows no footnote.
    QString afterwardsNote() const;
    QString buttonTitle() const;
    QString successMessage() const;
    /// The case name, and the flag for the settings case: settings(isReinstall: true).
    std::string text() const;
    bool operator==(const DriverInstallReason&) const = default;
};

/// What one installation attempt asks of the application, as functions, so the phase
/// machine runs against fakes in tests and against the one installer in the window.
struct DriverInstallHost {
    std::function<DriverInstaller::Status()> status;
    /// Installs; `done` runs once the installer's status tells the outcome.
    std::function<void(std::function<void()> done)> install;
    std::function<void()> refreshStatus;
    std::function<bool()> installedDriverIsOutdated;
    std::function<bool()> lastFailureWasHelperUnreachable;
    std::function<bool()> lastRegistrationWasDenied;
    /// The helper's service is enabled by the service manager.
    std::function<bool()> daemonEnabled;
    std::function<bool()> productDevicePresent;

    static DriverInstallHost of(DriverInstaller& installer);
};

/// One installation window's state: it explains the reason, runs one attempt at a time
/// through the installer, follows the user's approval of the helper, waits for the
/// audio server to publish the plug-in's device, and ends installed (calling the opener
/// back) or failed with a sentence and a retry.
///
/// Threading: main thread. Waits run on the main queue with this model as context, so
/// a destroyed model's pending work is dropped; an attempt that is running keeps the
/// model alive through the window that owns it (the window hands it over on close).
class DriverInstallModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the driver installation window")
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    Q_PROPERTY(QString afterwardsNote READ afterwardsNote CONSTANT)
    Q_PROPERTY(QString buttonTitle READ buttonTitle CONSTANT)
    Q_PROPERTY(QString successMessage READ successMessage CONSTANT)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(bool waitingForGrant READ waitingForGrant NOTIFY changed)
    Q_PROPERTY(bool grantSeen READ grantSeen NOTIFY changed)

public:
    enum class Phase { ready, working, approvalNeeded, installed, failed };
    using GrantProgress = OnboardingModel::GrantProgress;

    static constexpr double kDefaultDeviceWaitSeconds = 25;
    static constexpr double kDevicePollSeconds = 0.25;
    static constexpr double kSlowStartSeconds = 10;
    static constexpr double kApprovalPollSeconds = 1;

    /// Refreshes the installer's status once, so the first look at it is current.
    DriverInstallModel(DriverInstallReason reason, DriverInstallHost host,
                       QObject* parent = nullptr);
    ~DriverInstallModel() override;

    /// One attempt; ignored while one runs. Every outcome is a phase.
    Q_INVOKABLE void run();
    /// The page's Cancel and Done.
    Q_INVOKABLE void dismiss();

    /// While on, every change of phase restarts the approval poll (it acts only in
    /// approvalNeeded); off cancels it. The window turns it on while it shows the model.
    void setApprovalPollActive(bool active);
    bool isPolling() const { return pollCancelled_ != nullptr; }

    const DriverInstallReason& reason() const { return reason_; }
    Phase phase() const { return phase_; }
    QString phaseName() const;
    const QString& statusDetail() const { return statusDetail_; }
    const QString& failureMessage() const { return failureMessage_; }
    GrantProgress grantProgress() const { return grantProgress_; }
    bool waitingForGrant() const { return grantProgress_ == GrantProgress::waiting; }
    bool grantSeen() const { return grantProgress_ == GrantProgress::granted; }
    QString title() const { return reason_.title(); }
    QString explanation() const { return reason_.explanation(); }
    QString afterwardsNote() const { return reason_.afterwardsNote(); }
    QString buttonTitle() const { return reason_.buttonTitle(); }
    QString successMessage() const { return reason_.successMessage(); }

    double deviceWaitTimeout = kDefaultDeviceWaitSeconds;
    /// Called once per successful attempt, after the phase is installed.
    std::function<void()> onInstalled;
    /// The window's way to close itself.
    std::function<void()> onDismiss;

Q_SIGNALS:
    void changed();
    /// Every change of phase, after `changed`.
    void phaseChanged();

private:
    void afterInstall();
    void markInstalled();
    void enterApprovalNeeded();
    void fail(const QString& message);
    void endAttempt();
    void waitForDriverDevice(std::function<void(bool)> done);
    void pollDevice(double deadline, std::function<void(bool)> done);
    void restartApprovalPoll();
    void pollApproval(std::shared_ptr<bool> cancelled);
    void after(double seconds, std::function<void()> fn);
    void setPhase(Phase phase);
    void setStatusDetail(const QString& text);
    void setGrantProgress(GrantProgress progress);

    DriverInstallReason reason_;
    DriverInstallHost host_;
    Phase phase_ = Phase::ready;
    QString statusDetail_;
    QString failureMessage_;
    GrantProgress grantProgress_ = GrantProgress::idle;
    bool pollActive_ = false;
    std::shared_ptr<bool> pollCancelled_;
    std::shared_ptr<bool> slowStartCancelled_;
};

} // namespace tavrin
