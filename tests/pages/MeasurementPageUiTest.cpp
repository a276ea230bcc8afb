/*
 * Drives the measurement page against a simulated machine, from the click on its button to the
 * applied correction and the exported filter text. The fixture adds an input-only microphone,
 * loads the page and then acts as the room: step() copies the published sweep into the microphone
 * and moves the machine on by 50 ms. A take only advances while step() runs, so the tests call it
 * from inside their waits. The checks read both the page's items and the state behind them, since
 * one can change before the other.
 */
#include "appstate/AppState.h"
#include "appstate/PresetsController.h"
#include "appstate/RecordingController.h"
#include "design/EQExportPanel.h"
#include "features/measurement/MeasurementSession.h"
#include "features/measurement/SweepPlaybackSource.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/permissions/Permissions.h"
#include "state/filtertext/ParametricTextIO.h"
#include "support/TestValues.h"
#include "support/ui/PageHarness.h"

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace tavrin::test {
namespace {

using namespace platform::audio;
namespace permissions = platform::permissions;

constexpr const char* kRoomMicUID = "RoomMic-0001";

// The measurement page on the demo machine with a measurement microphone in a simulated
// room: the page's button plays the sweep through the engine, the room answers it into
// the microphone, and the page's result is applied to the correction layer.
class MeasurementPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulated permissions live outside the fixture, so they are reset before and after
        // each test. Access is granted before the page loads, so the page starts out with a usable
        // microphone.
        permissions::resetSimulated();
        permissions::setState(permissions::PermissionKind::microphone,
                              permissions::PermissionState::authorized);
        harness.makeDemoState();
        DeviceDescription d;
        d.uid = kRoomMicUID;
        d.name = "Room Mic";
        d.transport = kTransportUSB;
        d.inputChannels = 2;
        d.outputChannels = 0;
        d.outputVolumeElements = {};
        d.hasMute = false;
        // Must match the 512 in step(), which turns 50 ms into cycles of this length.
        d.bufferFrames = 512;
        mic = harness.machine().addDevice(d);
        // Being the default input is what makes the page name this device in its microphone line.
        ASSERT_EQ(harness.machine().setProperty(
                      kSystemObject, {kPropertyDefaultInputDevice, kScopeGlobal, kElementMain},
                      PropertyValue::u32(mic)),
                  0);
        MeasurementState settings = harness.state().recording().measurement();
        // A short sweep keeps the number of steps down: at 50 ms a step, one second takes 20. The
        // settings are stored before the page loads and before a take can read them.
        settings.sweepSeconds = 1.0;
        settings.irSeconds = 0.3;
        harness.state().recording().setMeasurement(settings);
        ASSERT_TRUE(harness.load("Measurement", QSize(880, 1400)))
            << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        // A warning raised anywhere in a test fails it here, even if its own checks passed.
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
        permissions::resetSimulated();
    }
    /// One 50 ms step of the machine. Once the sweep is published, the room plays it,
    /// a little quieter and with one reflection, into the microphone.
    void step() {
        // The room is added once per test; a second client would lay another copy of the sweep
        // over the first.
        if (!roomAnswered) {
            // The cast gives null while no source is published, or while it is of another type,
            // and the step then only moves time on.
            if (auto* sweep = dynamic_cast<SweepPlaybackSource*>(
                    harness.state().measurementPlaybackSource().get())) {
                const auto& samples = sweep->sweep().samples;
                ClientDescription c;
                c.pid = test::simulatedPID(900);
                c.name = "room";
                c.signal = ClientDescription::Signal::buffer;
                c.loops = false;
                c.deviceUID = kRoomMicUID;
                c.feedsInput = true;
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    // The reflection comes 240 samples late, 5 ms at 48 kHz. The gains 0.7 and 0.3
                    // add up to 1, so the sum cannot exceed the sweep's own peak.
                    const float echo = i >= 240 ? 0.3f * samples[i - 240] : 0.0f;
                    const float v = 0.7f * samples[i] + echo;
                    // Pushed twice because the microphone has two input channels and the frames
                    // are interleaved.
                    c.frames.push_back(v);
                    c.frames.push_back(v);
                }
                harness.machine().addClient(c);
                roomAnswered = true;
            }
        }
        // 50 ms is 4.6875 cycles of 512 frames, and only whole cycles can be ticked. The first
        // step runs 4 and keeps 0.6875; the second has 5.375, runs 5 and keeps 0.375. Without the
        // carry the device would fall behind the clock.
        owed += 0.05 * 48000 / 512;
        const auto cycles = static_cast<std::uint32_t>(owed);
        owed -= cycles;
        harness.machine().tick(mic, cycles);
        harness.clock().advance(platform::dispatch::Seconds(0.05));
        harness.settle();
        // The take's analysis runs off the main thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    MeasurementSession& session() { return harness.state().recording().measurementSession(); }

    PageHarness harness;
    AudioObjectID mic = 0;
    bool roomAnswered = false;
    // Fraction of a cycle carried from one step to the next, below 1 between steps.
    double owed = 0;
};

