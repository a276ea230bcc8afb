#pragma once

#include "audioengine/AudioEngine.h"
#include "installer/DriverInstaller.h"
#include "onboarding/AudioFlowVerifier.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

class AppState;

/// Why onboarding went to its recovery step.
struct FailureKind {
    enum class Kind {
        installFailed,
        engineError,
        captureError,
        helperUnreachable,
        driverNotLoaded,
        noAudioCaptured,
        microphonePermissionDenied,
        systemAudioPermissionDenied
    };
    Kind kind = Kind::installFailed;
    std::string message; ///< installFailed, engineError, captureError
    /// engineError: the engine's own reason, which says what the user can do about it.
    AudioEngine::Failure engineFailure = AudioEngine::Failure::none;

    /// The recovery screen's title, translated.
    QString title() const;
    /// The word after "fail-" in the milestone.
    const char* milestoneWord() const;
    /// The case name, with the message in parentheses and quotes when it carries one.
    std::string text() const;
    bool operator==(const FailureKind&) const = default;
};

/// The screen onboarding shows.
struct OnboardingStep {
    enum class Kind {
        welcome,
        install,
        approvalHelp,
        micPriming,
        systemAudioPriming,
        verifying,
        success,
        menuBarHint,
        recovery
    };
    Kind kind = Kind::welcome;
    std::optional<FailureKind> failure; ///< recovery only

    OnboardingStep() = default;
    OnboardingStep(Kind k) // NOLINT: a step is its kind, but for recovery
        : kind(k) {}
    static OnboardingStep recovery(FailureKind why) {
        OnboardingStep step(Kind::recovery);
        step.failure = std::move(why);
        return step;
    }
    bool isRecovery(FailureKind::Kind why) const {
        return kind == Kind::recovery && failure && failure->kind == why;
    }
    /// The case name, with the carried kind for recovery.
    std::string text() const;
    bool operator==(const OnboardingStep&) const = default;
};

/// The units of the view shell's progress dots.
enum class OnboardingStage { welcome = 0, install = 1, verify = 2, done = 3 };

/// Everything onboarding asks of the rest of the application, as functions, so the
/// step machine runs against fakes in tests and against the application in the window.
struct OnboardingHost {
    std::function<DriverInstaller::Status()> installerStatus;
    /// Installs; `done` runs once the installer's status tells the outcome.
    std::function<void(std::function<void()> done)> install;
    std::function<void()> refreshInstallerStatus;
    std::function<bool()> lastFailureWasHelperUnreachable;
    std::function<bool()> lastRegistrationWasDenied;
    /// The helper's service is enabled by the service manager.
    std::function<bool()> daemonEnabled;
    std::function<bool()> productDevicePresent;
    std::function<AudioEngine::Status()> engineStatus;
    std::function<void(bool)> setProcessingEnabled;
    std::function<void(double listenSeconds, std::function<void(AudioFlowVerifier::Outcome)>)>
        verify;
    std::function<void(const QString&)> recordMilestone;
    std::function<void(bool viaRecovery)> completeOnboarding;
    std::function<bool()> hasCompletedOnboarding;
    std::function<platform::permissions::PermissionState()> micAuthorizationStatus;
    std::function<void(std::function<void(bool granted)>)> requestMicAccess;
    /// Asks for the permission to record what the computer plays (the system's prompt
    /// shows while it is not determined); the driverless way and per-application capture
    /// need it. Unset: the answer is the permission as it stands.
    std::function<void(std::function<void(bool granted)>)> requestSystemAudioAccess;
    /// Crash reports and reliability metrics as they are sent: nothing until the user has
    /// chosen (here or in Settings), and a choice is the review of that consent.
    std::function<bool()> sendsCrashReports;
    std::function<void(bool)> setSendsCrashReports;
    std::function<bool()> sharesDiagnostics;
    std::function<void(bool)> setSharesDiagnostics;
    /// Makes the tray icon pulse once more, so the user can spot it.
    std::function<void()> pulseMenuBarIcon;

    /// The application's own: its state, its one installer, the given verifier.
    static OnboardingHost forApplication(AppState& state, DriverInstaller& installer,
                                         AudioFlowVerifier& verifier);
};

/// The first-run onboarding's state: which step shows, what runs, and what comes next.
/// Two ways: the driverless one (system-audio priming, then processing on and the engine
/// checked) and the driver way (install through the helper, wait for the device, the
/// microphone permission, processing on and a test tone proven to flow). Every failure
/// goes to the recovery step naming it; the grant monitor moves on by itself once the
/// user granted the helper or the microphone outside the application.
///
/// Threading: main thread. Waits run on the main queue with this model as context, so
/// a destroyed model's pending work is dropped.
class OnboardingModel : public QObject {
    Q_OBJECT
public:
    enum class GrantProgress { idle, waiting, granted };

