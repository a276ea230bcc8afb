// The engine suite against a stepped simulated machine: its offline steps, the step
// filter, and failures injected through the machine (never by editing the suite).
#include "selfcheck/EngineSelfTest.h"

#include "devices/RouteMarker.h"
#include "platform/audio/MachineDescription.h"
#include "support/ScopedAudioServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

namespace audio = platform::audio;

// The fixture machine has one stereo output that is both the default and the system default, so a
// fault on "spk" hits the device the live steps use. No sample rate is set here; the description's
// own default is what the router step prints as 48000 Hz. Expected lines spell out the device
// name, so renaming it breaks them.
std::shared_ptr<audio::SimulatedAudioServer> machine() {
    audio::MachineDescription m;
    audio::DeviceDescription speakers;
    speakers.uid = "spk";
    speakers.name = "Desk Speakers";
    speakers.outputChannels = 2;
    speakers.bufferFrames = 256;
    m.devices.push_back(speakers);
    m.defaultOutputUID = "spk";
    m.defaultSystemOutputUID = "spk";
    return std::make_shared<audio::SimulatedAudioServer>(m);
}

// What one run leaves behind for the checks. The status starts at -1, which matches neither a
// passing 0 nor a failing 1, and an empty file string means the report could not be read back.
struct SuiteRun {
    int status = -1;
    std::vector<std::string> lines;
    std::string console;
    std::string file;

    // Compares whole lines, so indentation, verdict tag and figures must all match.
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Looks for the text inside single lines; it suits headings whose tail does not matter to the
    // test.
    bool mentions(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

// The console sink writes into run by reference, so run is declared before the report and is
// destroyed after it. The report file lives in a temporary directory that disappears when this
// function returns, so its text has to be copied into run here.
SuiteRun runSuite(const char* only) {
    QTemporaryDir dir;
    const QString path = dir.filePath("engine.txt");
    SuiteRun run;
    SelfCheckReport report(SelfCheckReport::Kind::standardError,
                           [&run](std::string_view t) { run.console += t; }, {});
    const QStringList arguments = {"Tavrin", "--tavrin-engine-selftest", "--tavrin-selftest-only",
                                   only,     "--tavrin-selftest-out",    path};
    run.status = EngineSelfTest::run(arguments, report);
    run.lines = report.lines();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        run.file = file.readAll().toStdString();
    return run;
}

TEST(EngineSelfTest, OfflineStepsPassWithTheirMeasuredFigures) {
    test::ScopedAudioServer server(machine());
    const SuiteRun run = runSuite("1,2,3");
    EXPECT_EQ(run.status, 0);
    // The lines carry measured figures, so a step that passes with other numbers is caught too.
    // For the overflow line, 12 frames offered and 8 written leave 4 dropped.
    for (const char* line : {
             "   [PASS] max sample error = 0.0 over 2048 frames (expected exactly 0)",
             "   [PASS] 0.5× gain: max error = 0.0 (expected exactly 0)",
             "   [PASS] chain transparent again after removing the gain",
             "   [PASS] wraparound FIFO order intact over 600 frames",
             "   [PASS] underrun: 0 real frames, zero-filled, underrunFrames=4",
             "   [PASS] overflow: wrote 8/12, droppedFrames=4",
             "RESULT: ALL CHECKS PASSED ✅",
         })
        EXPECT_TRUE(run.has(line)) << line;
    EXPECT_EQ(run.lines.front(), "Tavrin — Audio Engine self-test");
    EXPECT_EQ(run.lines[1], std::string(48, '='));
}

TEST(EngineSelfTest, TheFilterDecidesWhichStepsRunAndSaysSo) {
    test::ScopedAudioServer server(machine());
    // The steps are asked for in reverse, so the order check at the end can tell the suite's order
    // from the order of the list.
    const SuiteRun run = runSuite("3,1");
    EXPECT_TRUE(run.mentions("1. NULL TEST"));
    EXPECT_TRUE(run.mentions("3. RING"));
    EXPECT_FALSE(run.mentions("2. GAIN TEST"));
    EXPECT_FALSE(run.mentions("5. LIVE ROUTE"));
    EXPECT_FALSE(run.mentions("7. DRIFT RESAMPLER"));
    // A step that is left out still prints a line under its number, so a reader of the report can
    // tell it from one that vanished.
    EXPECT_TRUE(run.has("2. (not selected by --tavrin-selftest-only)"));
    EXPECT_TRUE(run.has("8. (not selected by --tavrin-selftest-only)"));
    // If step 3 were missing, at3 would be the end iterator and still compare greater than at1;
    // the two mentions checks above rule that case out.
    const auto at1 = std::find_if(run.lines.begin(), run.lines.end(),
                                  [](const auto& l) { return l.starts_with("1. NULL"); });
    const auto at3 = std::find_if(run.lines.begin(), run.lines.end(),
                                  [](const auto& l) { return l.starts_with("3. RING"); });
    EXPECT_LT(at1, at3) << "steps keep the suite's own order";
}

TEST(EngineSelfTest, RouterStepPassesAndLeavesNoMarker) {
    test::ScopedAudioServer server(machine());
    const SuiteRun run = runSuite("4");
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_TRUE(run.has("   output devices: Desk Speakers"));
    EXPECT_TRUE(run.has("   default output: Desk Speakers — 48000 Hz, 2 ch"));
    EXPECT_TRUE(run.has("   [PASS] route marker write→read→clear round-trips"));
    // Read from outside the suite after the run has ended, so the test does not rely on the step's
    // own round-trip line to know the marker is gone.
    EXPECT_FALSE(RouteMarker::read());
}

// A fault of the machine makes one step fail: the run goes on, the verdict and the exit
// status say so, and the report file ends in the failing verdict.
struct FaultCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Pairs an offline step, which does not meet the fault, with the step that does; the first
    // supplies the [PASS] line the test looks for.
    const char* steps;
    // A plain function pointer, so the lambdas below cannot capture; they look the device up in
    // the server they are handed.
    void (*inject)(audio::SimulatedAudioServer&);
    const char* failingLine;
};

// Holds no state of its own and only carries the parameter; each case builds a fresh machine, so a
// fault cannot leak into the next one.
class InjectedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, FailsTheStepThatMeetsIt) {
    const FaultCase& c = GetParam();
    test::ScopedAudioServer server(machine());
    // Injected after the machine exists, because the device ID comes from it, and before the run,
    // so the suite meets the fault at its first attempt.
    c.inject(*server);
    const SuiteRun run = runSuite(c.steps);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.has(c.failingLine)) << run.console;
    EXPECT_TRUE(run.mentions("[PASS]")) << "the other checks still ran";
    EXPECT_EQ(run.lines.back(), "RESULT: FAILURES PRESENT ❌");
    // Needed before the last check: searching for an empty string returns position 0, so an
    // unwritten file would count as matching the console. The console may hold more after the
    // file's text, which is why only the start is compared.
    ASSERT_FALSE(run.file.empty());
    EXPECT_TRUE(run.file.ends_with("\nRESULT: FAILURES PRESENT ❌\n"));
    EXPECT_EQ(run.console.find(run.file), 0u) << "console and file carry the same lines";
}

