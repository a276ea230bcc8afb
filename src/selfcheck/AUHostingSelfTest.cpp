/*
 * Exercises the LV2 plug-in hosting path end to end and records the outcome of each expectation in
 * a shared report. Audio is interleaved stereo float: a step makes a signal, sends a copy through
 * a stage, and compares the copy with the original or with a hand-computed value. The transparency
 * and chain steps use synthetic gain and clip nodes, so they do not depend on installed plug-ins,
 * while discovery and real hosting search the folders in LV2_PATH. Steps that render build their
 * own stage and share no nodes with one another, but plug-in instances share one process-wide
 * world and URID map.
 */
#include "selfcheck/AUHostingSelfTest.h"

#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUHostEffect.h"
#include "features/pluginhost/Lv2PluginInstance.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/detail/Lv2UridMap.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <QDir>
#include <QUuid>
#include <cmath>
#include <cstdlib>

namespace tavrin::selfcheck {

using eqcheck::format;
using eqcheck::makeStereoTone;
using eqcheck::maxAbsDifference;

// Snapping must follow the load, because the load is what sets the mix targets. Without it a block
// processed right afterwards could still hold a glide between the old and new chain, and the exact
// comparisons below would fail.
void loadSnapped(AUHostEffect& stage, const std::vector<AUHostEntry>& entries, bool enabled) {
    stage.load(entries, enabled);
    stage.snapMixesToTargets();
}

// The order is a preference: firstAvailableEffect takes the first entry that instantiates. The
// table is a function-local static, so the returned reference stays valid between calls.
const std::vector<AUHostingSelfTest::Candidate>& AUHostingSelfTest::candidates() {
    static const std::vector<Candidate> table = {
        {"urn:tavrin:test#gain", "Test Gain"},
        {"urn:tavrin:test#filter", "Test Filter"},
        {"urn:tavrin:test#controls", "Test Controls"},
    };
    return table;
}

// Empty parts are dropped, so "/a::/b:" gives the two folders /a and /b, and an unset or empty
// variable gives an empty list.
QStringList AUHostingSelfTest::pluginFolders() {
    const QString path = qEnvironmentVariable("LV2_PATH");
    return path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

std::shared_ptr<Lv2PluginInstance> AUHostingSelfTest::instantiate(const QString& uri,
                                                                  double sampleRate) {
    // Built on the first call and reused, so a later change of LV2_PATH has no effect here. A null
    // world is kept as well, which makes later calls return null too.
    static const std::shared_ptr<Lv2World> world = Lv2World::fromFolders(pluginFolders());
    // URIDs have meaning only within the map that issued them, so the instances share one,
    // including the pair between which state is carried over in the real hosting step.
    static const auto urids = std::make_shared<detail::Lv2UridMap>();
    const QString files = SelfCheckSandbox::suiteTemporaryFolder() + QStringLiteral("plugin-files");
    QDir().mkpath(files);
    if (!world)
        return nullptr;
    QString error;
    // A state's files may be where the host allows them: the user's home and the
    // plug-in's own folder.
    return Lv2PluginInstance::create({world, urids, files, {QDir::homePath(), files}}, uri,
                                     sampleRate, &error);
}

// The URI is returned with the instance because the rate-change test needs it to create the same
// plug-in again at another rate.
std::optional<AUHostingSelfTest::Hosted> AUHostingSelfTest::firstAvailableEffect(double rate) {
    for (const Candidate& candidate : candidates()) {
        const QString uri = QString::fromLatin1(candidate.uri);
        if (std::shared_ptr<Lv2PluginInstance> instance = instantiate(uri, rate))
            return Hosted{std::move(instance), uri, candidate.name};
    }
    return std::nullopt;
}

std::optional<AUHostingSelfTest::MovedParameter>
AUHostingSelfTest::forceAudibleParameter(Lv2PluginInstance& instance) {
    for (const Lv2ControlPort& port : instance.controlPorts()) {
        // Written as a negated comparison so that NaN bounds are skipped along with empty or
        // inverted ranges.
        if (!port.isInput || !(port.maximum > port.minimum))
            continue;
        const float v = instance.control(port.symbol).value_or(port.defaultValue);
        float target = std::fabs(port.maximum - v) >= std::fabs(v - port.minimum) ? port.maximum
                                                                                  : port.minimum;
        if (target == v)
            target = (port.minimum + v) / 2.0f;
        instance.setControl(port.symbol, target);
        // The value is read back, so the log shows what the instance reports and not merely what
        // was requested.
        return MovedParameter{port.symbol, instance.control(port.symbol).value_or(target)};
    }
    return std::nullopt;
}

std::shared_ptr<AUHostEffect> AUHostingSelfTest::freshStage() {
    auto stage = std::make_shared<AUHostEffect>(nullptr, [](const std::string&) {});
    stage->prepare(2, kRate, AUHostEffect::kMaxFrames);
    stage->reset();
    return stage;
}

// The stage processes in place, so it gets a copy and the caller's signal stays usable as the
// reference. The frame count is half the sample count: 64 floats are 32 stereo frames. The stage's
// internal state advances with each call, so two calls with the same input may differ.
std::vector<float> AUHostingSelfTest::processed(const std::vector<float>& buffer,
                                                AUHostEffect& stage) {
    std::vector<float> copy = buffer;
    stage.process(copy.data(), std::int64_t(copy.size() / 2), 2);
    return copy;
}

// Taken over the samples of both channels together and summed in double. The early return avoids
// dividing zero by zero.
double AUHostingSelfTest::rms(const std::vector<float>& buffer) {
    if (buffer.empty())
        return 0.0;
    double sum = 0.0;
    for (const float x : buffer)
        sum += double(x) * double(x);
    return std::sqrt(sum / double(buffer.size()));
}

// True for an empty or silent buffer as well, which is why callers pair it with a level check.
bool AUHostingSelfTest::isFinite(const std::vector<float>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](float x) { return std::isfinite(x); });
}

