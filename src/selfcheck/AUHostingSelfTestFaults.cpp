// The plug-in hosting suite's fault containment (offline and live) and chain preset
// steps.
#include "audioengine/AudioEngine.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUHostEffect.h"
#include "features/pluginhost/AUHostNode.h"
#include "features/pluginhost/Lv2PluginInstance.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/AUHostingSelfTest.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/PersistedStateJson.h"
#include "state/json/JsonText.h"
#include "state/presets/PresetStore.h"

#include <QDir>
#include <QUuid>
#include <cmath>

namespace tavrin::selfcheck {

using eqcheck::format;
using eqcheck::makeStereoTone;
namespace dispatch = platform::dispatch;

namespace {

// The caller reads the list afresh from the stage for each question, so a linear search over a few
// ids is enough; an empty list gives false.
bool contains(const std::vector<QUuid>& ids, const QUuid& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

/// One containment case: the faulty source, and the buffer size its fault shows at.
struct FaultCase {
    std::string label;
    AURenderSource source;
    std::int64_t frames = 2048;
    // How many times the stage is called with the same tone. The count must reach the call in
    // which the fault shows, or the detection check in containmentCase fails.
    int buffers = 4;
};

// Drives a stage of its own by direct calls on this thread: first a healthy ×2 node with the
// faulty one behind it, then the healthy node alone under the same id. loadSnapped puts the mixes
// at their targets, so the levels need no allowance for a fade.
void containmentCase(SelfCheckReport& report, const FaultCase& fault) {
    const auto stage = AUHostingSelfTest::freshStage();
    const QUuid h = QUuid::createUuid();
    const QUuid x = QUuid::createUuid();
    // The order sets the level to expect: the faulty node receives the tone already doubled, so
    // handing its input on leaves the output at ×2.
    loadSnapped(*stage, {{h, AURenderSource::testGain(2.0f), false}, {x, fault.source, false}},
                true);
    const std::vector<float> signal = makeStereoTone(fault.frames, 0.5f, 440.0);
    // A 0.5 sine has an RMS of about 0.354, so the healthy chain gives about 0.707. The survival
    // limit of 0.8 × that is about 0.566, which an undoubled tone (0.354) misses as clearly as
    // silence does.
    const double expected = 2.0 * AUHostingSelfTest::rms(signal);
    // Every buffer counts, the one the fault happens in above all: containment replaces
    // the faulty node's output by its input there, so nothing drops out.
    bool finite = true;
    // Starting at infinity lets the first buffer set the minimum, so a case needs at least one
    // buffer for its level check to mean something.
    double outRMS = INFINITY;
    for (int i = 0; i < fault.buffers; ++i) {
        const std::vector<float> out = AUHostingSelfTest::processed(signal, *stage);
        // Kept apart from the level, and false for good after one bad buffer. A NaN level would
        // not show in the minimum, because std::min keeps its first argument when the comparison
        // with NaN is false.
        finite = finite && AUHostingSelfTest::isFinite(out);
        outRMS = std::min(outRMS, AUHostingSelfTest::rms(out));
    }
    const std::string& l = fault.label;
    report.check(finite && outRMS > 0.8 * expected,
                 "[" + l +
                     "] audio SURVIVES the faulty plug-in (finite, non-silent in every buffer; "
                     "lowest out RMS " +
                     format("%.4f", outRMS) + " ≈ healthy ×2)");
    // Taken while the faulty node is still loaded. After the reload below the same list is
    // expected to be empty.
    const std::vector<QUuid> failed = stage->failedNodeIDs();
    report.check(contains(failed, x) && !contains(failed, h),
                 "[" + l + "] the faulty plug-in is detected (and the healthy one is not)");
    loadSnapped(*stage, {{h, AURenderSource::testGain(2.0f), false}}, true);
    const std::vector<float> r = AUHostingSelfTest::processed(signal, *stage);
    // Tighter than the survival check: with the faulty node gone the level must lie within 5% of
    // ×2, roughly 0.672 to 0.742 for this tone.
    report.check(AUHostingSelfTest::isFinite(r) &&
                     std::fabs(AUHostingSelfTest::rms(r) - expected) < 0.05 * expected &&
                     stage->failedNodeIDs().empty(),
                 "[" + l +
                     "] dropping the faulty plug-in RECOVERS a clean chain (healthy node "
                     "still processing, no failures)");
    // The purge works on what has been retired, so retiring comes first. The stage is called only
    // from this thread, so no render is under way here.
    stage->retireAll();
    stage->purgeRetired(true);
}

} // namespace

void AUHostingSelfTest::testContainment(SelfCheckReport& report) {
    report.stepHeader(
        "5. CONTAINMENT — a faulty plug-in NEVER silences audio; it is dropped + the chain "
        "recovers");
    // These three sources need no installed plug-in, so they run on any machine. They leave out
    // the last two fields and get the defaults of 2048 frames and 4 buffers.
    std::vector<FaultCase> cases = {
        {"render returns an ERROR status", AURenderSource::faultError()},
        {"render emits NaN/Inf samples", AURenderSource::faultNaN()},
        {"plug-in goes UNRESPONSIVE after a few buffers", AURenderSource::faultAfter(2)},
    };
    // The fixture plug-ins that misbehave for real: one writes a NaN into every block,
    // one sleeps 20 ms in every call (longer than a 256-frame block lasts).
    struct RealFault {
        const char* uri;
        const char* label;
        std::int64_t frames;
        int buffers;
    };
    // The slow plug-in needs the short block: 256 frames last 5.3 ms at 48000 Hz, which a 20 ms
    // sleep overruns, while 2048 frames last 42.7 ms and would leave room for it. Its buffer count
    // is derived from kOverBudgetRenders, so the case still goes past that limit if the constant
    // changes.
    const RealFault real[] = {
        {"urn:tavrin:test#nan", "a real plug-in writes NaN", 2048, 4},
        {"urn:tavrin:test#slow", "a real plug-in overruns its time", 256,
         AUHostNode::kOverBudgetRenders + 2},
    };
    for (const RealFault& r : real) {
        // A null instance means the fixture is not on the plug-in path. The case is then logged as
        // not run, which neither passes nor fails the suite.
        if (auto instance = instantiate(QString::fromLatin1(r.uri), 48000.0))
            cases.push_back(
                {r.label, AURenderSource::unit(std::move(instance)), r.frames, r.buffers});
        else
            report.log(std::string("   (") + r.uri + " is not on the plug-in path — \"" + r.label +
                       "\" not run)");
    }
    for (const FaultCase& fault : cases)
        containmentCase(report, fault);
    // Logged, not checked, so the report doesn't count it in either direction.
    report.log("   (a plug-in that hangs or crashes runs in Tavrin's own process and takes it "
               "down: that cannot be contained here — not run, not passed)");
}

namespace {

/// Runs the host's posted work until `ready` holds or `seconds` passed.
bool settle(AUHost& host, const std::function<bool()>& ready, double seconds) {
    // The wait runs a nested event loop on the main thread, so other main-thread work can run
    // before this returns. Several callers ignore the result and read the state again instead.
    return dispatch::waitUntil(
        [&] {
            // Waiting for the plug-in thread before each look at `ready` lets the predicate see
            // the work that thread has already finished.
            host.waitForPluginThread();
            return ready();
        },
        dispatch::Seconds(seconds));
}

// The host hands its snapshot to a callback, so the function waits up to 10 s for it to arrive. An
// empty result means that no snapshot came in that time.
std::optional<AUChainState> chainStateOf(AUHost& host) {
    std::optional<AUChainState> got;
    host.chainState([&got](AUChainState state) { got = std::move(state); });
    settle(host, [&got] { return got.has_value(); }, 10.0);
    return got;
}

// Works in two parts: wait until the node exists and has left the loading state, then look it up
// again and ask whether it is ready. A node that ends up missing therefore returns false early,
// while an unknown id uses up the whole time.
bool waitUntilReady(AUHost& host, const QUuid& id, double seconds) {
    settle(
        host,
        [&] {
            const HostedAU* unit = host.hostedUnit(id);
            return unit && unit->availability() != HostedAU::Availability::loading;
        },
        seconds);
    const HostedAU* unit = host.hostedUnit(id);
    return unit && unit->availability() == HostedAU::Availability::ready;
}

// Prefers the id that discovery reports for the URI, since the preset step later compares whole
// ids. If the URI is not discovered, an id made of URI and name alone still lets the caller go on
// and find the plug-in unavailable in the normal way.
AUComponentID componentID(const QString& uri, const std::string& name) {
    for (const AUComponentInfo& info :
         AUHost::discoverEffectComponents(AUHostingSelfTest::pluginFolders()))
        if (info.id.uri == uri)
            return info.id;
    AUComponentID id;
    id.uri = uri;
    id.name = QString::fromStdString(name);
    return id;
}

/// A host over a stage of its own (no engine runs), its files in the suite's folder.
struct Rig {
    Rig()
        : stage(AUHostingSelfTest::freshStage())
        , host(stage,
               {AUHostingSelfTest::pluginFolders(),
                SelfCheckSandbox::suiteTemporaryFolder() + QStringLiteral("plugin-files"), nullptr,
                SelfCheckSandbox::suiteTemporaryFolder() + QStringLiteral("restoring")}) {}
    // Declared before the host because members are initialised in this order and the host's
    // constructor takes the stage. Destruction runs the other way, so the host goes first.
    std::shared_ptr<AUHostEffect> stage;
    AUHost host;
};

// The tolerance is 5% of the saved value but at least 0.02: 0.05 for a saved 1.0, and 0.02 for a
// saved 0.1, where 5% would be only 0.005. Without the floor a saved 0 could not match at all, as
// the comparison is strict. A control that could not be read doesn't match.
bool matches(std::optional<float> value, float saved) {
    return value && std::fabs(*value - saved) < std::max(0.05f * std::fabs(saved), 0.02f);
}

} // namespace

// Uses three hosts in turn: `a` builds and captures a chain, `b` restores it from the decoded
// preset, and `cRig` restores a chain with one plug-in that cannot be found.
void AUHostingSelfTest::testPresets(SelfCheckReport& report) {
    report.stepHeader(
        "7. PRESETS — chain (order + bypass + fullState) round-trips; missing plugin skipped");
    // Only the first candidate is tried here, unlike the live step, which takes the first one that
    // instantiates. The table must not be empty.
    const Candidate& candidate = candidates().front();
    const QString uri = QString::fromLatin1(candidate.uri);
    const AUComponentID c = componentID(uri, candidate.name);
    Rig a;
    const std::optional<QUuid> added = a.host.add(c);
    if (!added || !waitUntilReady(a.host, *added, 10.0)) {
        report.log(std::string("   (") + candidate.name + " is not available — skipping)");
        return;
    }
    std::optional<MovedParameter> saved;
    // The parameter is moved before the snapshot, so that a restored value can be told from the
    // plug-in's default. `saved` stays empty for a plug-in without a suitable control, and the
    // parameter checks are then left out.
    if (std::shared_ptr<Lv2PluginInstance> unit = a.host.unit(*added))
        saved = forceAudibleParameter(*unit);
    a.host.setBypassed(true, *added);
    a.host.publishChain();
    a.host.setEnabled(true);

    const std::optional<AUChainState> s = chainStateOf(a.host);
    report.check(s && s->nodes.size() == 1 && s->nodes.front().isBypassed,
                 "snapshot captures the node + its bypass flag");
    if (s && !s->nodes.empty() && s->nodes.front().fullState) {
        report.log("   captured fullState: " + std::to_string(s->nodes.front().fullState->size()) +
                   " bytes");
        report.check(!s->nodes.front().fullState->isEmpty(),
                     "the plugin's fullState (parameter blob) is captured");
    } else {
        report.log(std::string("   (") + candidate.name +
                   " reports no fullState — that is allowed; the recipe still round-trips)");
    }

    Preset preset;
    preset.name = QStringLiteral("Chain");
    // An absent snapshot is replaced by an empty chain only so that the preset can be encoded; the
    // test of `s` below still reports it as a failure.
    preset.payload.auChain = s.value_or(AUChainState{});
    const std::optional<Preset> decoded = PresetStore::decodePreset(PresetStore::encode(preset));
    if (!s || !decoded || !decoded->payload.auChain) {
        report.fail("   [FAIL] preset payload JSON round-trip failed");
        return;
    }
    const AUChainState& d = *decoded->payload.auChain;
    report.check(d.nodes.size() == 1 && d.nodes.front().component == c &&
                     d.nodes.front().isBypassed,
                 "the plug-in chain (identity + order + bypass) survives a JSON preset round-trip");
    // The check above only reports, it doesn't stop the step, and front() on an empty vector is
    // undefined.
    if (d.nodes.empty())
        return;

    // A second host creates its own instance, so the parameter value can't simply be left over
    // from the unit living in `a`.
    Rig b;
    b.host.restore(d);
    // The restored node is looked up under the id stored in the preset, so restore has to keep
    // node ids for this step to pass.
    const QUuid id = d.nodes.front().id;
    const bool ready = waitUntilReady(b.host, id, 10.0);
    report.check(ready, "the plugin re-instantiates from the preset on apply");
    const std::shared_ptr<Lv2PluginInstance> u2 = ready ? b.host.unit(id) : nullptr;
    if (u2 && saved) {
        const std::optional<float> r = u2->control(saved->symbol);
        report.log(format("   restored param[%s] = %.3f (saved %.3f)",
                          saved->symbol.toUtf8().constData(), double(r.value_or(NAN)),
                          double(saved->value)));
        report.check(matches(r, saved->value),
                     "the plugin's parameter state is restored from the preset (fullState "
                     "recall)");
        // Moves the control off its saved value, so that the second restore has something to undo.
        // If it did not move, the recall check would prove nothing and is left out.
        const std::optional<MovedParameter> q = forceAudibleParameter(*u2);
        if (q && std::fabs(q->value - saved->value) > 0.01f) {
            b.host.restore(d);
            settle(b.host, [&] { return matches(u2->control(saved->symbol), saved->value); }, 5.0);
            // Compares pointers. `u2` keeps the first instance alive, so a newly made one could
            // not turn up at the same address and look like reuse.
            report.check(b.host.unit(id) == u2,
                         "re-applying the preset reuses the live instance (no churn)");
            report.check(matches(u2->control(saved->symbol), saved->value),
                         "re-applying the preset restores its saved parameters onto the LIVE "
                         "plugin");
        }
    }

    AUComponentID ghost;
    ghost.name = QStringLiteral("Ghost Plugin");
    ghost.manufacturerName = QStringLiteral("Nobody");
    ghost.uri = QStringLiteral("urn:tavrin:nowhere#ghost");
    // The missing plug-in comes first on purpose of the check: a restore that stopped at it would
    // not reach the valid one behind it.
    const AUChainState m =
        AUChainState::make(1, true,
                           {AUNodeState{QUuid::createUuid(), ghost, false, std::nullopt},
                            AUNodeState{QUuid::createUuid(), c, false, std::nullopt}});
    Rig cRig;
    cRig.host.restore(m);
    // none_of is true for an empty list, so an empty host counts as settled. The two checks that
    // follow still fail then, because any_of is false for an empty list.
    const auto settled = [&cRig] {
        const auto& units = cRig.host.hosted();
        return std::none_of(units.begin(), units.end(), [](const auto& u) {
            return u->availability() == HostedAU::Availability::loading;
        });
    };
    settle(cRig.host, settled, 10.0);
    const auto hostsAs = [&cRig](const AUComponentID& component, HostedAU::Availability wanted) {
        const auto& units = cRig.host.hosted();
        return std::any_of(units.begin(), units.end(), [&](const auto& u) {
            return u->component() == component && u->availability() == wanted;
        });
    };
    report.check(hostsAs(ghost, HostedAU::Availability::missing),
                 "a plugin not installed on this machine is marked missing, not fatal");
    report.check(hostsAs(c, HostedAU::Availability::ready),
                 "a valid plugin alongside a missing one still loads (graceful recall)");

    const json::JsonParseResult older =
        json::parseJsonText(R"({"schemaVersion":1,"isEnabled":false})");
    // The parsed value is dereferenced only when parsing succeeded; a parse error and a decode
    // error both end in the failure line below.
    const std::optional<PersistedState> state =
        older.ok() ? json::decodeJson<PersistedState>(*older.value) : std::nullopt;
    if (!state)
        report.fail("   [FAIL] older state blob failed to decode");
    else
        report.check(state->auChain == AUChainState{},
                     "an older state blob with no auChain key decodes to the empty default "
                     "(additive)");
}

// Plays through a real engine, so the chain is rendered while this thread changes it. No output
// device or no usable effect ends the step with a log line and no failure.
void AUHostingSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader(
        "8. LIVE ROUTE — a faulty plug-in is contained on the output device; audio keeps "
        "flowing");
    const std::optional<eqcheck::LiveOutput> output = eqcheck::pickLiveOutput();
    if (!output) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    // LV2 hands the sample rate over at instantiation, so the effect is created at the device's
    // rate and not at the fixed 48000 Hz of the offline steps.
    std::optional<Hosted> hosted = firstAvailableEffect(output->rate);
    if (!hosted) {
        report.log("   (no candidate LV2 effect — skipping)");
        return;
    }
    report.log("   routing through: " + output->name + " @ " +
               std::to_string(std::int64_t(output->rate)) + " Hz; hosting " + hosted->name +
               " + a faulty plug-in");
    AudioEngine engine;
    const bool started = eqcheck::startToneBridge(engine, *output, 440.0, 0.12f);
    report.check(started && engine.isRunning(), "engine routing a stereo tone to " + output->name);
    if (!started)
        return;
    AUHostEffect& stage = *engine.auHostStage();
    const QUuid u = QUuid::createUuid();
    const QUuid x = QUuid::createUuid();
    // The instance is copied, not moved, because the recovery chain below loads it again. The
    // faulty node is last, so without containment its NaN would be the chain's output.
    loadSnapped(stage,
                {{u, AURenderSource::unit(hosted->instance), false},
                 {x, AURenderSource::faultNaN(), false}},
                true);
    // Counted before the wait for the fault, so the flow check covers the time in which the faulty
    // node runs.
    const std::uint64_t r0 = framesRead(engine);
    // The render thread must have run the faulty node at least once.
    dispatch::waitUntil([&] { return contains(stage.failedNodeIDs(), x); },
                        dispatch::Seconds(10.0));
    const bool flowed = eqcheck::waitForFlow(engine, r0);
    report.check(engine.isRunning() && flowed,
                 "audio keeps flowing with a faulty plug-in live in the chain (NOT silenced)");
    report.check(contains(stage.failedNodeIDs(), x) && !contains(stage.failedNodeIDs(), u),
                 "the live faulty plug-in is detected by the RT guard");
    loadSnapped(stage, {{u, AURenderSource::unit(hosted->instance), false}}, true);
    // Counted anew after the reload, so frames read with the faulty node in place can't stand for
    // recovery.
    const std::uint64_t r1 = framesRead(engine);
    // waitForFlow is evaluated first, so the running state and the failure list are read after
    // more audio has passed through the new chain.
    report.check(eqcheck::waitForFlow(engine, r1) && engine.isRunning() &&
                     stage.failedNodeIDs().empty(),
                 "after dropping the faulty plug-in the chain recovers and audio keeps flowing");
    eqcheck::checkGlitchFree(report, engine, *output, "plug-in hosting",
                             "live plug-in hosting + containment stayed glitch-free (");
    stage.retireAll();
    eqcheck::stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

} // namespace tavrin::selfcheck
