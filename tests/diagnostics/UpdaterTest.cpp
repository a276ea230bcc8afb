/*
 * Checks how Updater runs update checks and publishes their states, and how the installed driver's
 * version is read from disk. The checker used here only records each request with its completion,
 * so a test decides when checks finish and in which order. The fixture counts stateChanged signals
 * to tell a real change from a repeated one. The driver tests build a bundle in a temporary
 * directory and read it back, once with a property list and once with a JSON manifest.
 */
#include "support/Updater.h"

#include "support/DiagnosticsService.h"
#include "support/ProductInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

/// A checker whose checks finish when the test says so.
class ManualChecker : public UpdateChecking {
public:
    struct Call {
        UpdateChannel channel;
        QString currentVersion;
        std::optional<QString> driverVersion;
        Completion completion;
    };
    void checkForUpdate(UpdateChannel channel, const QString& currentVersion,
                        const std::optional<QString>& installedDriverVersion,
                        Completion completion) override {
        // The completion is stored and not run, which leaves the updater in its checking state
        // until the test calls it.
        calls.push_back({channel, currentVersion, installedDriverVersion, std::move(completion)});
    }
    std::vector<Call> calls;
};

// Two states built here differ in nothing but the item's version, which is what the change tests
// rely on.
UpdateState availableWith(const QString& version) {
    AppcastItem item;
    item.version = version;
    return UpdateState::available({item, true, false});
}

struct UpdaterTest : ::testing::Test {
    // Shared with the updater, so recorded completions outlive it when a test destroys the updater
    // first.
    std::shared_ptr<ManualChecker> checker = std::make_shared<ManualChecker>();
    // The driver version is supplied by a callback; the fixed "7" lets a test see that it reaches
    // the checker.
    std::unique_ptr<Updater> updater = std::make_unique<Updater>(
        QStringLiteral("100"), QStringLiteral("1.0"),
        [] { return std::optional<QString>(QStringLiteral("7")); }, checker);
    int notifications = 0;

    void SetUp() override {
        QObject::connect(updater.get(), &Updater::stateChanged, [this] { ++notifications; });
    }
};

TEST_F(UpdaterTest, ACheckPassesItsInputsAndPublishesItsResult) {
    std::vector<UpdateState> completed;
    updater->checkForUpdates(UpdateChannel::beta,
                             [&](const UpdateState& s) { completed.push_back(s); });
    EXPECT_TRUE(updater->state().isChecking());
    ASSERT_EQ(checker->calls.size(), 1u);
    EXPECT_EQ(checker->calls[0].channel, UpdateChannel::beta);
    EXPECT_EQ(checker->calls[0].currentVersion, "100");
    EXPECT_EQ(checker->calls[0].driverVersion, "7");
    checker->calls[0].completion(UpdateState::upToDate());
    EXPECT_EQ(updater->state(), UpdateState::upToDate());
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], UpdateState::upToDate());
}

TEST_F(UpdaterTest, OnlyTheNewestCheckPublishesAndCompletes) {
    int firstCompletions = 0;
    int secondCompletions = 0;
    updater->checkForUpdates(UpdateChannel::stable,
                             [&](const UpdateState&) { ++firstCompletions; });
    updater->checkForUpdates(UpdateChannel::stable,
                             [&](const UpdateState&) { ++secondCompletions; });
    ASSERT_EQ(checker->calls.size(), 2u);
    // The second check finishes first, and then the first one reports a late failure. That failure
    // belongs to a superseded check, so version 101 stays published.
    checker->calls[1].completion(availableWith(QStringLiteral("101")));
    checker->calls[0].completion(
        UpdateState::failed(UpdateFailure::Kind::network, QStringLiteral("late")));
    EXPECT_EQ(updater->state(), availableWith(QStringLiteral("101")));
    // The completion of a superseded check is dropped altogether, not merely delayed.
    EXPECT_EQ(firstCompletions, 0);
    EXPECT_EQ(secondCompletions, 1);
}

