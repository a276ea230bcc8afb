#include "features/pluginhost/AUHost.h"

#include "Lv2TestPlugins.h"
#include "features/pluginhost/AUHostEffect.h"
#include "features/pluginhost/TurtleProbe.h"
#include "platform/log/Log.h"
#include "state/AUChainStateJson.h"
#include "support/StateJsonTesting.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tavrin;
using Availability = HostedAU::Availability;
using tavrin::test::testPluginFolders;
using tavrin::test::testPluginUri;
namespace dispatch = tavrin::platform::dispatch;

namespace {

// The component as discovery lists it (a name that is not there stands for a plug-in
// that is not installed).
AUComponentID component(const char* name) {
    static const auto found = AUHost::discoverEffectComponents(testPluginFolders());
    for (const auto& info : found)
        if (info.id.uri == testPluginUri(name))
            return info.id;
    AUComponentID c;
    c.name = name;
    c.uri = testPluginUri(name);
    return c;
}

// One stage and one host over the test bundle, on virtual time.
struct Rig {
    explicit Rig(dispatch::VirtualTimeScheduler& scheduler, const QString& files,
                 double restoreTimeLimit = 0)
        : stage(std::make_shared<AUHostEffect>(&scheduler, [](const std::string&) {}))
        , host(stage, {testPluginFolders(),
                       files,
                       &scheduler,
                       files + "/restoring",
                       {},
                       restoreTimeLimit}) {
        stage->prepare(2, 48000.0, 1024);
        stage->reset();
    }
    std::shared_ptr<AUHostEffect> stage;
    AUHost host;
};

class AUHostTest : public ::testing::Test {
protected:
    AUHostTest() {
        host.onChainChanged = [this] {
            ++chainChanges;
        };
    }

    // Lets the plug-in thread finish what was asked of it and lands its results.
    void settle(AUHost* h = nullptr) {
        for (int i = 0; i < 4; ++i) {
            (h ? h : &host)->waitForPluginThread();
            scheduler.runPending();
        }
    }

    AUChainState record(AUHost* h = nullptr) {
        std::optional<AUChainState> got;
        (h ? h : &host)->chainState([&](AUChainState s) { got = std::move(s); });
        EXPECT_FALSE(got) << "the record comes back later, from the plug-in thread";
        settle(h);
        EXPECT_TRUE(got);
        return got.value_or(AUChainState{});
    }

    QUuid addReady(const char* name) {
        const auto id = host.add(component(name));
        EXPECT_TRUE(id);
        settle();
        EXPECT_EQ(host.hostedUnit(*id)->availability(), Availability::ready) << name;
        return *id;
    }

    // One block of a constant stereo signal through the stage; returns it.
    std::vector<float> block(float value, std::int64_t frames = 256, AUHostEffect* s = nullptr) {
        std::vector<float> b(std::size_t(frames * 2), value);
        (s ? s : stage.get())->process(b.data(), frames, 2);
        return b;
    }

    QTemporaryDir files;
    dispatch::VirtualTimeScheduler scheduler;
    Rig rig{scheduler, files.path()};
    std::shared_ptr<AUHostEffect>& stage = rig.stage;
    AUHost& host = rig.host;
    int chainChanges = 0;
};

} // namespace

TEST_F(AUHostTest, ChainOfGainsGivesTheProductAndBypassLeavesOneOut) {
    host.setEnabled(true);
    const QUuid a = addReady("gain");
    const QUuid b = addReady("gain");
    host.unit(a)->setControl("gain", 2.0f);
    host.unit(b)->setControl("gain", 3.0f);
    stage->snapMixesToTargets();
    EXPECT_EQ(block(0.125f).back(), 0.75f);

    host.setBypassed(true, b);
    stage->snapMixesToTargets();
    EXPECT_EQ(block(0.125f).back(), 0.25f);

    host.setEnabled(false); // every unit fades out, nothing unloads
    stage->snapMixesToTargets();
    EXPECT_EQ(block(0.125f).back(), 0.125f);
    EXPECT_EQ(stage->armedNodeCount(), 2);
    EXPECT_FALSE(host.isFailurePollRunning());
}

