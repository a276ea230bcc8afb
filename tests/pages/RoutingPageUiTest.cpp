#include "appstate/RoutingController.h"
#include "pages/routing/RoutingPatch.h"
#include "pages/routing/RoutingRows.h"
#include "pages/routing/RoutingViewModel.h"
#include "platform/audio/ClientDescription.h"
#include "support/TestValues.h"
#include "support/ui/PageHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The add-source list shows a running application's own icon, as the App Mixer does, and
// spaces its items 12 apart and a section's rows 6 apart.
TEST_F(RoutingPageUiTest, theSourceListShowsAnApplicationsIconAndKeepsItsSpacing) {
    const QString themed = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/icons/hicolor/48x48/apps/tavrin-routing-player.png");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(themed).absolutePath()));
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    ASSERT_TRUE(icon.save(themed));
    platform::audio::ClientDescription player;
    player.pid = test::simulatedPID(4103);
    player.name = "Player";
    player.bundleID = "org.example.Player";
    player.iconName = "tavrin-routing-player";
    harness.machine().addClient(player);
    harness.settle();

    click("emptyCreateButton");
    click("sourcesPlaceholderButton");
    // A frame lays the list out.
    harness.grab();
    harness.settle();
    QQuickItem* image = PageHarness::itemUnder(find("choice:app:org.example.Player"),
                                               QStringLiteral("choiceImage"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isVisible());
    EXPECT_EQ(image->property("source").toUrl(), QUrl::fromLocalFile(themed));
    auto* plain =
        PageHarness::itemUnder(find("choice:app:org.example.Music"), QStringLiteral("choiceImage"));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->isVisible()) << "an application without an icon keeps the symbol";

    // The gap above a row: 12 from the list's items, 6 within a section.
    const auto gapAbove = [&](const QString& upper, const QString& lower) {
        QQuickItem* a = find("choice:" + upper);
        QQuickItem* b = find("choice:" + lower);
        if (!a || !b)
            return -1.0;
        return b->mapToScene(QPointF(0, 0)).y() - a->mapToScene(QPointF(0, a->height())).y();
    };
    EXPECT_DOUBLE_EQ(gapAbove("select", "passThru"), 12.0);
    EXPECT_DOUBLE_EQ(gapAbove("app:org.example.Music", "app:org.example.Player"), 6.0);
    QQuickItem* firstApp = find("choice:app:org.example.Music");
    QQuickItem* header =
        firstApp ? PageHarness::itemUnder(firstApp->parentItem(), QStringLiteral("choiceSection"))
                 : nullptr;
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible());
    EXPECT_DOUBLE_EQ(firstApp->mapToScene(QPointF(0, 0)).y() -
                         header->mapToScene(QPointF(0, header->height())).y(),
                     6.0)
        << "a section's title and its first row";
}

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
    click("confirmCancel");
    EXPECT_EQ(routing().devices.size(), 1u);
    click("deleteDeviceButton");
    click("confirmAction");
    EXPECT_TRUE(routing().devices.empty());
    EXPECT_TRUE(find("emptyCreateButton")->isVisible());
}

} // namespace
} // namespace tavrin::test

