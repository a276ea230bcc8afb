#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"
#include "support/ReliabilityMetrics.h"
#include "support/UpdateState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace tavrin::selfcheck {

/// The settings and lifecycle self-check ("--tavrin-settings-selftest"): the update
/// check against a signed feed served on the loopback interface (real parser, checker,
/// version comparison and Ed25519 verification with keys made for the run), redaction
/// and the diagnostics bundle, consent-gated reliability telemetry, the settings
/// section's persistence, and the route marker plus a live wake recovery of a direct
/// bridge on the default output.
///
/// Lines go to standard error in the two-space form with a detail; the report file is
/// rewritten after every line, so a run that dies midway still leaves its record.
///
/// Threading: main thread; the update checks and the live step wait in nested event loops.
class SettingsLifecycleSelfTest : public SelfCheckSuite<SettingsLifecycleSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-settings-selftest";
    static constexpr const char* kReportFileName = "tavrin-settings-selftest.txt";
    static constexpr int kRuleLength = 57;

    static int run(const QStringList& arguments);
    static void runSteps(SelfCheckReport& report);

    static void checkUpdates(SelfCheckReport& report);
    static void checkDiagnostics(SelfCheckReport& report);
    static void checkTelemetry(SelfCheckReport& report);
    static void checkPersistence(SelfCheckReport& report);
    static void checkLifecycle(SelfCheckReport& report);

    /// A path in the suite's private temporary folder ending in "tavrin-p19-<tag>-<UUID>";
    /// nothing is created.
    static QString temporaryPath(const QString& tag);
    /// Removes each path (a folder with its contents); failures are ignored.
    static void removeTemporaryItems(const QStringList& paths);
};

namespace settingscheck {

/// "state=" and the state's case, with the offered version or the failure's sentence.
std::string stateText(const UpdateState& state);

/// Underrun frames a wake recovery may cost: a fifth of a second at the bridge rate
/// (fraction cut off); 9600 when the rate is unknown or not positive.
std::uint64_t underrunLimit(std::optional<double> deviceRate);
/// The rate a bridge runs at: the device's when known and positive, else 48000.
double bridgeRate(std::optional<double> deviceRate);

/// Share of counted launches that did not end uncleanly: 1 with no launch counted,
/// never below 0.
double crashFreeRate(const ReliabilityMetrics& metrics);

/// One update-feed item as a single line.
struct FeedItem {
    QString shortVersion;
    QString version;
    QString minimumSystemVersion;
    std::optional<QString> channel;
    std::optional<QString> driverVersion;
    QString downloadUrl;
    QString signature;
    qint64 length = 0;
};
QByteArray feedItem(const FeedItem& item);
/// The XML declaration, the RSS root with both namespaces, the channel, the items
/// joined by line feeds, and the closing tags.
QByteArray feedDocument(const QList<QByteArray>& items);

/// An uncompressed tar archive holding "Tavrin/VERSION" (the version and a line feed)
/// and then "Tavrin/payload": what a release archive carries for the version check.
QByteArray releaseArchive(const QByteArray& version, const QByteArray& payload);

} // namespace settingscheck

} // namespace tavrin::selfcheck
