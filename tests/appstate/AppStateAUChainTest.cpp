#include "AppStateFixture.h"
#include "appstate/StorageNotices.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/HostedAU.h"
#include "features/pluginhost/Lv2PluginInstance.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>

namespace tavrin {
namespace {

using test::AppStateTest;
using test::countEmissions;

/// A plug-in search path with nothing on it, so hosted units come up missing without
/// looking at the machine's plug-ins.
class AppStateAUChainTest : public AppStateTest {
protected:
    AppStateAUChainTest() {
        previousPath_ = qgetenv("LV2_PATH");
        hadPath_ = qEnvironmentVariableIsSet("LV2_PATH");
        qputenv("LV2_PATH", emptyPlugins_.path().toUtf8());
    }
    ~AppStateAUChainTest() override {
        state.reset();
        if (hadPath_)
            qputenv("LV2_PATH", previousPath_);
        else
            qunsetenv("LV2_PATH");
    }

    static AUChainState savedChain(const std::vector<QUuid>& ids) {
        std::vector<AUNodeState> nodes;
        for (const QUuid& id : ids) {
            AUNodeState node;
            node.id = id;
            node.component.uri =
                QStringLiteral("urn:tavrin:absent#") + id.toString(QUuid::WithoutBraces);
            node.component.name = QStringLiteral("Absent");
            node.fullState = QByteArray("opaque");
            nodes.push_back(node);
        }
        return AUChainState::make(AUChainState::currentSchemaVersion, true, std::move(nodes));
    }

    /// The host captures its chain on its own thread and answers on the main queue.
    void settleHost(AUHost& host) {
        host.waitForPluginThread();
        advance(0.0);
    }

    QTemporaryDir emptyPlugins_;
    QByteArray previousPath_;
    bool hadPath_ = false;
};

TEST_F(AppStateAUChainTest, TheSavedChainIsRestoredAndHostChangesComeBackAsTheSection) {
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    PersistedState saved;
    saved.auChain = savedChain({first, second});
    AppState& app = makeFrom(saved);

    AUHost& host = app.effects().auHost();
    EXPECT_TRUE(host.isEnabled());
    ASSERT_EQ(host.hosted().size(), 2u);
    EXPECT_EQ(host.hosted()[0]->id(), first);
    EXPECT_EQ(host.hosted()[1]->id(), second);
    EXPECT_FALSE(app.hasPendingSave()) << "restoring is no edit";

    // The units load later and come up missing; the chain keeps them and their state.
    advance(1.0);
    EXPECT_EQ(app.effects().auChain(), saved.auChain);

    const auto spy = countEmissions(app.effects(), &EffectsController::auChainChanged);
    host.setBypassed(true, second);
    settleHost(host);
    EXPECT_EQ(*spy, 1);
    ASSERT_EQ(app.effects().auChain().nodes.size(), 2u);
    EXPECT_TRUE(app.effects().auChain().nodes[1].isBypassed);
    EXPECT_EQ(app.effects().auChain().nodes[1].fullState, QByteArray("opaque"));
    advance(0.41);
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_EQ(onDisk()->auChain, app.effects().auChain());

    // A host notice that changes nothing stores nothing.
    host.setEnabled(true);
    settleHost(host);
    EXPECT_EQ(*spy, 1);
    EXPECT_FALSE(app.hasPendingSave());
}

TEST_F(AppStateAUChainTest, ARemovedUnitClosesItsEditorWindow) {
    const QUuid id = QUuid::createUuid();
    PersistedState saved;
    saved.auChain = savedChain({id});
    AppState& app = makeFrom(saved);
    std::vector<QUuid> closed;
    shell.closeAUEditorWindowHook = [&](const QUuid& unit) {
        closed.push_back(unit);
    };

    app.effects().auHost().remove(id);
    settleHost(app.effects().auHost());
    EXPECT_EQ(closed, std::vector<QUuid>{id});
    EXPECT_TRUE(app.effects().auChain().nodes.empty());
}

TEST_F(AppStateAUChainTest, CompareSuspendsTheHostedChainAndTheFirstUnitAddedSwitchesItOn) {
    PersistedState saved;
    saved.auChain = AUChainState::make(AUChainState::currentSchemaVersion, false, {});
    AppState& app = makeFrom(saved);
    AUHost& host = app.effects().auHost();
    ASSERT_FALSE(host.isEnabled());

    AUComponentID component;
    component.uri = QStringLiteral("urn:example:missing-effect");
    const auto first = app.effects().addAudioUnit(component);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(host.isEnabled());
    host.setEnabled(false);
    ASSERT_TRUE(app.effects().addAudioUnit(component).has_value());
    EXPECT_FALSE(host.isEnabled()) << "only the first unit switches the chain on";

    app.setComparing(true);
    EXPECT_TRUE(host.isSuspended());
    app.setComparing(false);
    EXPECT_FALSE(host.isSuspended());
}

} // namespace
} // namespace tavrin

