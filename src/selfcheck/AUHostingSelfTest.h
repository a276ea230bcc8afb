// LV2 hosting: the self-check of the hosted LV2 plug-in chain.
#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {
class AUHostEffect;
class Lv2PluginInstance;
struct AURenderSource;
struct AUHostEntry;
} // namespace tavrin

namespace tavrin::selfcheck {

/// Loads the chain into the stage with every node's mix already at its target, so a
/// step measures the chain and not a fade.
void loadSnapped(AUHostEffect& stage, const std::vector<AUHostEntry>& entries, bool enabled);

/// The plug-in hosting self-check ("--tavrin-auhost-selftest"): installed LV2 effects
/// are discovered, the real-time stage is bit-transparent with nothing to do, a real
/// plug-in renders through it and follows a rate change, several nodes chain in order
/// and can be reordered, bypassed and removed while processing, a faulty node (an error
/// status, samples that are not finite, a plug-in that overruns its time) never silences
/// audio, a chain survives a preset round trip, and all of it holds on a running engine.
///
/// The plug-ins are those on the plug-in path (LV2_PATH, else the usual folders): the
/// program's own fixture plug-ins in CI, Debian's LV2 effects when installed. A plug-in
/// that hangs or crashes cannot be contained in-process; the suite says so and never
/// counts it as a pass. Steps 1 to 5 and 7 call the stage directly on the main thread at
/// 48000 Hz; step 8 plays through the engine in real time.
///
/// Threading: main thread; waits run a nested event loop.
class AUHostingSelfTest : public SelfCheckSuite<AUHostingSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-auhost-selftest";
    static constexpr const char* kReportFileName = "tavrin-auhost-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    /// A plug-in the hosting steps can use, in the order they are tried.
    struct Candidate {
        const char* uri;
        const char* name;
    };
    static const std::vector<Candidate>& candidates();

    /// The first candidate that instantiates at `sampleRate`, with its table name.
    struct Hosted {
        std::shared_ptr<Lv2PluginInstance> instance;
        QString uri;
        std::string name;
    };
    static std::optional<Hosted> firstAvailableEffect(double sampleRate);
    /// Instantiates `uri` on the plug-in path at `sampleRate`; null when it cannot.
    static std::shared_ptr<Lv2PluginInstance> instantiate(const QString& uri, double sampleRate);
    /// The folders plug-ins are looked for in: LV2_PATH split at ':' (empty: the usual
    /// folders).
    static QStringList pluginFolders();

    /// The first input control with a range moved to its farther end (a tie goes to the
    /// maximum; when already there, half way back to the minimum): its symbol and the
    /// value read back. Nothing when the plug-in has no such control.
    struct MovedParameter {
        QString symbol;
        float value = 0.0f;
    };
    static std::optional<MovedParameter> forceAudibleParameter(Lv2PluginInstance& instance);

    /// A fresh stage prepared for 2 channels at 48000 Hz.
    static std::shared_ptr<AUHostEffect> freshStage();
    /// A copy of `buffer` after one call of the stage's process over all of it.
    static std::vector<float> processed(const std::vector<float>& buffer, AUHostEffect& stage);

    static double rms(const std::vector<float>& buffer);
    static bool isFinite(const std::vector<float>& buffer);

    static void testDiscovery(SelfCheckReport& report);
    static void testNullTransparency(SelfCheckReport& report);
    static void testRealHosting(SelfCheckReport& report);
    static void testChain(SelfCheckReport& report);
    static void testContainment(SelfCheckReport& report);
    static void testPresets(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
