#pragma once

#include "capture/DriverSharedMemoryLink.h"
#include "platform/audio/AudioServerConstants.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckReport.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {
struct FrameRing;
class DriverSharedMemoryCaptureSource;
} // namespace tavrin

namespace tavrin::selfcheck {

/// The plug-in's shared-memory capture leg, end to end ("--tavrin-drivershm-selftest"):
/// the plug-in publishes its export, the token rendezvous goes token → linked → map →
/// unlink → on → detach → off, the capture source feeds a ring and claims dormancy only
/// when the producer is idle, the engine rides it and grants its bit-perfect claim for
/// the right reason, impossible rendezvous fail with their reason, the export is a
/// sample-exact copy of what a player sends into the plug-in's device, and the capture
/// mode switch goes through the engine's real enable path.
///
/// Seven numbered steps; step 1 always runs and the others need the device it found,
/// each when "--tavrin-selftest-only" allows it. Lines go to standard error as they are
/// logged (checks "  PASS — text" / "  FAIL — text", notes "  NOTE — text"); the report
/// file is written once, after the verdict, and "Report written to <path>" follows.
/// What the machine cannot show (the plug-in's device idle, not the default output,
/// a line that is not quiet) is a NOTE, never a PASS.
///
/// Threading: main thread; waits run a nested event loop, so the rendezvous timers,
/// the source's monitor and the engine's listeners go on meanwhile.
class DriverSharedMemorySelfTest {
public:
    static constexpr const char* kSwitch = "--tavrin-drivershm-selftest";
    static constexpr const char* kReportFileName = "tavrin-drivershm-selftest.txt";
    static constexpr int kRuleLength = 68;
    static constexpr const char* kDefaultsSuite = "tavrin.drivershm.selftest";
    static constexpr const char* kReferenceFileName = "tavrin-shm-bitexact.wav";
    /// The noise generator's fixed start.
    static constexpr std::uint32_t kNoiseSeed = 0x7A5B1C2Du;

    static int run(const QStringList& arguments);
    static int run(const QStringList& arguments, SelfCheckReport& report);
    static void runSteps(SelfCheckReport& report, const StepFilter& filter);
    static QString reportPath(const QStringList& arguments);

    static std::optional<platform::audio::AudioObjectID> checkAvailability(SelfCheckReport& report);
    static void checkRendezvous(SelfCheckReport& report, platform::audio::AudioObjectID device);
    static void checkSource(SelfCheckReport& report);
    static void checkEngine(SelfCheckReport& report);
    static void checkHonestFailure(SelfCheckReport& report);
    static void checkBitExactness(SelfCheckReport& report, platform::audio::AudioObjectID device);
    static void checkModeSwitch(SelfCheckReport& report);

    // --- Pieces the steps share (also for tests) ------------------------------------
    /// Runs a nested event loop for `seconds`.
    static void pause(double seconds);
    /// The suite's own defaults ("tavrin.drivershm.selftest"), else the application's.
    static std::shared_ptr<QSettings> openDefaults();
    /// One rendezvous, waited for (the handshake answers from main-queue timers).
    static DriverSharedMemoryLink::Result link(std::optional<platform::audio::AudioObjectID> device,
                                               std::shared_ptr<QSettings> defaults);
    /// Starts the source on `ring` and waits for its answer.
    static bool startSource(DriverSharedMemoryCaptureSource& source, FrameRing* ring);

    /// "off", "linked", "on", "error(<n>)" or "unknown(\"<text>\")".
    static std::string stateText(const DriverSharedMemoryLink::State& state);
    /// The case name, with its payload in parentheses where it has one.
    static std::string failureText(const DriverSharedMemoryLink::Failure& failure);
    /// A kept failure as an optional value: "Optional(<text>)", or "nil".
    static std::string
    optionalFailureText(const std::optional<DriverSharedMemoryLink::Failure>& failure);
    /// 16 characters, each 0-9 or a-f.
    static bool isFreshTokenShape(const std::string& token);

    // --- Bit-exactness pieces --------------------------------------------------------
    struct Drained {
        std::vector<float> samples;
        float peak = 0;
    };
    /// Reads everything the ring holds, 8192 frames at a time.
    static Drained drainRing(FrameRing* ring);
    /// Marker (32 frames at +0.5, 32 at −0.5), then 2 × rate frames of fixed noise.
    static std::vector<float> makeReference(double sampleRate);
    /// The reference as a 32-bit float stereo RIFF/WAVE file; throws std::runtime_error
    /// with the platform's sentence when it cannot be written.
    static void writeReferenceWAV(const std::vector<float>& samples, const QString& path,
                                  double sampleRate);
    static std::vector<unsigned char> referenceWAVBytes(const std::vector<float>& samples,
                                                        double sampleRate);
    static void removeTemporaryItem(const QString& path);

    /// The left sample of the frame holding the first sample ≥ 0.4, or nothing.
    static std::optional<std::int64_t> findMarker(const std::vector<float>& captured);
    /// The best-correlating start within 400 samples of `marker` (first highest wins).
    static std::int64_t refineAlignment(const std::vector<float>& reference,
                                        const std::vector<float>& captured, std::int64_t marker);
    struct Comparison {
        std::int64_t count = 0; ///< may be negative: too little was captured
        std::int64_t exact = 0;
        float maxDelta = 0;
        double gain = 0;
        double residualDB = 0;
        double exactFraction() const { return count > 0 ? double(exact) / double(count) : 0; }
    };
    /// Compares past the first quarter second of the reference, from `start` on.
    static Comparison compare(const std::vector<float>& reference,
                              const std::vector<float>& captured, std::int64_t start,
                              double sampleRate);
    /// The numbers line of a comparison.
    static std::string comparisonLine(const Comparison& comparison);
    /// The verdict: true with the PASS text, or false with the FAIL text (no prefix).
    static std::pair<bool, std::string> comparisonVerdict(const Comparison& comparison);
};

} // namespace tavrin::selfcheck