// The step headers carry their own fixed numbers, so a change of order here would print them out
// of sequence.
void AUHostingSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Plug-in Hosting self-test", kRuleLength);
    testDiscovery(report);
    testNullTransparency(report);
    testRealHosting(report);
    testChain(report);
    testContainment(report);
    testPresets(report);
    testLiveRoute(report);
    report.result(kRuleLength);
}

void AUHostingSelfTest::testDiscovery(SelfCheckReport& report) {
    report.stepHeader("1. DISCOVERY — installed LV2 effects are discovered + listable");
    const std::vector<AUComponentInfo> found = AUHost::discoverEffectComponents(pluginFolders());
    report.log("   discovered " + std::to_string(found.size()) + " effect plug-in(s)");
    report.check(!found.empty(), "at least one effect plug-in is discoverable");
    // These pointers refer to elements of found, which must stay alive and unmodified while they
    // are used.
    std::vector<const AUComponentInfo*> fixtures;
    for (const AUComponentInfo& info : found)
        if (info.id.uri.startsWith(QStringLiteral("urn:tavrin:test#")))
            fixtures.push_back(&info);
    report.check(!fixtures.empty(), "the program's own fixture plug-ins are present (" +
                                        std::to_string(fixtures.size()) + ")");
    const auto withView = std::count_if(found.begin(), found.end(),
                                        [](const AUComponentInfo& i) { return i.hasCustomView; });
    report.log("   with their own editor: " + std::to_string(withView) +
               "; generic controls only: " + std::to_string(found.size() - std::size_t(withView)));
    // A failed check does not end the step, so emptiness is tested again before front() is called.
    report.check(!found.empty() && !found.front().id.uri.isEmpty() &&
                     !found.front().id.name.isEmpty(),
                 "each plug-in carries a stable identity (URI + name)");
    if (!fixtures.empty())
        report.log("   e.g. " + fixtures.front()->id.manufacturerName.toStdString() + " — " +
                   fixtures.front()->id.name.toStdString() + " [" +
                   fixtures.front()->id.uri.toStdString() + "]");
}