namespace tavrin::test {
namespace {

// The column headers' add menus offer what can still be added, built when they open.
TEST_F(RoutingPageUiTest, theAddMenusOfferWhatIsLeftAndAddTheChoice) {
    click("emptyCreateButton");
    ASSERT_EQ(routing().devices.size(), 1u);
    QQuickItem* root = harness.window().contentItem();

    click("addSourceButton");
    EXPECT_NE(PageHarness::itemUnder(root, "menu:select"), nullptr);
    // The desktop's own sound-making programs, offered as they run here.
    EXPECT_NE(PageHarness::itemUnder(root, "menu:app:/usr/bin/speech-dispatcher"), nullptr);
    if (qEnvironmentVariableIsSet("TAVRIN_PAGE_SHOTS"))
        harness.grab().save(qEnvironmentVariable("TAVRIN_PAGE_SHOTS") +
                            QStringLiteral("/routing-source-menu.png"));
    click("menu:passThru");
    ASSERT_EQ(routing().devices[0].sources.size(), 1u);
    EXPECT_EQ(routing().devices[0].sources[0].kind, RoutingSourceKind::passThru());
    click("addSourceButton");
    EXPECT_EQ(PageHarness::itemUnder(root, "menu:passThru"), nullptr)
        << "a kind the device has is no longer offered";
    click("menu:app:org.example.Music");
    ASSERT_EQ(routing().devices[0].sources.size(), 2u);
    EXPECT_EQ(routing().devices[0].sources[1].kind, RoutingSourceKind::app("org.example.Music"));

    // Every output taken as a monitor, one by one from the menu; then it says so.
    auto* model = qobject_cast<pages::routing::RoutingViewModel*>(harness.viewModel());
    ASSERT_NE(model, nullptr);
    const int outputs = model->monitorChoices()->count();
    ASSERT_GT(outputs, 0);
    for (int i = 0; i < outputs; ++i) {
        const QString key = model->monitorChoices()->at(0).value("key").toString();
        click("addMonitorButton");
        click("menu:" + key);
        ASSERT_EQ(routing().devices[0].monitors.size(), std::size_t(i + 1));
        EXPECT_EQ(routing().devices[0].monitors.back().deviceUID, key);
    }
    click("addMonitorButton");
    QQuickItem* empty = PageHarness::itemUnder(root, "menuEmptyText");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->property("text").toString(), "No other outputs available");
    EXPECT_FALSE(empty->isEnabled()) << "a sentence, not a choice";
}

// A file picked through "Select Application…" that is refused says why under the Sources
// header, where it was picked; the next pick that is added takes the sentence away.
TEST_F(RoutingPageUiTest, aRefusedApplicationFileSaysWhyWhereItWasPicked) {
    click("emptyCreateButton");
    ASSERT_EQ(routing().devices.size(), 1u);
    auto* model = qobject_cast<pages::routing::RoutingViewModel*>(harness.viewModel());
    ASSERT_NE(model, nullptr);
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("x.desktop"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString script = dir.filePath(QStringLiteral("player"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexec true\n");
    }
    ASSERT_TRUE(
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    int handled = 0;
    QObject::connect(model, &pages::routing::RoutingViewModel::applicationFileHandled,
                     [&] { ++handled; });
    // As the file dialog hands over what was picked.
    const auto pick = [&](const QString& path) {
        const int before = handled;
        model->addApplicationFile(QUrl::fromLocalFile(path));
        ASSERT_TRUE(harness.waitFor([&] { return handled > before; })) << path.toStdString();
        harness.settle();
    };
    QQuickItem* note = find("applicationFileProblem");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());

    pick(fifo);
    EXPECT_TRUE(routing().devices[0].sources.empty());
    EXPECT_TRUE(note->isVisible());
    auto* text = PageHarness::itemUnder(note, "problemText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), model->applicationFileProblem());
    EXPECT_TRUE(model->applicationFileProblem().contains("x.desktop"));
    EXPECT_TRUE(model->applicationFileProblem().contains("not a regular file"));
    QQuickItem* column = find("sourcesColumn");
    EXPECT_TRUE(column != nullptr && column->isAncestorOf(note))
        << "shown in the column the program was picked for";

    pick(script);
    EXPECT_EQ(routing().devices[0].sources.size(), 1u);
    EXPECT_FALSE(note->isVisible());
}

// "Edit…" on a monitor card opens that monitor's equalizer editor, which writes into it.
TEST_F(RoutingPageUiTest, aMonitorsEditButtonOpensItsEqualizerEditor) {
    click("emptyCreateButton");
    click("monitorsPlaceholderButton");
    click("choice:BuiltInSpeakerDevice");
    ASSERT_EQ(routing().devices[0].monitors.size(), 1u);
    EXPECT_FALSE(routing().devices[0].monitors[0].eq.has_value());
    const QString card =
        "monitorCard:" + routing().devices[0].monitors[0].id.toString(QUuid::WithoutBraces);
    harness.click(PageHarness::itemUnder(find(card), "monitorOptions"));
    harness.settle();
    click("editMonitorEQButton");
    auto* model = qobject_cast<pages::routing::RoutingViewModel*>(harness.viewModel());
    ASSERT_NE(model, nullptr);
    const QString monitorKey = routing().devices[0].monitors[0].id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(model->editingMonitorEQ(), monitorKey);
    QQuickItem* title = find("monitorTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
    click("addBandButton");
    ASSERT_TRUE(routing().devices[0].monitors[0].eq.has_value());
    EXPECT_EQ(routing().devices[0].monitors[0].eq->bands.size(), 1u);
    harness.settle();
    // A new band starts at 0 dB: it is there, but the monitor still sounds flat.
    EXPECT_EQ(PageHarness::itemUnder(find(card), "monitorEQSummary")->property("text").toString(),
              "Flat");

    // The monitor removed while its editor is open takes the editor with it.
    model->removeMonitor(monitorKey);
    harness.settle();
    EXPECT_TRUE(routing().devices[0].monitors.empty());
    EXPECT_TRUE(model->editingMonitorEQ().isEmpty());
    EXPECT_TRUE(harness.waitFor([&] {
        QQuickItem* open = PageHarness::itemUnder(harness.window().contentItem(), "monitorTitle");
        return open == nullptr || !open->isVisible();
    }));
}

// In the detail column of the smallest main window (880 × 560 less the sidebar and the
// toolbar) the page scrolls: the empty state's button and, once a device exists, its bar
// and a patchboard of usable height all lie inside what can be scrolled to.
TEST(RoutingPageSmallWindowUiTest, everythingIsReachableInTheSmallestWindow) {
    PageHarness harness;
    harness.makeDemoState();
    ASSERT_TRUE(harness.load("Routing", QSize(667, 500)))
        << harness.errors().join("\n").toStdString();
    auto* model = qobject_cast<pages::routing::RoutingViewModel*>(harness.viewModel());
    ASSERT_NE(model, nullptr);
    model->setRoutingEnabled(true);
    harness.settle();
    harness.grab();
    QQuickItem* scroll = harness.item("routingScroll");
    ASSERT_NE(scroll, nullptr);
    auto* content = scroll->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    const auto reachable = [&](const char* name) {
        QQuickItem* item =
            PageHarness::itemUnder(harness.window().contentItem(), QString::fromLatin1(name));
        if (!item || !item->isVisible())
            return false;
        const QPointF bottom = item->mapToItem(content, QPointF(0, item->height()));
        return bottom.y() <= scroll->property("contentHeight").toReal() + 0.5;
    };
    EXPECT_TRUE(reachable("emptyCreateButton"));

    model->createVirtualDevice();
    harness.settle();
    harness.grab();
    EXPECT_TRUE(reachable("createDeviceButton"));
    QQuickItem* board = harness.item("patchboard");
    ASSERT_NE(board, nullptr);
    EXPECT_GE(board->height(), 299.0) << "the patchboard keeps room for its cards";
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
}

// The device's name is typed in place; a rename from elsewhere while the user types does
// not overwrite the draft, and Return hands the typed name on.
TEST_F(RoutingPageUiTest, aRenameFromElsewhereLeavesTheTypedDraftAlone) {
    click("emptyCreateButton");
    ASSERT_EQ(routing().devices.size(), 1u);
    QQuickItem* input = find("deviceNameInput");
    ASSERT_NE(input, nullptr);
    harness.click(input);
    harness.settle();
    ASSERT_TRUE(input->hasActiveFocus());
    harness.key(input, Qt::Key_A, Qt::ControlModifier);
    for (const Qt::Key key : {Qt::Key_D, Qt::Key_J})
        harness.key(input, key);
    harness.settle();
    const QString draft = input->property("text").toString();
    ASSERT_EQ(draft.toLower(), QStringLiteral("dj"));

    auto* model = qobject_cast<pages::routing::RoutingViewModel*>(harness.viewModel());
    ASSERT_NE(model, nullptr);
    harness.state().routing().updateVirtualDevice(
        routing().devices[0].id,
        [](VirtualDevice& device) { device.name = QStringLiteral("Elsewhere"); });
    harness.settle();
    EXPECT_EQ(input->property("text").toString(), draft) << "the draft is the user's";

    harness.key(input, Qt::Key_Return);
    harness.settle();
    EXPECT_EQ(routing().devices[0].name, draft);
}

} // namespace
} // namespace tavrin::test
