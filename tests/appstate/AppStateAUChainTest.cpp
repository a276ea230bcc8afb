#include "AppStateFixture.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/HostedAU.h"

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
