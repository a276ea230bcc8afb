#include "appstate/RoutingController.h"
#include "pages/routing/RoutingPatch.h"
#include "support/ui/PageHarness.h"

#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// The routing page driven by real clicks on its items; the effect is read from the
// state's routing and from the wires the page draws.
class RoutingPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.makeDemoState();
        ASSERT_TRUE(harness.load("Routing", QSize(1400, 900)))
            << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    const RoutingState& routing() { return harness.state().routing().state(); }
    /// Anywhere in the window, popups included.
    QQuickItem* find(const QString& name) {
        QQuickItem* item = PageHarness::itemUnder(harness.window().contentItem(), name);
        EXPECT_NE(item, nullptr) << name.toStdString();
        return item;
    }
    void click(const QString& name) {
        // A frame lays out the positioners, so a popup has its size before it is hit.
        harness.grab();
        harness.settle();
        if (QQuickItem* item = find(name))
            harness.click(item);
        harness.settle();
    }
    int wires() {
        auto* layer = harness.item<pages::routing::PatchWires>("wires");
        EXPECT_NE(layer, nullptr);
        harness.grab(); // a frame: the wires read where the ports are
        return layer ? layer->segmentCount() : -1;
    }

    PageHarness harness;
};

TEST_F(RoutingPageUiTest, buildAVirtualOutputWithASourceAndAMonitorThenTakeThemAway) {
    click("emptyCreateButton");
    ASSERT_EQ(routing().devices.size(), 1u);
    EXPECT_EQ(wires(), 0);

    click("sourcesPlaceholderButton");
    click("choice:app:org.example.Music");
    ASSERT_EQ(routing().devices[0].sources.size(), 1u);
    EXPECT_EQ(routing().devices[0].sources[0].kind, RoutingSourceKind::app("org.example.Music"));
    EXPECT_EQ(wires(), 2) << "each channel of the source is wired to its output channel";

    click("monitorsPlaceholderButton");
    click("choice:BuiltInSpeakerDevice");
    ASSERT_EQ(routing().devices[0].monitors.size(), 1u);
    EXPECT_EQ(routing().devices[0].monitors[0].deviceUID, "BuiltInSpeakerDevice");
    EXPECT_EQ(wires(), 4);

    // The right channel of the source also feeds the left output channel.
    const QUuid source = routing().devices[0].sources[0].id;
    click("port:" + pages::routing::PortID::sourceOut(source, 1).key());
    click("connect:0");
    EXPECT_EQ(routing().devices[0].sources[0].routing, (ChannelMatrix{{0}, {0, 1}}));
    EXPECT_EQ(wires(), 5);

    const QString sourceCard = "sourceCard:" + source.toString(QUuid::WithoutBraces);
    harness.window().contentItem()->forceActiveFocus();
    harness.settle();
    // A switched-off source keeps a working card: its switch turns it back on.
    for (bool expected : {false, true}) {
        harness.click(PageHarness::itemUnder(find(sourceCard), "sourceSwitch"));
        harness.settle();
        EXPECT_EQ(routing().devices[0].sources[0].isEnabled, expected);
    }
    EXPECT_EQ(wires(), 5) << "a disabled source keeps its wires";
    harness.click(PageHarness::itemUnder(find(sourceCard), "removeSourceButton"));
    harness.settle();
    EXPECT_TRUE(routing().devices[0].sources.empty());
    const QString monitorCard =
        "monitorCard:" + routing().devices[0].monitors[0].id.toString(QUuid::WithoutBraces);
    harness.click(PageHarness::itemUnder(find(monitorCard), "removeMonitorButton"));
    harness.settle();
    EXPECT_TRUE(routing().devices[0].monitors.empty());
    EXPECT_EQ(wires(), 0);
}

TEST_F(RoutingPageUiTest, masterSwitchChannelPairsAndDelete) {
    click("emptyCreateButton");
    QQuickItem* master = find("routingMasterCard");
    ASSERT_NE(master, nullptr);
    QQuickItem* toggle = nullptr;
    for (QQuickItem* item : master->findChildren<QQuickItem*>())
        if (item->inherits("QQuickSwitch"))
            toggle = item;
    ASSERT_NE(toggle, nullptr);
    harness.click(toggle);
    harness.settle();
    EXPECT_TRUE(routing().isEnabled);

    click("addPairButton");
    EXPECT_EQ(routing().devices[0].channelCount, 4);
    EXPECT_NE(PageHarness::itemUnder(harness.window().contentItem(), "outputCard:pair:2"), nullptr);
    click("removePairButton");
    EXPECT_EQ(routing().devices[0].channelCount, 2);
    EXPECT_FALSE(find("removePairButton")->isEnabled());

    click("deleteDeviceButton");
    click("cancelDeleteButton");
    EXPECT_EQ(routing().devices.size(), 1u);
    click("deleteDeviceButton");
    click("confirmDeleteButton");
    EXPECT_TRUE(routing().devices.empty());
    EXPECT_TRUE(find("emptyCreateButton")->isVisible());
}

} // namespace
} // namespace tavrin::test