namespace tavrin {
namespace {

/// The host tests' own plug-ins on the plug-in path (set before the state is made).
class AppStatePresetChainTest : public test::AppStateTest {
protected:
    AppStatePresetChainTest() {
        previousPath_ = qgetenv("LV2_PATH");
        hadPath_ = qEnvironmentVariableIsSet("LV2_PATH");
        qputenv("LV2_PATH",
                QFileInfo(QString::fromUtf8(TAVRIN_TEST_LV2_BUNDLE)).absolutePath().toUtf8());
    }
    ~AppStatePresetChainTest() override {
        state.reset();
        if (hadPath_)
            qputenv("LV2_PATH", previousPath_);
        else
            qunsetenv("LV2_PATH");
    }

    /// Lets queued instantiations and restores run and their results land.
    void settleHost() {
        state->effects().auHost().waitForPluginThread();
        advance(0.0);
    }

    /// A ready unit of the test bundle's gain plug-in, added as the chain page adds it.
    QUuid addGain() {
        AUComponentID gain;
        gain.uri = QStringLiteral("urn:tavrin:test#gain");
        gain.name = QStringLiteral("Gain");
        const auto id = state->effects().addAudioUnit(gain);
        EXPECT_TRUE(id.has_value());
        settleHost();
        const HostedAU* unit = state->effects().auHost().hostedUnit(id.value_or(QUuid()));
        EXPECT_TRUE(unit && unit->availability() == HostedAU::Availability::ready);
        return id.value_or(QUuid());
    }

    std::optional<float> liveGain(const QUuid& id) {
        const auto instance = state->effects().auHost().unit(id);
        return instance ? instance->control(QStringLiteral("gain")) : std::nullopt;
    }