void AUHostingSelfTest::testNullTransparency(SelfCheckReport& report) {
    report.stepHeader("2. NULL/TRANSPARENCY — disabled / empty / all-bypassed ⇒ bit-transparent");
    const std::vector<float> signal = makeStereoTone(4096, 0.7f, 440.0);
    struct Case {
        std::vector<AUHostEntry> entries;
        bool enabled;
        const char* text;
    };
    // The loaded nodes have a gain of 2, so one that leaked through would double the signal and
    // give a difference as large as its peak.
    const Case cases[] = {
        {{}, true, "an empty plug-in stage passes audio untouched"},
        {{{QUuid::createUuid(), AURenderSource::testGain(2.0f), false}},
         false,
         "a DISABLED stage with a loaded node is exactly transparent"},
        {{{QUuid::createUuid(), AURenderSource::testGain(2.0f), true}},
         true,
         "an enabled stage whose only node is BYPASSED is transparent"},
    };
    for (const Case& c : cases) {
        const auto stage = freshStage();
        // The empty case skips loading altogether, so it covers a stage that has never been given
        // a chain.
        if (!c.entries.empty())
            loadSnapped(*stage, c.entries, c.enabled);
        // Compared with exactly zero, since transparency here means bit-identical samples and not
        // merely close ones.
        report.check(maxAbsDifference(signal, processed(signal, *stage)) == 0.0f, c.text);
    }
}

void AUHostingSelfTest::testRealHosting(SelfCheckReport& report) {
    report.stepHeader("3. REAL HOSTING — a real LV2 effect renders through the RT stage");
    std::optional<Hosted> hosted = firstAvailableEffect(kRate);
    if (!hosted) {
        report.fail("   [FAIL] could not instantiate ANY candidate LV2 effect");
        return;
    }
    const std::string& name = hosted->name;
    report.log("   hosting: " + name);
    if (const auto moved = forceAudibleParameter(*hosted->instance))
        report.log(format("   forced param[%s] = %.3f to make processing audible",
                          moved->symbol.toUtf8().constData(), double(moved->value)));
    auto stage = freshStage();
    double reboundRate = 0.0;
    // The callback writes to a local by reference. That local is declared before the stage, so it
    // outlives the stage's own reference to the callback.
    stage->onSampleRateChanged = [&reboundRate](double rate) {
        reboundRate = rate;
    };
    const QUuid id = QUuid::createUuid();
    loadSnapped(*stage, {{id, AURenderSource::unit(hosted->instance), false}}, true);
    report.check(stage->armedNodeCount() == 1,
                 "the plug-in loaded into the render pool (format negotiated, resources "
                 "allocated)");

    const std::vector<float> signal = makeStereoTone(8192, 0.5f, 2000.0);
    // The first pass is discarded and the second is measured, once the plug-in has already run
    // over one full buffer.
    processed(signal, *stage);
    const std::vector<float> out = processed(signal, *stage);
    report.log("   last render status = " + std::to_string(stage->lastRenderStatus()));
    report.check(stage->failedNodeIDs().empty(),
                 name + " rendered cleanly through the RT path (the guard did NOT have to "
                        "contain it)");
    report.check(isFinite(out), name + " output is finite (no NaN/Inf)");
    // Needed besides the finite check, because a plug-in that outputs only zeros would pass that
    // one.
    report.check(rms(out) > 1e-6, name + " output is non-silent — audio passes THROUGH the plugin");
    const float difference = maxAbsDifference(signal, out);
    report.log(format("   input RMS %.4f → %s output RMS %.4f; max|Δ| %.4f", rms(signal),
                      name.c_str(), rms(out), double(difference)));
    report.check(difference > 1e-4f,
                 name + " audibly changes the signal (genuine processing, not passthrough)");

    // An LV2 instance is bound to its rate: the stage lets it go and asks for a new one,
    // which carries the old one's state over, as the host does.
    stage->prepare(2, 44100.0, AUHostEffect::kMaxFrames);
    stage->reset();
    std::shared_ptr<Lv2PluginInstance> rebound;
    // A new instance is made only if the stage reported the new rate through the callback.
    // Otherwise rebound stays null and the final check fails.
    if (reboundRate == 44100.0 && (rebound = instantiate(hosted->uri, 44100.0))) {
        // The old instance can still be asked for its state because hosted keeps a reference to it
        // after the stage has let it go.
        if (const std::optional<QByteArray> state = hosted->instance->saveState())
            rebound->restoreState(*state);
        loadSnapped(*stage, {{id, AURenderSource::unit(rebound), false}}, true);
    }
    // Again two passes, so that after and out are both second passes over the same input and can
    // be compared sample by sample.
    processed(signal, *stage);
    const std::vector<float> after = processed(signal, *stage);
    report.log("   after 48k → 44.1k: last render status = " +
               std::to_string(stage->lastRenderStatus()));
    report.check(rebound && stage->armedNodeCount() == 1 && stage->failedNodeIDs().empty() &&
                     isFinite(after) && rms(after) > 1e-6 && maxAbsDifference(after, out) < 1e-4f,
                 name + " is re-initialized at the new rate and keeps rendering (its settings "
                        "carried over) after a device rate change");
    stage->retireAll();
    stage->purgeRetired(true);
}

