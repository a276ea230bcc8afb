/*
 * Gathers the app's live state into a plain-text summary and sends it out in two ways: as a
 * diagnostics bundle written to disk, or as a problem report offered by mail. Both ways take the
 * summary and metrics as copies on the calling thread, do the slow work on diagnosticsQueue_, then
 * post back to the main queue to finish. A QPointer travels with the work, so an AppState
 * destroyed in the meantime is noticed before it is touched.
 */
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "devices/DeviceManager.h"
#include "devices/TransportType.h"
#include "platform/audio/AudioServer.h"
#include "support/ProductInfo.h"
#include "support/Telemetry.h"

#include <QCoreApplication>
#include <QStringList>
#include <cmath>

namespace tavrin {

namespace {

constexpr int kReportLogEntries = 5000;
// Two hours of log at most go into a problem report, next to the entry limit above.
constexpr double kReportLogSeconds = 7200;

// A failure carries its message along; a status that is neither running nor failed reads as
// stopped.
QString statusText(const AudioEngine::Status& status) {
    if (status.isRunning())
        return QStringLiteral("running");
    if (status.isFailed())
        return QStringLiteral("failed: ") + QString::fromStdString(status.message());
    return QStringLiteral("stopped");
}

// Drops the fraction instead of rounding: 44100.7 gives "44100".
QString wholeHertz(double rate) {
    // The test must precede the cast, because converting NaN, infinity or a value too large for
    // long long is undefined behaviour. The bound of 9.0e15 sits far below that type's limit of
    // about 9.2e18.
    if (!std::isfinite(rate) || std::fabs(rate) >= 9.0e15)
        return QStringLiteral("?");
    return QString::number(static_cast<long long>(std::trunc(rate)));
}

// Translated on each call, so the text follows the translators installed at that moment.
QString mailBody() {
    return QCoreApplication::translate("AppState", "Describe what happened — what you did, what "
                                                   "you expected, and what you got instead:\n\n\n\n"
                                                   "(Attached: a human-readable diagnostic report "
                                                   "and the raw log bundle. Both are redacted on "
                                                   "this computer; feel free to open them first.)");
}

} // namespace

// Reads the engine, devices, preferences, equalizer and mixer directly, so call it where those may
// be read and give other threads the returned string.
QString AppState::diagnosticsSummary() const {
    const auto leg = engine_->activeCaptureLeg();
    const QString legText = leg ? QString::fromLatin1(AudioEngine::captureLegName(*leg))
                                : QStringLiteral("none (engine not running)");
    const QString mode = preferences_->settings().captureMode == CaptureMode::audiophile
                             ? QStringLiteral("audiophile")
                             : QStringLiteral("automatic");
    // The question mark stays in two cases: no output is active, or the device manager does not
    // know the active UID.
    QString active = QStringLiteral("?");
    if (const auto uid = output_->activeOutputUID()) {
        if (const auto* device = deviceManager_->outputDevice(uid->toStdString()))
            active = QString::fromStdString(device->name);
    }
    QStringList devices;
    for (const auto& device : deviceManager_->outputDevices())
        devices << QString::fromStdString(device.name) + QStringLiteral(" [") +
                       displayName(device.transport) + QStringLiteral("]");
    const EQState& eq = equalizer_->eq();
    const char* eqMode = eq.mode == EQMode::basic      ? "basic"
                         : eq.mode == EQMode::advanced ? "advanced"
                                                       : "expert";
    // The name is later passed on with its explicit size, so it does not have to end in a null
    // character.
    const auto captureMode = appMixerCaptureModeName(mixer_->appMixerCapture().mode());

    QStringList lines;
    lines << QStringLiteral("Tavrin enabled:   ") +
                 (isEnabled_ ? QStringLiteral("true") : QStringLiteral("false"));
    lines << QStringLiteral("Engine status:    ") + statusText(engine_->status());
    lines << QStringLiteral("Audio server:     ") +
                 QString::fromStdString(platform::audio::AudioServer::current().kindName());
    lines << QStringLiteral("Capture leg:      ") + legText + QStringLiteral(" (requested mode: ") +
                 mode + QStringLiteral(")");
    lines << QStringLiteral("Active output:    ") + active;
    lines << QStringLiteral("Sample rate:      ") + wholeHertz(engine_->format().sampleRate) +
                 QStringLiteral(" Hz");
    lines << QStringLiteral("Output devices:   ") +
                 (devices.isEmpty() ? QStringLiteral("?") : devices.join(QStringLiteral(", ")));
    lines << QStringLiteral("EQ mode:          ") + QLatin1String(eqMode) +
                 (eq.isBypassed ? QStringLiteral(" (bypassed)") : QString());
    lines << QStringLiteral("App Mixer:        ") +
                 (mixer_->appMixer().isEnabled ? QStringLiteral("on") : QStringLiteral("off")) +
                 QStringLiteral(" · capture=") +
                 QString::fromLatin1(captureMode.data(),
                                     static_cast<qsizetype>(captureMode.size()));
    lines << engineHealthText();
    return lines.join(u'\n');
}

void AppState::setExportingDiagnostics(bool exporting) {
    assignObserved<SetterKind::transient>(isExportingDiagnostics_, exporting,
                                          [this] { Q_EMIT isExportingDiagnosticsChanged(); });
}

// Returns false without ever calling `done` when an export is already running. Otherwise it
// returns true and `done` runs later on the main queue.
bool AppState::exportDiagnostics(const std::optional<QString>& folder, ExportCompletion done) {
    // One at a time: a second press while the first writes would only race it.
    if (isExportingDiagnostics_)
        return false;
    // Raised before anything is queued and lowered only in the main-queue block, so the guard
    // above covers the whole export.
    setExportingDiagnostics(true);
    const QString summary = diagnosticsSummary();
    const QString metrics = telemetry_->metricsSummary();
    const QPointer<AppState> weak(this);
    // The lambda is mutable so that `done` can really be moved into the inner one; a const capture
    // would be copied.
    diagnosticsQueue_->async([weak, summary, metrics, folder, done = std::move(done)]() mutable {
        auto bundle = DiagnosticsService::exportBundle(summary, metrics, std::nullopt, folder);
        platform::dispatch::mainQueue().post(
            [weak, bundle = std::move(bundle), done = std::move(done)] {
                // Lowered before `done` runs, so the callback may itself start another export.
                if (weak)
                    weak->setExportingDiagnostics(false);
                // Tested apart from `weak`: the caller gets its answer even if the AppState is
                // gone.
                if (done)
                    done(bundle);
            });
    });
    return true;
}

void AppState::reportProblem() {
    const QString summary = diagnosticsSummary();
    const QString metrics = telemetry_->metricsSummary();
    const QPointer<AppState> weak(this);
    diagnosticsQueue_->async([weak, summary, metrics] {
        const QString logs = DiagnosticsService::captureRecentLogs(
            appBundleIdentifier(), kReportLogEntries, kReportLogSeconds);
        // Passes the log text captured just above, so bundle and HTML report show the same
        // entries; exportDiagnostics passes no log text.
        auto bundle = DiagnosticsService::exportBundle(summary, metrics, logs);
        platform::dispatch::mainQueue().post(
            [weak, summary, metrics, logs, bundle = std::move(bundle)] {
                const QString text = DiagnosticsService::reportHeader(summary);
                const auto report = ProblemReport::makeHTMLReport(text, logs, metrics);
                if (!weak)
                    return;
                // The HTML report goes first, so it is the file revealed below if mail sharing
                // fails; the bundle takes that place only when no report was made.
                QStringList attachments;
                if (report)
                    attachments << *report;
                if (bundle)
                    attachments << *bundle;
                ShellHost& shell = weak->shell();
                const ProcessLauncher launch = [&shell](const QString& program,
                                                        const QStringList& arguments) {
                    return shell.launchProcess(program, arguments);
                };
                // Mail with attachments ends the job. If that fails, the first file is revealed
                // and a support email opened as well; with nothing to attach, only the email is
                // opened.
                if (!attachments.isEmpty()) {
                    if (ProblemReport::shareByMail(attachments, mailBody(), launch))
                        return;
                    shell.revealFile(attachments.front());
                }
                DiagnosticsService::openSupportEmail(launch);
            });
    });
}

} // namespace tavrin