TEST_F(AUHostTest, ANewUnitFadesInAlongTheCrossfadeCurve) {
    host.setEnabled(true);
    const QUuid a = addReady("gain");
    host.unit(a)->setControl("gain", 2.0f);
    const auto out = block(0.25f, 64);
    const float k = float(std::exp(-1.0 / (0.005 * 48000.0)));
    float mix = 0.0f;
    for (int f = 0; f < 64; ++f) {
        mix = (mix - 1.0f) * k + 1.0f;
        const float expected = 0.25f + (0.5f - 0.25f) * mix;
        ASSERT_NEAR(out[std::size_t(2 * f)], expected, 1e-6f) << "frame " << f;
    }
}

TEST_F(AUHostTest, MovesPublishTheNewOrder) {
    host.setEnabled(true);
    const QUuid a = addReady("gain");
    const QUuid b = addReady("state");
    const QUuid c = addReady("latency");
    chainChanges = 0;
    host.move({0}, 3); // a b c → b c a
    std::vector<std::int32_t> expected;
    for (const QUuid& id : {b, c, a})
        expected.push_back(*stage->poolIndexOf(id));
    EXPECT_EQ(stage->activeOrder(), expected);
    EXPECT_EQ(chainChanges, 1);
    EXPECT_DOUBLE_EQ(host.hostedUnit(c)->latencySeconds(), 64.0 / 48000.0);
}

TEST_F(AUHostTest, NaNPluginFailsAloneDryAudioPlaysAndTheUserIsTold) {
    host.setEnabled(true);
    const QUuid gain = addReady("gain");
    const QUuid bad = addReady("nan");
    host.unit(gain)->setControl("gain", 2.0f);
    stage->snapMixesToTargets();
    std::vector<std::pair<QUuid, QString>> told;
    QObject::connect(&host, &AUHost::unitFailed, [&](const QUuid& id, const QString& message) {
        told.emplace_back(id, message);
    });

    const auto out = block(0.125f);
    for (float s : out)
        ASSERT_EQ(s, 0.25f); // the gain's output; the failing node put back what it got
    chainChanges = 0;
    scheduler.advance(dispatch::Seconds(AUHost::kFailurePollInterval));
    EXPECT_EQ(host.hostedUnit(bad)->availability(), Availability::failed);
    EXPECT_EQ(host.hostedUnit(gain)->availability(), Availability::ready);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, bad);
    EXPECT_TRUE(told[0].second.contains("Test NaN"));
    EXPECT_EQ(chainChanges, 1);
    EXPECT_TRUE(stage->failedNodeIDs().empty());             // retired, no longer armed
    EXPECT_EQ(host.hostedUnit(bad), host.hosted()[1].get()); // kept in place
}

TEST_F(AUHostTest, SlowPluginFailsAfterItsBudgetAndItsBlockPlaysDry) {
    host.setEnabled(true);
    addReady("slow");
    stage->snapMixesToTargets();
    // 64 frames last 1.3 ms; the plug-in takes 20 ms for each.
    for (int i = 0; i + 1 < AUHostNode::kOverBudgetRenders; ++i)
        block(0.5f, 64);
    EXPECT_TRUE(stage->failedNodeIDs().empty());
    const auto out = block(0.5f, 64);
    EXPECT_EQ(stage->failedNodeIDs().size(), 1u);
    EXPECT_EQ(stage->lastRenderStatus(), AURenderSource::kOverBudgetStatus);
    for (float s : out)
        ASSERT_EQ(s, 0.5f);
}

TEST_F(AUHostTest, StateSurvivesTheRecordAndARestart) {
    host.setEnabled(true);
    const QUuid id = addReady("state");
    stage->snapMixesToTargets();
    block(1.0f);
    block(1.0f); // the plug-in's own level is now 0.25
    const AUChainState saved = record();
    ASSERT_EQ(saved.nodes.size(), 1u);
    ASSERT_TRUE(saved.nodes[0].fullState);
    const auto decoded = tavrin::test::roundTrip(saved);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->nodes[0].component.uri, testPluginUri("state"));

    // A new stage and host, as after a relaunch.
    QTemporaryDir otherFiles;
    Rig next(scheduler, otherFiles.path());
    int changes = 0;
    next.host.onChainChanged = [&] {
        ++changes;
    };
    next.host.restore(*decoded);
    settle(&next.host);
    ASSERT_EQ(next.host.hosted().size(), 1u);
    EXPECT_EQ(next.host.hosted()[0]->id(), id);
    EXPECT_EQ(next.host.hosted()[0]->availability(), Availability::ready);
    next.stage->snapMixesToTargets();
    EXPECT_EQ(block(1.0f, 256, next.stage.get()).back(), 0.25f);
    EXPECT_EQ(changes, 0); // a restore is not a change to save
}

