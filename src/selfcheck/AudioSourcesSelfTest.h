#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::selfcheck {

/// The audio sources' self-check ("--tavrin-sources-selftest"): the stored source
/// choice survives a save and a relaunch and decodes tolerantly; the chooser picks the
/// right producer and degrades gracefully; the file player really feeds a ring at the
/// engine's rate, loops, and feeds exact silence while paused; the input list holds
/// only real hardware inputs; and, with microphone consent already given, a real input
/// device delivers frames.
///
/// A failing check never stops the run. Threading: main thread; the ring reads wait in
/// a nested event loop while the feeder and capture threads run.
class AudioSourcesSelfTest : public SelfCheckSuite<AudioSourcesSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-sources-selftest";
    static constexpr const char* kReportFileName = "tavrin-sources-selftest.txt";
    static constexpr int kRuleLength = 45;

    /// Its lines go to standard output, checks in the "  [PASS] name  (detail)" shape.
    static int run(const QStringList& arguments) {
        SelfCheckReport report(SelfCheckReport::Kind::standardOutput);
        return SelfCheckSuite::run(arguments, report);
    }
    static void runSteps(SelfCheckReport& report);

    static void stepState(SelfCheckReport& report);
    static void stepChooser(SelfCheckReport& report);
    static void stepFileFeed(SelfCheckReport& report);
    static void stepInputList(SelfCheckReport& report);
    static void stepLiveInput(SelfCheckReport& report);

    /// Interleaved stereo: a 440 Hz sine at 0.5 from phase 0, both channels alike,
    /// sample i = float(sin(i·2π·440/rate))·0.5.
    static std::vector<float> toneSamples(std::int64_t frames, double sampleRate);
    /// Writes the tone as a fresh 32-bit float WAV file in the suite's private folder;
    /// nothing when it cannot be written.
    static std::optional<QString> writeTone(std::int64_t frames, double sampleRate);
};

} // namespace tavrin::selfcheck
