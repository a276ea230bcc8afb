#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <string>

namespace tavrin::selfcheck {

/// The volume and balance self-check ("--tavrin-volume-selftest"): the chain's last
/// stage on bare buffers (bit-exact unity, the pan-by-attenuation balance law, exact
/// boost below the limiter, graceful limiting of a +12 dB overload, a zipper-free
/// slider sweep), the device side (fixed-volume outputs, boosted per-device volume on
/// disk, transient mute), loudness compensation against the equal-loudness contours,
/// and a live route on a real output while the user's volume, balance, mute and boost change
/// through the command the toolbar, the tray panel and the volume keys give.
///
/// Steps 1 to 6, then 8, then 7, then the documented media-key note; a failing check
/// never stops the run. Lines go to standard error as they are logged.
///
/// Threading: main thread; the live step waits in a nested event loop.
class VolumeBalanceSelfTest : public SelfCheckSuite<VolumeBalanceSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-volume-selftest";
    static constexpr const char* kReportFileName = "tavrin-volume-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    static void testUnityNull(SelfCheckReport& report);
    static void testVolumeBalance(SelfCheckReport& report);
    static void testBoost(SelfCheckReport& report);
    static void testLimiter(SelfCheckReport& report);
    static void testSmoothing(SelfCheckReport& report);
    static void testDevicesAndPersistence(SelfCheckReport& report);
    static void testLoudness(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
    static void logMediaKeyNote(SelfCheckReport& report);
};

namespace volumecheck {

/// The shortest decimal text that reads back as the same value, with ".0" added to a
/// whole number (0 is "0.0", 10 is "10.0").
std::string shortest(float value);
std::string shortest(double value);

/// Largest |x[i + 2] − x[i]| over an interleaved stereo buffer: consecutive frames of
/// the same channel. Infinity for a NaN.
float maxFrameStep(std::span<const float> interleavedStereo);

/// Samples from index `from` on that a hard clipper of `gain` would flatten: |x·gain|
/// clamped to ±1 reaching 0.999.
int hardClipPinned(std::span<const float> input, float gain, std::size_t from);

/// The equal-loudness correction the shelves should give at `hz` for an attenuation
/// below the reference: 0 at or above the reference; the listening level follows the
/// attenuation down to 40 phon.
double isoTargetDB(double attenuationDB, double hz);

} // namespace volumecheck

} // namespace tavrin::selfcheck