// A record (from a preset or from state.json) whose state for one unit the plug-in
// library would crash on: that unit keeps its own state, the rest of the chain is
// restored as saved, and nothing is lost of the record.
TEST_F(AUHostTest, AUnitsHostileStateIsIgnoredAndTheRestOfTheChainRestores) {
    host.setEnabled(true);
    addReady("state");
    addReady("state");
    stage->snapMixesToTargets();
    block(1.0f);
    block(1.0f); // each unit's level is now 0.25
    AUChainState saved = record();
    ASSERT_EQ(saved.nodes.size(), 2u);
    const QByteArray hostile = "<x:a> <x:b> <x:c> ."; // no preset: once a crash
    saved.nodes[1].fullState = hostile;

    QTemporaryDir otherFiles;
    Rig next(scheduler, otherFiles.path());
    next.host.restore(saved);
    settle(&next.host);
    ASSERT_EQ(next.host.hosted().size(), 2u);
    for (const auto& unit : next.host.hosted())
        EXPECT_EQ(unit->availability(), Availability::ready);
    EXPECT_EQ(next.host.hosted()[1]->lastKnownFullState, hostile);
    next.stage->snapMixesToTargets();
    // The first unit at its saved 0.25, the second at its own fresh level of 1.
    EXPECT_EQ(block(1.0f, 256, next.stage.get()).back(), 0.25f);
}

TEST_F(AUHostTest, RestoringTheCurrentRecordKeepsInstancesAndReappliesState) {
    host.setEnabled(true);
    const QUuid id = addReady("state");
    stage->snapMixesToTargets();
    block(1.0f); // level 0.5
    const AUChainState saved = record();
    block(1.0f);
    block(1.0f); // level 0.125
    const auto instance = host.unit(id);
    const auto generation = host.hostedUnit(id)->generation;
    chainChanges = 0;
    host.restore(saved);
    EXPECT_EQ(host.hostedUnit(id)->generation, generation) << "no instantiation for a ready unit";
    EXPECT_EQ(host.unit(id), instance);
    settle(); // the bytes go into the same instance on the plug-in thread
    EXPECT_EQ(block(1.0f).back(), 0.5f);
    EXPECT_EQ(chainChanges, 0);
}

TEST_F(AUHostTest, InstantiationAndStateRunOffTheMainThread) {
    const QUuid id = addReady("gain");
    EXPECT_NE(host.unit(id)->instantiatedOn(), std::this_thread::get_id());
}

TEST_F(AUHostTest, RateChangeReinstantiatesOnThePluginThreadWithStateKept) {
    host.setEnabled(true);
    const QUuid id = addReady("state");
    stage->snapMixesToTargets();
    block(1.0f);
    block(1.0f); // level 0.25
    const auto before = host.unit(id);
    std::vector<QUuid> invalidated;
    host.onNodeInvalidated = [&](const QUuid& u) {
        invalidated.push_back(u);
    };

    stage->prepare(2, 44100.0, 1024);
    // prepare() only asked: the old instance is still the unit's, out of the stage,
    // and the sound passes dry until the new one lands.
    EXPECT_EQ(host.unit(id), before);
    EXPECT_FALSE(stage->poolIndexOf(id));
    EXPECT_EQ(block(1.0f).back(), 1.0f);
    host.setBypassed(true, id); // a publication meanwhile does not load the old instance
    host.setBypassed(false, id);
    EXPECT_FALSE(stage->poolIndexOf(id));

    settle();
    ASSERT_NE(host.unit(id), before);
    EXPECT_EQ(host.unit(id)->instantiatedRate(), 44100.0);
    EXPECT_NE(host.unit(id)->instantiatedOn(), std::this_thread::get_id());
    EXPECT_EQ(invalidated, std::vector<QUuid>{id}) << "the old instance's editor closes";
    EXPECT_TRUE(stage->failedNodeIDs().empty());
    stage->snapMixesToTargets();
    EXPECT_EQ(block(1.0f).back(), 0.25f);
}