// One stage serves all the rows, so each load replaces the chain left by the row before. The two
// node ids stay the same throughout, which makes the rows edits of a single chain.
void AUHostingSelfTest::testChain(SelfCheckReport& report) {
    report.stepHeader("4. CHAIN — multiple plug-ins chain; reorder/bypass/remove work live");
    const auto stage = freshStage();
    const QUuid g = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    const std::vector<float> input(64, 0.4f);
    const auto gain = [&g](bool bypassed = false) {
        return AUHostEntry{g, AURenderSource::testGain(2.0f), bypassed};
    };
    const auto clip = [&c](bool bypassed = false) {
        return AUHostEntry{c, AURenderSource::testClip(0.5f), bypassed};
    };
    struct Row {
        std::vector<AUHostEntry> entries;
        const char* text;
        float expected;
        int armed; ///< the pool's armed nodes the row demands, or -1
    };
    // Traced from an input of 0.4: gain then clip gives 0.8, then 0.5; clip then gain leaves 0.4,
    // then gives 0.8; the clip alone leaves 0.4, since that is below its limit of 0.5.
    const Row rows[] = {
        {{gain(), clip()}, "gain→clip yields 0.5 (chain processes in order)", 0.5f, -1},
        {{clip(), gain()},
         "REORDER changes the result: clip→gain yields 0.8 (live reorder)",
         0.8f,
         -1},
        // After the gain the clip would act (0.8 → 0.5): bypassed, it must not.
        {{gain(), clip(true)},
         "BYPASS removes a node from processing (clip bypassed ⇒ just gain)",
         0.8f,
         -1},
        {{clip()}, "REMOVE drops a node live (gain gone ⇒ clip passes 0.4)", 0.4f, 1},
    };
    bool first = true;
    for (const Row& row : rows) {
        loadSnapped(*stage, row.entries, true);
        const std::vector<float> out = processed(input, *stage);
        if (first)
            report.check(stage->armedNodeCount() == 2, "two plug-ins are chained");
        first = false;
        // The input is constant and the mixes are snapped, so the first sample already shows the
        // settled result. The tolerance absorbs float rounding, and a negative armed count skips
        // the node check.
        report.check(std::fabs(out[0] - row.expected) < 1e-5f &&
                         (row.armed < 0 || stage->armedNodeCount() == row.armed),
                     row.text);
    }
}

} // namespace tavrin::selfcheck