TEST_F(MeasurementPageUiTest, aTakeFromThePageIsFittedAndAppliedAsTheCorrection) {
    EXPECT_FALSE(harness.item("resultCard")->isVisible()) << "nothing measured yet";
    EXPECT_EQ(harness.item("microphoneLine")->property("text").toString(),
              QStringLiteral("Records from Room Mic."));
    QQuickItem* measure = harness.item("measureButton");
    ASSERT_TRUE(measure->isEnabled());
    harness.click(measure);
    ASSERT_TRUE(harness.waitFor([&] { return session().isMeasuring(); }));
    EXPECT_TRUE(harness.item("measureProgress")->isVisible());

    // The predicate does the work: each poll steps the machine once, then asks whether the take
    // has ended.
    ASSERT_TRUE(harness.waitFor(
        [&] {
            step();
            return !session().isMeasuring();
        },
        60000));
    // Checked before the takes, so that a failed take reports its own message instead of a wrong
    // count.
    ASSERT_FALSE(session().lastFailure()) << session().lastFailure()->message().toStdString();
    ASSERT_EQ(session().takes().size(), 1u);
    ASSERT_TRUE(harness.waitFor([&] { return harness.item("resultCard")->isVisible(); }));

    // A copy, so it still holds the applied fit when later steps change the state.
    const auto fit = harness.state().recording().roomFitResult();
    ASSERT_TRUE(fit);
    QQuickItem* apply = harness.item("applyButton");
    ASSERT_TRUE(apply->isVisible());
    harness.click(apply);
    // A reference, so the wait below sees the layer change. The values are then compared exactly:
    // applying must not round them.
    const CorrectionState& correction = harness.state().presets().correction();
    ASSERT_TRUE(harness.waitFor([&] { return correction.isEnabled; }));
    EXPECT_EQ(correction.params.preampDB, fit->params.preampDB);
    ASSERT_EQ(correction.params.bands.size(), fit->params.bands.size());
    for (std::size_t i = 0; i < fit->params.bands.size(); ++i) {
        EXPECT_EQ(correction.params.bands[i].frequency, fit->params.bands[i].frequency);
        EXPECT_EQ(correction.params.bands[i].gainDB, fit->params.bands[i].gainDB);
        EXPECT_EQ(correction.params.bands[i].q, fit->params.bands[i].q);
    }
    ASSERT_TRUE(harness.waitFor([&] { return harness.item("appliedLabel")->isVisible(); }));

    // The fitted correction exports as filter text that reads back as the same bands.
    EXPECT_TRUE(harness.item("exportCorrectionButton")->isVisible());
    EXPECT_EQ(harness.item("exportCorrectionButton")->property("help").toString(),
              QStringLiteral("Save the filters as a text file other apps can read"));
    auto* exporter = harness.viewModel()->property("exporter").value<design::EQExportPanel*>();
    ASSERT_NE(exporter, nullptr);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("room.txt"));
    ASSERT_TRUE(exporter->exportTo(QUrl::fromLocalFile(path), 0));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto read = ParametricTextIO::parse(QString::fromUtf8(file.readAll()));
    const auto* parsed = std::get_if<ParametricTextIO::ParsedFile>(&read);
    // Null when the parser returned something other than a parsed file.
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->params.bands.size(), fit->params.bands.size());

    // Another target asks for another correction.
    harness.click(PageHarness::itemUnder(harness.item("targetPicker"), "segment_Flat"));
    ASSERT_TRUE(harness.waitFor(
        [&] { return harness.state().recording().measurement().target == RoomTarget::flat; }));
    // The apply button returns because the fit for the flat target is not the one in the
    // correction layer.
    ASSERT_TRUE(harness.waitFor([&] { return harness.item("applyButton")->isVisible(); }));
}

// The same button starts and stops. One step between the clicks gets the take moving, and stepping
// goes on after the second click because the session needs time to pass before it ends the take.
TEST_F(MeasurementPageUiTest, stopEndsTheTakeWithoutAResult) {
    harness.click(harness.item("measureButton"));
    ASSERT_TRUE(harness.waitFor([&] { return session().isMeasuring(); }));
    step();
    harness.click(harness.item("measureButton"));
    ASSERT_TRUE(harness.waitFor(
        [&] {
            step();
            return !session().isMeasuring();
        },
        60000));
    EXPECT_TRUE(session().takes().empty());
    EXPECT_FALSE(harness.item("resultCard")->isVisible());
}

} // namespace
} // namespace tavrin::test