TEST_F(AUHostTest, AResultMadeForAnOlderRequestNeverLands) {
    host.setEnabled(true);
    const auto id = host.add(component("gain"));
    ASSERT_TRUE(id);
    host.waitForPluginThread(); // the 48 kHz instance is made and on its way back
    std::vector<QUuid> invalidated;
    host.onNodeInvalidated = [&](const QUuid& u) {
        invalidated.push_back(u);
    };
    stage->prepare(2, 44100.0, 1024); // asks again, for the new rate
    settle();
    ASSERT_EQ(host.hostedUnit(*id)->availability(), Availability::ready);
    EXPECT_EQ(host.unit(*id)->instantiatedRate(), 44100.0);
    EXPECT_TRUE(invalidated.empty()) << "the 48 kHz instance never became the unit's";
    EXPECT_TRUE(stage->poolIndexOf(*id));
}

TEST_F(AUHostTest, MissingPluginStaysInTheChainWithItsBytes) {
    AUNodeState node;
    node.component = component("gone");
    node.fullState = QByteArray("opaque");
    host.restore(AUChainState::make(1, true, {node}));
    settle();
    ASSERT_EQ(host.hosted().size(), 1u);
    EXPECT_EQ(host.hosted()[0]->availability(), Availability::missing);
    EXPECT_EQ(stage->armedNodeCount(), 0);
    EXPECT_EQ(record().nodes[0].fullState, QByteArray("opaque"));
}

TEST_F(AUHostTest, RetryBringsAFailedUnitBackWithItsLastState) {
    host.setEnabled(true);
    const QUuid id = addReady("nan");
    stage->snapMixesToTargets();
    block(0.5f);
    scheduler.advance(dispatch::Seconds(AUHost::kFailurePollInterval));
    ASSERT_EQ(host.hostedUnit(id)->availability(), Availability::failed);
    std::vector<QUuid> invalidated;
    host.onNodeInvalidated = [&](const QUuid& u) {
        invalidated.push_back(u);
    };
    host.retry(id);
    EXPECT_EQ(host.hostedUnit(id)->availability(), Availability::loading);
    EXPECT_EQ(invalidated, std::vector<QUuid>{id});
    settle();
    EXPECT_EQ(host.hostedUnit(id)->availability(), Availability::ready);
    EXPECT_TRUE(stage->poolIndexOf(id));
    host.retry(id); // ready: nothing happens
    EXPECT_EQ(invalidated.size(), 1u);
}

TEST_F(AUHostTest, ALateInstantiationNeverLandsInANewerChain) {
    host.setEnabled(true);
    const auto removed = host.add(component("gain"));
    host.remove(*removed); // before its instantiation task ran
    AUNodeState node;
    node.component = component("state");
    const AUChainState first = AUChainState::make(1, true, {node});
    host.restore(first);
    host.restore(AUChainState::make(1, true, {})); // the restored unit leaves again
    settle();
    EXPECT_TRUE(host.hosted().empty());
    EXPECT_EQ(stage->armedNodeCount(), 0);
}

TEST_F(AUHostTest, AddRefusesANinthUnit) {
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(host.add(component("gain")));
    chainChanges = 0;
    EXPECT_FALSE(host.add(component("gain")));
    EXPECT_EQ(host.hosted().size(), 8u);
    EXPECT_EQ(chainChanges, 0);
}

TEST_F(AUHostTest, AUnitsMixIsHeardSavedAndRestored) {
    host.setEnabled(true);
    const QUuid a = addReady("gain");
    host.unit(a)->setControl("gain", 2.0f);
    chainChanges = 0;
    host.setMix(0.25, a);
    EXPECT_EQ(chainChanges, 1) << "a new mix is saved";
    host.setMix(0.25, a);
    host.setMix(std::nan(""), a);
    EXPECT_EQ(chainChanges, 1) << "the same mix, or none at all, changes nothing";
    EXPECT_EQ(host.hostedUnit(a)->mix(), 0.25);
    stage->snapMixesToTargets();
    EXPECT_NEAR(block(0.5f).back(), 0.625f, 1e-6f); // 0.5 + (1.0 - 0.5) x 0.25

    const AUChainState saved = record();
    ASSERT_EQ(saved.nodes.size(), 1u);
    EXPECT_EQ(saved.nodes[0].mix, 0.25);
    const auto decoded = tavrin::test::roundTrip(saved);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->nodes[0].mix, 0.25);

    QTemporaryDir otherFiles;
    Rig next(scheduler, otherFiles.path());
    next.host.restore(*decoded);
    settle(&next.host);
    ASSERT_EQ(next.host.hosted().size(), 1u);
    EXPECT_EQ(next.host.hosted()[0]->mix(), 0.25);
    next.host.unit(a)->setControl("gain", 2.0f);
    next.stage->snapMixesToTargets();
    EXPECT_NEAR(block(0.5f, 256, next.stage.get()).back(), 0.625f, 1e-6f);
}

