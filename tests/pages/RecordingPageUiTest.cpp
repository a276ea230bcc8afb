#include "analysis/AnalysisHub.h"
#include "appstate/RecordingController.h"
#include "appstate/ShellHost.h"
#include "audioengine/AudioEngine.h"
#include "features/recording/RecordingEngine.h"
#include "support/ui/PageHarness.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// A shell that only notes what it was asked to show.
class RecordingNotingShell final : public NoShellHost {
public:
    bool revealFile(const QString& path) override {
        revealed.append(path);
        return true;
    }
    bool launchProcess(const QString& program, const QStringList& arguments) override {
        launched.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        return true;
    }
    QStringList revealed, launched;
};

// The recording page on the demo machine (the engine plays to the USB headset): the
// record button starts a real recording into a private folder and stops it; the file
// is read from the disk and the recent list.
class RecordingPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.makeDemoState();
        harness.state().setShellHost(&shell);
        ASSERT_TRUE(harness.state().engine().isRunning());
        harness.state().recording().setRecordingDestination(folder.path());
        ASSERT_TRUE(harness.load("Recording", QSize(880, 900)))
            << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        harness.state().setShellHost(nullptr);
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    /// Plays a tenth of a second of audio through the engine.
    void play() {
        harness.clock().advance(platform::dispatch::Seconds(0.1));
        harness.machine().tick(harness.machine().deviceID("USBHeadset-0001"), 10);
        harness.settle();
    }
    RecordingEngine& files() { return harness.state().recording().engine(); }

    QTemporaryDir folder;
    RecordingNotingShell shell;
    PageHarness harness;
};

TEST_F(RecordingPageUiTest, theRecordButtonRecordsAFileThatJoinsTheRecentList) {
    QQuickItem* record = harness.item("recordButton");
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->isEnabled());
    EXPECT_TRUE(harness.item("recentEmpty")->isVisible());

    harness.click(record);
    ASSERT_TRUE(harness.waitFor([&] { return files().isRecording(); }));
    QQuickItem* stop = harness.item("stopButton");
    ASSERT_TRUE(harness.waitFor([&] { return stop->isVisible(); }));
    EXPECT_FALSE(harness.item("readyCard")->isVisible());
    for (int i = 0; i < 5; ++i)
        play();

    harness.click(stop);
    ASSERT_TRUE(harness.waitFor([&] {
        play();
        return !files().isRecording();
    }));
    const auto& recent = harness.state().recording().recordingSettings().recentRecordings;
    ASSERT_EQ(recent.size(), 1u);
    const QFileInfo file(recent.front().path);
    EXPECT_TRUE(file.isFile());
    EXPECT_GT(file.size(), 0);
    EXPECT_EQ(file.absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    EXPECT_EQ(shell.revealed, QStringList{recent.front().path}) << "stopping reveals the file";

    ASSERT_TRUE(harness.waitFor([&] { return harness.item("recentRow0") != nullptr; }));
    EXPECT_FALSE(harness.item("recentEmpty")->isVisible());
    QQuickItem* playButton = PageHarness::itemUnder(harness.item("recentRow0"), "playButton");
    ASSERT_NE(playButton, nullptr);
    harness.click(playButton);
    EXPECT_EQ(shell.launched, QStringList{QStringLiteral("xdg-open ") + recent.front().path});
}

// A recording that cannot start says why inside the page's column, at a wide window too
// (whose centred column is narrower than the pane): a long reason wraps, never runs out
// of the window.
TEST_F(RecordingPageUiTest, aFailureToStartWrapsInsideThePagesColumnAtAWideWindow) {
    // A folder no file can be made in, even by root.
    harness.state().recording().setRecordingDestination(QStringLiteral("/proc/self"));
    ASSERT_TRUE(harness.load("Recording", QSize(1400, 900)));
    harness.click(harness.item("recordButton"));
    QQuickItem* failure = harness.item("failure");
    ASSERT_NE(failure, nullptr);
    ASSERT_TRUE(harness.waitFor([&] { return failure->isVisible(); }))
        << "the start did not fail: nothing to judge";
    QQuickItem* levels = harness.item("levelsCard");
    ASSERT_NE(levels, nullptr);
    const QRectF column = levels->mapRectToScene(QRectF(0, 0, levels->width(), levels->height()));
    const QRectF shown = failure->mapRectToScene(QRectF(0, 0, failure->width(), failure->height()));
    EXPECT_LE(shown.right(), column.right()) << failure->property("text").toString().toStdString();
    EXPECT_GE(shown.left(), column.left());
}

TEST_F(RecordingPageUiTest, theLevelsCardShowsTheOutputMeterAndCountsAsItsViewer) {
    AnalysisHub& hub = harness.state().analysisHub();
    EXPECT_EQ(hub.viewerCount(AnalysisStream::meters), 1);
    MeterTick tick;
    tick.peakLDB = -6;
    tick.rmsLDB = -12;
    tick.peakRDB = -20;
    tick.rmsRDB = -26;
    QQuickItem* left = harness.item("leftLevelBar");
    QQuickItem* right = harness.item("rightLevelBar");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    // The running engine's own meter ticks (silence here) may land between this tick and
    // the read: the tick is applied again until the bars show it, or the wait ends.
    EXPECT_TRUE(harness.waitFor([&] {
        hub.meter().apply(tick);
        harness.settle();
        return left->property("peakDB").toDouble() == -6 &&
               right->property("rmsDB").toDouble() == -26;
    })) << "the bars show "
        << left->property("peakDB").toDouble() << " dB peak left, "
        << right->property("rmsDB").toDouble() << " dB RMS right";
    harness.state().setEnabled(false);
    ASSERT_TRUE(harness.waitFor([&] { return !harness.state().engine().isRunning(); }));
    EXPECT_EQ(hub.viewerCount(AnalysisStream::meters), 0) << "no meters while the engine is off";
}

TEST_F(RecordingPageUiTest, theRecordToDialogConfirmsWithSave) {
    QObject* dialog = harness.page()->findChild<QObject*>(QStringLiteral("recordToDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("acceptLabel").toString(), QStringLiteral("Save"));
    EXPECT_EQ(dialog->property("fileMode").toInt(), 2) << "FileDialog.SaveFile";
}

TEST_F(RecordingPageUiTest, theFormatPickerChoosesTheNextRecordingsFormat) {
    QQuickItem* picker = harness.item("formatPicker");
    ASSERT_NE(picker, nullptr);
    harness.click(picker);
    QQuickItem* flac = nullptr;
    ASSERT_TRUE(harness.waitFor([&] {
        flac = PageHarness::itemUnder(harness.window().contentItem(), "popUpItem3");
        return flac && flac->isVisible();
    }));
    harness.click(flac);
    ASSERT_TRUE(harness.waitFor([&] {
        return harness.state().recording().recordingSettings().format == RecordingFormat::flac;
    }));
}

} // namespace
} // namespace tavrin::test