INSTANTIATE_TEST_SUITE_P(
    EngineSelfTest, InjectedFault,
    ::testing::Values(
        FaultCase{"IOProcStartRefused", "1,5",
                  [](audio::SimulatedAudioServer& s) {
                      // The same refusal serves the watchdog case further down; there it is the
                      // selected step that decides which line fails.
                      s.failIOProcStart(s.deviceID("spk"), audio::kStatusIllegalOperation);
                  },
                  "   [FAIL] engine.startDirect → running on Desk Speakers"},
        FaultCase{"LowLatencyStartRefused", "3,8",
                  [](audio::SimulatedAudioServer& s) {
                      // Refuses the creation of the callback rather than its start, so the
                      // low-latency step fails one stage earlier than the direct route does.
                      s.failIOProcCreate(s.deviceID("spk"), audio::kStatusIllegalOperation);
                  },
                  "   [FAIL] low-latency engine start"},
        FaultCase{"WatchdogBridgeRefused", "2,6",
                  [](audio::SimulatedAudioServer& s) {
                      s.failIOProcStart(s.deviceID("spk"), audio::kStatusIllegalOperation);
                  },
                  "   [FAIL] induced-silence bridge start"},
        FaultCase{"DefaultOutputUnreadable", "1,4",
                  [](audio::SimulatedAudioServer& s) {
                      // The default output is still set on the machine; only reading it fails, so
                      // the step has to report an error and not an absent device.
                      s.failPropertyReads(audio::kSystemObject, audio::kPropertyDefaultOutputDevice,
                                          audio::kScopeGlobal);
                  },
                  "   [FAIL] read default output"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineSelfTest, ControllerFiguresFollowTheLaw) {
    EXPECT_DOUBLE_EQ(EngineSelfTest::controllerRatio(3.0, 1.0), 1.002);
    EXPECT_DOUBLE_EQ(EngineSelfTest::controllerRatio(-1.0, 1.0), 0.998);
    EXPECT_EQ(EngineSelfTest::controllerRatio(0.0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(EngineSelfTest::controllerRatio(-1.0, 0.25), 0.2495);
}

TEST(EngineSelfTest, ThdnOfAPureToneIsFarBelowItsDistortedCopy) {
    std::vector<float> tone(4096);
    std::vector<float> clipped(4096);
    // This is 750 Hz, which fits exactly 64 cycles into the 4096 samples. With whole cycles the
    // tone does not leak into neighbouring bins, which would otherwise be counted as distortion.
    const double f = 48000.0 * 64 / 4096;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = float(0.5 * std::sin(2 * M_PI * f * double(i) / 48000.0));
        // Cutting a 0.5 peak at 0.3 flattens both crests and adds harmonics, while the fundamental
        // stays at the same frequency.
        clipped[i] = std::clamp(tone[i], -0.3f, 0.3f);
    }
    const double clean = EngineSelfTest::thdnDB(tone, 48000.0, f);
    EXPECT_LT(clean, -100.0);
    EXPECT_GT(EngineSelfTest::thdnDB(clipped, 48000.0, f), -30.0);
    // A length that cannot be transformed yields 0 dB, which fails any limit that asks for a
    // strongly negative figure.
    EXPECT_EQ(EngineSelfTest::thdnDB(std::span<const float>(tone).first(3000), 48000.0, f), 0.0)
        << "not a power of two";
}

} // namespace
} // namespace tavrin::selfcheck