// A saved state the reader ran out of time on is the machine's moment, not the state's:
// the user is told it took too long (not that it cannot be read), and the next apply
// reads it.
TEST_F(AUHostTest, AStateTheReaderRanOutOfTimeOnIsToldSoAndReadAtTheNextApply) {
    const QUuid id = addReady("state");
    const AUChainState chain = record();
    ASSERT_TRUE(chain.nodes.at(0).fullState);
    std::vector<QString> slow, refused;
    QObject::connect(&host, &AUHost::unitStateSlow,
                     [&](const QUuid&, const QString& message) { slow.push_back(message); });
    QObject::connect(&host, &AUHost::unitStateRefused,
                     [&](const QUuid&, const QString& message) { refused.push_back(message); });
    // The reader stalls at every try of the first apply, then reads as usual.
    const QString count = files.path() + "/starts";
    const QString stalling = files.path() + "/stalling-probe";
    {
        QFile script(stalling);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nn=$(( $(cat '" + QFile::encodeName(count) +
                     "' 2>/dev/null || echo 0) + 1 ))\necho $n > '" + QFile::encodeName(count) +
                     "'\nif [ $n -le " + QByteArray::number(TurtleProbe::kTries) +
                     " ]; then exec sleep 30; fi\nexec '" +
                     QFile::encodeName(TurtleProbe::program()) + "' \"$@\"\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    TurtleProbe::setForTests(stalling, 0.3);
    host.restore(chain);
    settle();
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_TRUE(slow[0].contains("took too long")) << slow[0].toStdString();
    EXPECT_TRUE(refused.empty());
    // The next apply reads with the usual limit: the short one above, left on, ran out
    // under the thread checker on a busy machine with the real reader too.
    TurtleProbe::setForTests(stalling, TurtleProbe::kTextTimeLimit);
    host.restore(chain);
    settle();
    TurtleProbe::setForTests({}, 0);
    EXPECT_EQ(slow.size(), 1u) << "the next apply was refused too";
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(host.hostedUnit(id)->availability(), Availability::ready);
}

// A saved state the plug-in cannot be given, at instantiation or into the live instance:
// the unit runs without it and the host says so.
TEST_F(AUHostTest, AStateThatCannotBeRestoredLeavesTheUnitRunningWithoutItAndIsTold) {
    std::vector<QString> told;
    QObject::connect(&host, &AUHost::unitStateRefused,
                     [&](const QUuid&, const QString& message) { told.push_back(message); });
    AUNodeState node;
    node.component = component("state");
    node.fullState = QByteArray("<urn:s> a pset:Preset ; lv2:appliesTo <urn:tavrin:test#state> "
                                ". <urn:s> lv2:port [ pset:value 1 ] .");
    const AUChainState chain = AUChainState::make(AUChainState::currentSchemaVersion, true, {node});
    host.restore(chain);
    settle();
    const HostedAU* unit = host.hostedUnit(node.id);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->availability(), Availability::ready);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains(QStringLiteral("Test State"))) << told[0].toStdString();

    host.restore(chain);
    settle();
    EXPECT_EQ(told.size(), 2u) << "into the live instance, the same";
    EXPECT_EQ(host.hostedUnit(node.id)->availability(), Availability::ready);
    EXPECT_FALSE(host.takeInterruptedRestore()) << "every restore finished";
}

// A plug-in that takes Tavrin down while it restores its saved state leaves the mark
// behind, naming the unit, so the next start knows not to restore that state again.
TEST_F(AUHostTest, ARestoreThatTakesTavrinDownLeavesTheUnitNamedForTheNextStart) {
#if defined(__SANITIZE_THREAD__)
    // The race detector cannot run a child forked from a process with threads; the dev
    // and address-sanitized builds run this test.
    GTEST_SKIP() << "SKIP: a forked child does not run under ThreadSanitizer";
#endif
    // The child forks from here: the host's own threads do not follow it, a new one runs.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    AUNodeState node;
    node.component = component("state");
    node.fullState = QByteArray("<urn:s> a pset:Preset ; lv2:appliesTo <urn:tavrin:test#state> "
                                "; state:state [ <urn:tavrin:test#level> \"-1\"^^xsd:float ] .");
    const AUChainState chain = AUChainState::make(AUChainState::currentSchemaVersion, true, {node});
    EXPECT_DEATH(
        {
            Rig crashing(scheduler, files.path());
            crashing.host.restore(chain);
            settle(&crashing.host);
        },
        "");
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_EQ(host.takeInterruptedRestore(), node.id);
    EXPECT_FALSE(host.takeInterruptedRestore()) << "told once";
}

namespace {

/// The test plug-ins' count of controls connected and instances freed on another thread
/// than the one that made them; their library stays loaded while this lives, so that the
/// count does.
class ForeignCalls {
public:
    ForeignCalls()
        : library_(dlopen(
              QString(tavrin::test::testBundle() + "/tavrin_test_plugins.so").toUtf8().constData(),
              RTLD_NOW))
        , count_(library_
                     ? reinterpret_cast<int (*)()>(dlsym(library_, "tavrin_test_foreign_calls"))
                     : nullptr) {}
    ~ForeignCalls() {
        if (library_)
            dlclose(library_);
    }
    ForeignCalls(const ForeignCalls&) = delete;
    ForeignCalls& operator=(const ForeignCalls&) = delete;
    bool counted() const { return count_ != nullptr; }
    int operator()() const { return count_(); }

private:
    void* library_;
    int (*count_)();
};

/// Lets a test plug-in's held restore go (removes the file it holds on while it exists)
/// should the test still wait for it after 20 s: a host that waits for the plug-in fails
/// its test instead of hanging it.
class LetGoAfterAWhile {
public:
    explicit LetGoAfterAWhile(QString hold)
        : thread_([this, hold = std::move(hold)] {
            for (int i = 0; i < 20000 && !done_.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!done_.load()) {
                letGo_.store(true);
                QFile::remove(hold);
            }
        }) {}
    ~LetGoAfterAWhile() { end(); }
    LetGoAfterAWhile(const LetGoAfterAWhile&) = delete;
    LetGoAfterAWhile& operator=(const LetGoAfterAWhile&) = delete;
    /// Stops watching; whether it had to let go.
    bool end() {
        done_.store(true);
        if (thread_.joinable())
            thread_.join();
        return letGo_.load();
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> letGo_{false};
    std::thread thread_;
};

} // namespace

// Two chains of one plug-in applied in quick succession, again and again, as two presets
// of it are: every instance is connected and freed on the thread that made it. lilv
// counts a plug-in library's users without a lock, so an instance freed on the main
// thread while the plug-in thread makes another can unload the library under the new
// one (and the next call into it, connecting its ports, crashes).
TEST_F(AUHostTest, ChainsOfOnePlugInAppliedInQuickSuccessionFreeEachInstanceWhereItWasMade) {
    const ForeignCalls foreignCalls;
    ASSERT_TRUE(foreignCalls.counted()) << dlerror();
    const int before = foreignCalls();
    const auto chainAt = [](const char* gain) {
        AUNodeState node;
        node.component = component("gain");
        node.fullState = "<urn:s> a pset:Preset ; lv2:appliesTo <urn:tavrin:test#gain> ; "
                         "lv2:port [ lv2:symbol \"gain\" ; pset:value " +
                         QByteArray(gain) + " ] .";
        return AUChainState::make(AUChainState::currentSchemaVersion, true, {node});
    };
    host.setEnabled(true);
    for (int round = 0; round < 24; ++round) {
        host.restore(chainAt("2.0"));
        if (round % 3 == 1)
            host.waitForPluginThread(); // now and then the first lands before the second
        scheduler.runPending();
        host.restore(chainAt("3.0"));
        scheduler.runPending();
        block(0.5f);
        // The stage lets go of the instances it no longer plays after its grace.
        scheduler.advance(dispatch::Seconds(0.2));
    }
    settle();
    scheduler.advance(dispatch::Seconds(0.5));
    ASSERT_EQ(host.hosted().size(), 1u);
    EXPECT_EQ(host.hosted().front()->availability(), Availability::ready);
    stage->snapMixesToTargets();
    EXPECT_EQ(block(0.5f).back(), 1.5f) << "the second chain plays";
    AUHost::pluginThread().drain();
    EXPECT_EQ(foreignCalls(), before);
}

// Quitting while a plug-in takes long to restore its state does not wait for it, whether
// the state goes into an instance being made or into one the stage plays: the host and
// the stage go at once, the restore ends on the plug-in thread on its own, and the mark of
// a restore under way goes with the host (the program ended in order, not inside it).
TEST_F(AUHostTest, QuittingDuringALongRestoreDoesNotWaitForIt) {
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "into the live instance" : "into an instance being made");
        QTemporaryDir quittingFiles;
        // The test plug-in holds its restore while this file (in the plug-in files folder,
        // where a state may name files) exists.
        const QString hold = quittingFiles.filePath(QStringLiteral("hold"));
        QFile(hold).open(QIODevice::WriteOnly);
        const QString mark = quittingFiles.path() + "/restoring";
        auto quitting = std::make_unique<Rig>(scheduler, quittingFiles.path());
        quitting->host.setEnabled(true);
        AUNodeState node;
        node.component = component("state");
        if (live) {
            quitting->host.restore(AUChainState::make(1, true, {node}));
            settle(&quitting->host);
            ASSERT_EQ(quitting->stage->armedNodeCount(), 1) << "the stage plays the unit";
        }
        node.fullState = "<urn:s> a pset:Preset ; lv2:appliesTo <urn:tavrin:test#state> ; "
                         "state:state [ <urn:tavrin:test#hold> \"" +
                         hold.toUtf8() + "\"^^atom:Path ] .";
        quitting->host.restore(AUChainState::make(1, true, {node}));
        for (int i = 0; i < 30000 && !QFile::exists(mark); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(QFile::exists(mark)) << "the restore is under way";

        // Should quitting wait for the restore, the restore is let go after a while, and
        // that shows.
        LetGoAfterAWhile watchdog(hold);
        quitting.reset();
        EXPECT_FALSE(watchdog.end()) << "quitting waited for the plug-in's restore";
        EXPECT_FALSE(QFile::exists(mark)) << "an orderly quit is no restore that took Tavrin down";

        QFile::remove(hold); // the restore ends, and its instance is freed where it was made
        AUHost::pluginThread().drain();
        EXPECT_FALSE(QFile::exists(mark));
    }
}

namespace {

/// A chain of one unit of the state plug-in, whose state holds `properties`.
AUChainState stateChain(const QUuid& id, const QByteArray& properties) {
    AUNodeState node;
    node.id = id;
    node.component = component("state");
    node.fullState = "<urn:s> a pset:Preset ; lv2:appliesTo <urn:tavrin:test#state> ; "
                     "state:state [ " +
                     properties + " ] .";
    return AUChainState::make(AUChainState::currentSchemaVersion, true, {node});
}

const QByteArray kQuarterLevel = "<urn:tavrin:test#level> \"0.25\"^^xsd:float";

} // namespace

// A state naming a FIFO in the user's folders, which the plug-in would wait on forever
// (and the one plug-in thread with it), is refused before the plug-in is handed it,
// whether as a path or as text the plug-in maps through the host: refused for what it
// names, not given up after the time limit, into an instance being made and into the live
// one; the next preset lands.
TEST_F(AUHostTest, AStateNamingAFifoIsRefusedBeforeThePlugInSeesItAndTheNextPresetLands) {
    QTemporaryDir quickFiles;
    Rig quick(scheduler, quickFiles.path(), 0.5);
    const QString fifo = quickFiles.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::vector<QString> told;
    QObject::connect(&quick.host, &AUHost::unitStateRefused,
                     [&](const QUuid&, const QString& message) { told.push_back(message); });
    quick.host.setEnabled(true);
    const QByteArray named = fifo.toUtf8();
    const QByteArray cases[] = {
        "<urn:tavrin:test#hold> \"" + named + "\"^^atom:Path",
        "<urn:tavrin:test#holdMapped> \"" + named + "\"",
    };
    for (const QByteArray& properties : cases) {
        SCOPED_TRACE(properties.toStdString());
        const QUuid id = QUuid::createUuid();
        for (const char* into : {"an instance being made", "the live instance"}) {
            SCOPED_TRACE(into);
            told.clear();
            quick.host.restore(stateChain(id, properties + " ; " + kQuarterLevel));
            settle(&quick.host);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_TRUE(told[0].contains(QStringLiteral("couldn’t be read")))
                << told[0].toStdString();
            ASSERT_EQ(quick.host.hostedUnit(id)->availability(), Availability::ready);
        }
        quick.host.restore(stateChain(id, kQuarterLevel));
        settle(&quick.host);
        quick.stage->snapMixesToTargets();
        EXPECT_EQ(block(1.0f, 256, quick.stage.get()).back(), 0.25f) << "the next preset lands";
    }
    QFile::remove(fifo); // lets go of a plug-in that was handed it after all
    AUHost::pluginThread().drain();
}

// A plug-in that takes longer than the limit to restore a state is given up, with its
// instance: the unit runs a fresh instance without that state and the user is told why,
// and a preset applied right after it lands. The instance given up is freed where it was
// made once the plug-in returns.
TEST_F(AUHostTest, ARestoreThatTakesLongerThanItsLimitIsGivenUpAndTheNextPresetLands) {
    const ForeignCalls foreignCalls;
    ASSERT_TRUE(foreignCalls.counted()) << dlerror();
    const int before = foreignCalls();
    QTemporaryDir quickFiles;
    Rig quick(scheduler, quickFiles.path(), 0.2);
    std::vector<QString> told;
    QObject::connect(&quick.host, &AUHost::unitStateRefused,
                     [&](const QUuid&, const QString& message) { told.push_back(message); });
    quick.host.setEnabled(true);
    const QString hold = quickFiles.filePath(QStringLiteral("hold"));
    const QByteArray holding = "<urn:tavrin:test#hold> \"" + hold.toUtf8() + "\"^^atom:Path";
    // Should the host wait for the plug-in after all, it is let go after a while, and
    // that shows.
    LetGoAfterAWhile watchdog(hold);
    struct Case {
        const char* what;
        bool live;
        bool nextAtOnce; ///< the next preset applied before the restore was given up
    } const cases[] = {
        {"into an instance being made", false, false},
        {"into the live instance", true, false},
        {"into the live instance, the next preset at once", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile(hold).open(QIODevice::WriteOnly);
        const QUuid id = QUuid::createUuid();
        told.clear();
        if (c.live) {
            quick.host.restore(stateChain(id, kQuarterLevel));
            settle(&quick.host);
        }
        const auto given = quick.host.unit(id);
        quick.host.restore(stateChain(id, holding));
        if (!c.nextAtOnce) {
            settle(&quick.host); // given up: a fresh instance takes its place
            ASSERT_EQ(quick.host.hostedUnit(id)->availability(), Availability::ready);
            EXPECT_NE(quick.host.unit(id), given);
        }
        quick.host.restore(stateChain(id, kQuarterLevel));
        settle(&quick.host);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].contains(QStringLiteral("took longer than 0.2 seconds")))
            << told[0].toStdString();
        ASSERT_EQ(quick.host.hostedUnit(id)->availability(), Availability::ready);
        EXPECT_NE(quick.host.unit(id), given);
        quick.stage->snapMixesToTargets();
        EXPECT_EQ(block(1.0f, 256, quick.stage.get()).back(), 0.25f) << "the next preset lands";
        QFile::remove(hold); // the plug-in returns; its instance goes where it was made
        quick.host.restore(AUChainState::make(AUChainState::currentSchemaVersion, true, {}));
        settle(&quick.host);
        scheduler.advance(dispatch::Seconds(0.5)); // the stage's grace for what it played
    }
    EXPECT_FALSE(watchdog.end()) << "the host waited for the plug-in's restore";
    AUHost::pluginThread().drain();
    EXPECT_EQ(foreignCalls(), before);
}

// The mark names the unit while its state is restored; left behind by a run that ended
// inside a restore, it tells the next start which unit that was.
TEST(PluginStateGuardTest, AMarkLeftBehindNamesTheUnitWhoseRestoreDidNotFinish) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mark"));
    const PluginStateGuard guard(path);
    const QUuid unit = QUuid::createUuid();
    {
        const auto marked = guard.mark(unit);
        EXPECT_TRUE(QFile::exists(path));
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(guard.takeInterrupted());

    const auto leave = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    leave(unit.toString(QUuid::WithoutBraces).toLatin1());
    EXPECT_EQ(guard.takeInterrupted(), unit);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(guard.takeInterrupted());
    leave("half a mark");
    EXPECT_EQ(guard.takeInterrupted(), QUuid()) << "a restore was interrupted, unit unknown";
}