    static constexpr double kDefaultDeviceWaitSeconds = 25;
    static constexpr double kSettleSeconds = 0.5;
    static constexpr double kDevicePollSeconds = 0.25;
    static constexpr double kSlowStartSeconds = 10;
    static constexpr double kGrantPollSeconds = 1;
    static constexpr double kListenSeconds = 3;

    /// Refreshes the installer's status once.
    explicit OnboardingModel(OnboardingHost host, QObject* parent = nullptr);
    ~OnboardingModel() override;

    // --- Operations ------------------------------------------------------------------
    void startSetup();
    void verify();
    void requestMicrophoneAccess();
    void continueWithSystemAudio();
    void finish();
    void deferSetup();
    /// The menu-bar hint's way back into setup: the installer's status is refreshed
    /// first, so the next screen sees the plug-in as it is now.
    void continueSetup();
    void pulseMenuBarIcon();
    /// The diagnostics choice offered in the first run (see OnboardingHost).
    bool sendsCrashReports() const { return host_.sendsCrashReports && host_.sendsCrashReports(); }
    void setSendsCrashReports(bool on);
    bool sharesDiagnostics() const { return host_.sharesDiagnostics && host_.sharesDiagnostics(); }
    void setSharesDiagnostics(bool on);
    /// Shows a step; restarts grant monitoring, changed or not.
    void setStep(OnboardingStep step);

    // --- State -----------------------------------------------------------------------
    const OnboardingStep& step() const { return step_; }
    bool isBusy() const { return isBusy_; }
    bool hadRecovery() const { return hadRecovery_; }
    const QString& statusDetail() const { return statusDetail_; }
    const std::optional<AudioFlowVerifier::Metrics>& lastMetrics() const { return lastMetrics_; }
    GrantProgress grantProgress() const { return grantProgress_; }
    bool didPrimeSystemAudio() const { return didPrimeSystemAudio_; }
    bool isMonitoringGrant() const { return grantMonitor_.has_value(); }
    DriverInstaller::Status installerStatus() const {
        return host_.installerStatus ? host_.installerStatus() : DriverInstaller::Status{};
    }

    double deviceWaitTimeout = kDefaultDeviceWaitSeconds;
    /// The onboarding window sets it; enables the grant monitor.
    bool autoAdvancesOnGrant = false;
    /// True selects the driverless way.
    std::function<bool()> usesDriverlessCapture = [] {
        return true;
    };
    /// Whether the system asks the user before Tavrin may capture what applications play
    /// (its prompt shows while that permission is undecided). PipeWire asks nothing: the
    /// setup step is then the user's own go-ahead.
    std::function<bool()> systemAsksForSystemAudio = [] {
        return platform::permissions::state(
                   platform::permissions::PermissionKind::systemAudioRecording) ==
               platform::permissions::PermissionState::notDetermined;
    };
    /// Whether the desktop shows Tavrin's tray icon; without one the hint after "Not Now"
    /// says how to come back instead of where to click.
    std::function<bool()> hasTray = [] {
        return true;
    };
    std::function<void()> onFinish;
    std::function<void(std::optional<QString> section)> onShowMain;

    static QString localized(const char* english);
    /// The recovery an engine that failed to start leads to.
    static FailureKind engineFailure(const AudioEngine::Status& status);

Q_SIGNALS:
    void changed();

private:
    void installDriver(std::function<void(bool)> done);
    void afterInstall(std::function<void(bool)> done);
    void runDriverlessSetup();
    bool ensureMicrophoneReady();
    void waitForDriverDevice(double timeout, std::function<void(bool)> done);
    void pollDevice(double deadline, std::function<void(bool)> done);
    void verifyWithDevice();
    void verifyWithEngine();
    void actOnOutcome(const AudioFlowVerifier::Outcome& outcome);
    void fail(FailureKind why);
    void refreshGrantMonitor();
    void monitorGrant(std::function<bool()> probe, void (OnboardingModel::*action)(),
                      std::shared_ptr<bool> cancelled, bool first);
    void after(double seconds, std::function<void()> fn);

    void setBusy(bool value);
    void setStatusDetail(const char* english);
    void setGrantProgress(GrantProgress value);

    OnboardingHost host_;
    OnboardingStep step_;
    bool isBusy_ = false;
    bool hadRecovery_ = false;
    QString statusDetail_;
    std::optional<AudioFlowVerifier::Metrics> lastMetrics_;
    GrantProgress grantProgress_ = GrantProgress::idle;
    bool didPrimeSystemAudio_ = false;
    /// The running monitor's cancel flag.
    std::optional<std::shared_ptr<bool>> grantMonitor_;
    std::shared_ptr<bool> slowStartCancelled_;
};

} // namespace tavrin