    QByteArray previousPath_;
    bool hadPath_ = false;
};

// A parameter turned in a plug-in's editor reaches no section until the preset asks the
// host, and applying the preset must put it back into the running instance.
TEST_F(AppStatePresetChainTest, APresetTakesTheLiveParameterAndApplyingItRestoresItInPlace) {
    AppState& app = make();
    const QUuid id = addGain();
    ASSERT_TRUE(app.effects().auHost().unit(id)->setControl(QStringLiteral("gain"), 2.5f));

    const auto saved = app.presets().savePreset(QStringLiteral("Loud"));
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(saved->payload.auChain.has_value());
    ASSERT_EQ(saved->payload.auChain->nodes.size(), 1u);

    app.effects().auHost().unit(id)->setControl(QStringLiteral("gain"), 0.5f);
    app.presets().applyPreset(*saved);
    settleHost();
    EXPECT_EQ(liveGain(id), 2.5f);
    EXPECT_EQ(app.effects().auHost().hosted().size(), 1u) << "the unit is reused, not doubled";
}

TEST_F(AppStatePresetChainTest, ApplyingAPresetBringsBackItsUnitsAndTheSectionKeepsThem) {
    AppState& app = make();
    const QUuid id = addGain();
    app.effects().auHost().unit(id)->setControl(QStringLiteral("gain"), 3.0f);
    const auto saved = app.presets().savePreset(QStringLiteral("With gain"));
    ASSERT_TRUE(saved.ok());

    AUHost& host = app.effects().auHost();
    host.remove(id);
    settleHost();
    ASSERT_TRUE(app.effects().auChain().nodes.empty());

    app.presets().applyPreset(*saved);
    settleHost();
    ASSERT_EQ(host.hosted().size(), 1u);
    EXPECT_EQ(host.hosted()[0]->id(), id);
    EXPECT_EQ(host.hosted()[0]->availability(), HostedAU::Availability::ready);
    EXPECT_EQ(liveGain(id), 3.0f) << "the new instance starts from the preset's state";
    ASSERT_EQ(app.effects().auChain().nodes.size(), 1u);

    // The host's next edit is saved over the preset's chain, not over the empty one.
    host.setBypassed(true, id);
    settleHost();
    ASSERT_EQ(app.effects().auChain().nodes.size(), 1u);
    EXPECT_TRUE(app.effects().auChain().nodes[0].isBypassed);
    advance(1.0);
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_EQ(onDisk()->auChain.nodes.size(), 1u);
}

/// A saved chain of one unit of the test bundle's state plug-in, with `state`.
AUChainState stateUnitChain(const QUuid& id, const QByteArray& state) {
    AUNodeState node;
    node.id = id;
    node.component.uri = QStringLiteral("urn:tavrin:test#state");
    node.component.name = QStringLiteral("Test State");
    node.fullState = state;
    return AUChainState::make(AUChainState::currentSchemaVersion, true, {node});
}

// A unit whose saved state cannot be read starts without it, and the user hears so.
TEST_F(AppStatePresetChainTest, AUnitWhoseSavedStateCannotBeReadStartsWithoutItAndSaysSo) {
    const QUuid id = QUuid::createUuid();
    PersistedState saved;
    saved.auChain = stateUnitChain(
        id, "<urn:s> a pset:Preset ; lv2:appliesTo <urn:tavrin:test#state> ; state:state [ "
            "<urn:k> [ a \"http://lv2plug.in/ns/ext/atom#Vector\" ; rdf:value ( 1 ) ] ] .");
    AppState& app = makeFrom(saved);
    settleHost();
    const HostedAU* unit = app.effects().auHost().hostedUnit(id);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->availability(), HostedAU::Availability::ready);
    const auto notice = app.storageNotices().current();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, StorageNotices::Kind::unreadablePluginStates);
    EXPECT_TRUE(notice->detail.contains(QStringLiteral("Test State")))
        << notice->detail.toStdString();
}

// Restoring a unit's state took the last run down (its mark is still there): this start
// restores the chain without that state, keeps it out of what is saved, and says so.
TEST_F(AppStatePresetChainTest, AStateWhoseRestoreTookTheLastRunDownIsNotRestoredAgain) {
    const QUuid id = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    PersistedState saved;
    saved.auChain = stateUnitChain(id, "crashed the last run");
    AUNodeState second = saved.auChain.nodes.front();
    second.id = other;
    second.fullState = "kept";
    saved.auChain.nodes.push_back(second);
    const QString mark =
        platform::paths::applicationSupportDirectory() + "/plug-in-state-restoring";
    {
        QFile file(mark);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(id.toString(QUuid::WithoutBraces).toLatin1());
    }
    AppState& app = makeFrom(saved);
    ASSERT_EQ(app.effects().auChain().nodes.size(), 2u);
    EXPECT_FALSE(app.effects().auChain().nodes[0].fullState.has_value());
    EXPECT_EQ(app.effects().auChain().nodes[1].fullState, QByteArray("kept"));
    const auto notice = app.storageNotices().current();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, StorageNotices::Kind::interruptedPluginState);
    EXPECT_TRUE(notice->detail.contains(QStringLiteral("Test State")))
        << notice->detail.toStdString();
    settleHost();
    EXPECT_FALSE(QFile::exists(mark)) << "every restore of this run finished";
    advance(1.0);
    ASSERT_TRUE(onDisk().has_value());
    ASSERT_EQ(onDisk()->auChain.nodes.size(), 2u);
    EXPECT_FALSE(onDisk()->auChain.nodes[0].fullState.has_value());
}

} // namespace
} // namespace tavrin
