#pragma once

#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin {
class SystemTapCaptureSource;
struct FrameRing;
} // namespace tavrin

namespace tavrin::selfcheck {

/// The driverless capture leg's self-check ("--tavrin-tapcapture-selftest"): a global
/// system tap that excludes this process captures what other applications play while
/// it keeps them silent; a tap that cannot be built says so; the engine's bridge runs
/// on it; muting is real and ends with the tap, also when the process holding it is
/// killed; two taps live side by side; a playing application survives a tap rebuilt;
/// whether the tap hands over the producer's samples bit for bit; and the engine's
/// driverless posture starts with the defaults untouched, survives a rebuild and comes
/// back after a failed one, each heard on the speakers.
///
/// Steps run in the order 2, 3, 4, 5, 6, 7, 11, 9, 10, 8, 12, 13 after step 1, each
/// only when "--tavrin-selftest-only" names it (or names nothing usable). A failing
/// check never stops the run.
///
/// Threading: main thread; the pauses are nested event loops while the taps' and the
/// probes' callbacks run on the machine's IO threads.
class TapCaptureSelfTest : public SelfCheckSuite<TapCaptureSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-tapcapture-selftest";
    static constexpr const char* kHoldMuteSwitch = "--tavrin-tap-holdmute-selftest";
    static constexpr const char* kReportFileName = "tavrin-tapcapture-selftest.txt";
    static constexpr int kRuleLength = 48;

    static int run(const QStringList& arguments);
    static void runSteps(SelfCheckReport& report);
    /// The order the numbered steps run in after step 1.
    static const std::vector<int>& stepOrder();

    static void stepSource(SelfCheckReport& report);
    static void stepHonestFailure(SelfCheckReport& report);
    static void stepEngine(SelfCheckReport& report);
    static void stepMuteProof(SelfCheckReport& report);
    static void stepCrashSafety(SelfCheckReport& report);
    static void stepBitExactness(SelfCheckReport& report);
    static void stepTwoTap(SelfCheckReport& report);
    static void stepTapChurn(SelfCheckReport& report);
    /// The engine's driverless posture: it starts without touching the defaults, keeps
    /// capturing across a rebuild, and comes back by itself after a failed one.
    static void stepDriverlessEnable(SelfCheckReport& report);
    static void stepRerouteSurvival(SelfCheckReport& report);
    static void stepFailureRecovery(SelfCheckReport& report);

    /// The child a crash-safety step kills: holds a live capture-role tap (which mutes
    /// the machine's other audio) for up to a minute and never tears it down. Exit 0
    /// after the minute, 2 when the tap cannot be started.
    static int holdMuteChild(const QStringList& arguments);

    // --- Shared routines ------------------------------------------------------------
    /// Pauses in the event loop (the machine's threads keep running).
    static void sleep(double seconds);
    /// Reads the ring empty; what was in it is dropped.
    static void drainRing(FrameRing* ring);
    /// RMS of everything the ring holds (both channels), read empty; 0 when empty.
    static double ringRMS(FrameRing* ring);
    static double meterRMS(const SystemTapCaptureSource& source);
    static void resetMeter(SystemTapCaptureSource& source);
    /// Starts a capture-role (or mute-only) source on the ring and waits for its answer.
    static bool startTap(SystemTapCaptureSource& source, FrameRing* ring, double sampleRate);
    /// Builds a mute-only source's tap and waits for the answer.
    static bool startMuting(SystemTapCaptureSource& source, double sampleRate);

    // --- Bit-exactness (pure) --------------------------------------------------------
    /// The reference: 32 frames at +0.5, 32 at −0.5, then Int(2·rate) frames of
    /// seeded noise (left and right different, |x| < 1/3), interleaved stereo.
    static std::vector<float> bitExactReference(double sampleRate);
    struct Comparison {
        enum class Verdict {
            bitExact,     ///< a change from the pinned measurement
            constantGain, ///< a change from the pinned measurement
            converted,    ///< the pinned measurement
            didNotWork,   ///< the comparison measured nothing
            noMarker,     ///< the marker never appeared
            tooShort,     ///< not enough aligned samples
        };
        Verdict verdict = Verdict::noMarker;
        std::int64_t marker = -1;  ///< sample index, even
        std::int64_t aligned = -1; ///< sample index after refinement
        std::int64_t compared = 0; ///< V
        double exact = 0;          ///< fraction 0…1
        float maxAbs = 0;
        double gain = 0;
        double residualDB = 0;
    };
    /// Finds the reference in the capture (marker, then correlation within ±400
    /// samples) and compares the aligned samples after a quarter second.
    static Comparison compareCapture(std::span<const float> captured,
                                     std::span<const float> reference, double sampleRate);
};

} // namespace tavrin::selfcheck