TEST_F(UpdaterTest, StateNotifiesOnlyOnRealChanges) {
    const auto failure = UpdateState::failed(UpdateFailure::Kind::feed, QStringLiteral("x"));
    updater->setState(failure);
    // An equal state must not signal again, so the count is still 1 after this call.
    updater->setState(failure);
    EXPECT_EQ(notifications, 1);
    updater->setState(availableWith(QStringLiteral("1")));
    // Both states are "available", but their versions differ, so each one signals: 1 + 2 = 3.
    updater->setState(availableWith(QStringLiteral("2")));
    EXPECT_EQ(notifications, 3);
    // The kind takes part in the comparison, so the same message under another kind is a different
    // state.
    EXPECT_NE(UpdateState::failed(UpdateFailure::Kind::feed, QStringLiteral("x")),
              UpdateState::failed(UpdateFailure::Kind::network, QStringLiteral("x")));
}

TEST_F(UpdaterTest, ReleasedUpdaterStillCompletesButPublishesNothing) {
    std::optional<UpdateState> completed;
    updater->checkForUpdates(UpdateChannel::stable, [&](const UpdateState& s) { completed = s; });
    // The updater goes away while its check is still open; the completion in the checker must not
    // touch it.
    updater.reset();
    checker->calls[0].completion(UpdateState::upToDate());
    EXPECT_EQ(completed, UpdateState::upToDate());
}

TEST(InstalledDriverVersion, ReadsCFBundleVersionFromTheBundlesPlist) {
    QTemporaryDir dir;
    const QString bundle = dir.path() + QStringLiteral("/TavrinDriver.driver");
    EXPECT_EQ(installedDriverVersion(bundle), std::nullopt); // not installed
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    // Truncating makes each call replace the previous list. The file is closed when the lambda
    // returns, so the text is on disk before it is read. ASSERT_TRUE returns early on failure,
    // which needs a lambda returning void.
    const auto writePlist = [&](const QByteArray& dict) {
        QFile file(bundle + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" +
                   dict + "</dict></plist>");
    };
    // The nested dictionary comes first and holds a CFBundleVersion of 9. Only the key at the top
    // level counts, so a search for the first match would wrongly give 9.
    writePlist("<key>CFBundleName</key><string>TavrinDriver</string><key>Nested</"
               "key><dict><key>CFBundleVersion</key>"
               "<string>9</string></dict><key>CFBundleVersion</key><string>3.0.1</string>");
    EXPECT_EQ(installedDriverVersion(bundle), QStringLiteral("3.0.1"));
    // The version must be a string; an integer value counts as no version.
    writePlist("<key>CFBundleVersion</key><integer>3</integer>");
    EXPECT_EQ(installedDriverVersion(bundle), std::nullopt);
    // The string element is never closed, so the XML is malformed and the "3" already read must
    // not be returned.
    writePlist("<key>CFBundleVersion</key><string>3");
    EXPECT_EQ(installedDriverVersion(bundle), std::nullopt);
}

// The version of the plug-in the helper installed, read from its signed manifest: the
// copy shipped beside the program says nothing about what is installed.
TEST(InstalledDriverVersion, IsTheInstalledBundlesManifestVersion) {
    EXPECT_EQ(installedDriverBundlePath(),
              QStringLiteral("/var/lib/tavrin/plug-ins/TavrinDriver.driver"));
    QTemporaryDir dir;
    const QString bundle = dir.path() + QStringLiteral("/TavrinDriver.driver");
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    // This bundle has a manifest and no Info.plist, so the version can only come from the JSON.
    QFile manifest(bundle + QStringLiteral("/Contents/Manifest.json"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(R"({"identifier":"com.quarrowhill.tavrin.driver","version":"2.4","files":{}})");
    // The file object is still in scope, so it has to be closed by hand for the buffered text to
    // be written before the read.
    manifest.close();
    EXPECT_EQ(installedDriverVersion(bundle), QStringLiteral("2.4"));
    // The report header is given the same bundle path and must show the version found there.
    EXPECT_TRUE(DiagnosticsService::reportHeader(QString(), bundle).contains("yes (v2.4)"));
}

} // namespace
} // namespace tavrin
