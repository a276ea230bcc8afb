/*
 * Runs the plug-in chain page against a real host that has three small LV2 test plug-ins loaded.
 * The fixture discovers them, adds them, waits until each is ready and only then loads the page,
 * so every test begins with gain, latency and controls in rows 0, 1 and 2. Input goes in through
 * the harness, and results are read from the host, from the saved chain in the effects state and
 * from the presenter that keeps the editor windows. The saved chain is polled while the plug-in
 * thread is drained, because it is allowed to follow the host with a delay. The X11 part is built
 * only when a test UI library is configured.
 */
#include "PluginChainTesting.h"
#include "appstate/EffectsController.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/HostedAU.h"
#include "features/pluginhost/Lv2PluginInstance.h"
#include "pages/plugins/PluginChainViewModel.h"
#include "pages/plugins/PluginEditorPresenter.h"
#include "pages/plugins/PluginEditorWindows.h"
#include "support/ui/PageHarness.h"

#include <QGuiApplication>
#include <QTest>
#include <cmath>
#include <dlfcn.h>
#include <gtest/gtest.h>
#ifdef TAVRIN_TEST_X11_UI
#include <xcb/xcb.h>
#endif

namespace tavrin::test {
namespace {

// The plug-in chain page driven by pointer and key input on its rows and on a
// plug-in's editor window; the effect is read from the host and the live instances.
class PluginChainPageUiTest : public ::testing::Test {
protected:
    // The order matters: component() can resolve a name only after discovery has ended, and the
    // page comes last so that its rows start out with units that are ready rather than loading.
    void SetUp() override {
        AUHost& host = harness.state().effects().auHost();
        bool discovered = false;
        host.refreshAvailable([&] { discovered = true; });
        ASSERT_TRUE(harness.waitFor([&] { return discovered; }));
        // The order of these names decides the row numbers used throughout the tests: 0 is gain, 1
        // is latency, 2 is controls.
        for (const char* name : {"gain", "latency", "controls"})
            harness.state().effects().addAudioUnit(component(name));
        // Ready is demanded of each unit, so one that ends up failed or missing makes the wait
        // give up and the setup fail here instead of in a test's own checks.
        ASSERT_TRUE(harness.waitFor([&] {
            host.waitForPluginThread();
            for (const auto& unit : host.hosted()) {
                if (unit->availability() != HostedAU::Availability::ready)
                    return false;
            }
            return true;
        }));
        ASSERT_TRUE(harness.load("PluginChain", QSize(880, 560)))
            << harness.errors().join("\n").toStdString();
    }
    // A warning collected by the harness at any time fails the test, even when its other
    // expectations held.
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    // Matches by URI, since display names differ from the short names used here. An unknown name
    // records a failure and gives back an empty id, so the caller goes on but the test cannot
    // pass.
    AUComponentID component(const char* name) {
        for (const auto& info : host().available()) {
            if (info.id.uri == pluginURI(name))
                return info.id;
        }
        ADD_FAILURE() << "not discovered: " << name;
        return {};
    }
    AUHost& host() { return harness.state().effects().auHost(); }
    // Reads the host's order and not the page's, so a row that moved only on screen would not
    // satisfy a test.
    std::string order() {
        QStringList names;
        for (const auto& unit : host().hosted())
            names << unit->displayName();
        return names.join(", ").toStdString();
    }
    // The name carries the zero-based position, not the unit, so after a reorder the item has to
    // be looked up again: row(1) is then whatever now stands second.
    QQuickItem* row(int index) { return harness.item(QStringLiteral("pluginRow%1").arg(index)); }
    // The presenter is reached through the state, which is why it can still be asked after another
    // page has been loaded.
    pages::plugins::PluginEditorPresenter& presenter() {
        return pages::plugins::editorWindows(harness.state());
    }

    // Members are constructed in this order and destroyed in reverse: the path must be in place
    // before the harness brings up its state, and is put back only when the harness is gone.
    ScopedPluginPath pluginPath;
    PageHarness harness;
};

// Each step starts from the order the one before it left: Alt+Down and Alt+Up cancel out, the
// plain arrow changes nothing, and so the drag begins with gain on top again.
TEST_F(PluginChainPageUiTest, dragARowOntoAnotherAndMoveItWithTheKeyboard) {
    ASSERT_EQ(order(), "Test Gain, Test Latency, Test Controls");
    harness.key(row(0), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(order(), "Test Latency, Test Gain, Test Controls");
    EXPECT_TRUE(row(1)->hasActiveFocus()) << "focus moves with the row";
    harness.key(row(1), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(order(), "Test Gain, Test Latency, Test Controls");
    harness.key(row(0), Qt::Key_Down);
    EXPECT_EQ(order(), "Test Gain, Test Latency, Test Controls")
        << "a plain arrow does not reorder";
    QQuickItem* first = row(0);
    ASSERT_NE(first, nullptr);
    // The pointer travels two row heights from the middle of row 0, which ends in the middle of
    // row 2. Gain takes the last place and the other two move up by one.
    const double rowHeight = first->height();
    // Press on the first row's empty middle and drag it down over the third.
    harness.drag(first, QPointF(first->width() / 2, rowHeight / 2), QPointF(0, 2 * rowHeight), 12);
    EXPECT_EQ(order(), "Test Latency, Test Controls, Test Gain");
    // Comparing the last node is enough here: before the drag it was controls, so the ids agree
    // only once the move has reached the saved chain.
    EXPECT_TRUE(harness.waitFor([&] {
        host().waitForPluginThread();
        return harness.state().effects().auChain().nodes.back().id == host().hosted().back()->id();
    })) << "the saved chain follows";
    EXPECT_EQ(row(2)->opacity(), 1.0) << "the drop ends the dimming";
}

TEST_F(PluginChainPageUiTest, theBypassSwitchAndTheTrashGoThroughTheHost) {
    // The same control names occur in each row, so the search starts at the row item and not at
    // the page.
    QQuickItem* bypass = PageHarness::itemUnder(row(1), "bypassSwitch");
    ASSERT_NE(bypass, nullptr);
    harness.click(bypass);
    EXPECT_TRUE(host().hosted()[1]->isBypassed());
    EXPECT_TRUE(harness.waitFor([&] {
        host().waitForPluginThread();
        return harness.state().effects().auChain().nodes[1].isBypassed;
    })) << "the saved chain follows";
    // The click may only raise the question. The count is checked before confirming, because a
    // removal that did not wait for the answer would otherwise go unnoticed.
    harness.click(PageHarness::itemUnder(row(2), "removeButton"));
    EXPECT_EQ(host().hosted().size(), 3u) << "a working plug-in is removed only when confirmed";
    auto* model = qobject_cast<pages::plugins::PluginChainViewModel*>(harness.viewModel());
    ASSERT_TRUE(model->isRemovalPending());
    EXPECT_EQ(model->removalTitle(), "Remove “Test Controls” from the chain?");
    // The answer is given to the view model directly, so the confirmation's own buttons are not
    // exercised by this test.
    model->confirmRemoval();
    harness.settle();
    EXPECT_EQ(order(), "Test Gain, Test Latency");
}

TEST_F(PluginChainPageUiTest, theMixSliderSetsHowMuchOfThePluginIsHeard) {
    QQuickItem* slider = PageHarness::itemUnder(row(1), "mixSlider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(host().hosted()[1]->mix(), 1.0) << "a new plug-in is heard fully";
    harness.key(slider, Qt::Key_Left);
    harness.key(slider, Qt::Key_Left);
    // Two key presses take the mix from 1.0 to 0.9, so one press is worth 0.05. The comparison
    // leaves room for rounding, as 0.05 has no exact binary form.
    EXPECT_NEAR(host().hosted()[1]->mix(), 0.9, 1e-9);
    EXPECT_EQ(host().hosted()[0]->mix(), 1.0) << "only its own row's plug-in";
    EXPECT_TRUE(harness.waitFor([&] {
        host().waitForPluginThread();
        return std::abs(harness.state().effects().auChain().nodes[1].mix - 0.9) < 1e-9;
    })) << "the saved chain follows";
    EXPECT_EQ(slider->property("valueText").toString(), "90%");
}

TEST_F(PluginChainPageUiTest, theEditorWindowSetsThePluginsControlAndClosesWithItsUnit) {
    QQuickItem* open = PageHarness::itemUnder(row(0), "editorButton");
    ASSERT_NE(open, nullptr);
    harness.click(open);
    // The id is kept because it outlives the row: the presenter is still asked about it after the
    // unit has been removed and row 0 shows another plug-in.
    const QUuid gain = host().hosted()[0]->id();
    QQuickWindow* window = presenter().window(gain);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Test Gain");
    EXPECT_GE(window->width(), 360);
    EXPECT_GE(window->height(), 240);
    harness.click(open);
    // Both checks are needed: the count rules out a second window beside the first, and the
    // pointer rules out a replacement.
    EXPECT_EQ(presenter().openCount(), 1) << "a second request raises the same window";
    EXPECT_EQ(presenter().window(gain), window);

    // Test Gain declares an X11 window of its own: the generic editor says it stands in.
    QQuickItem* note = PageHarness::itemUnder(window->contentItem(), "ownWindowNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->property("text").toString().contains("window of its own"));

    QQuickItem* parameter = PageHarness::itemUnder(window->contentItem(), "parameter_gain");
    ASSERT_NE(parameter, nullptr);
    QQuickItem* slider = PageHarness::itemUnder(parameter, "slider");
    ASSERT_NE(slider, nullptr);
    // Key events sent to a window go to the item that has focus, so the slider must be focused
    // first. The editor is a window of its own, so the key is sent to it and not through the
    // harness.
    slider->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Right);
    harness.settle();
    // The gain runs 0…8 without steps: one key is a hundredth of the range.
    const auto instance = host().unit(gain);
    ASSERT_NE(instance, nullptr);
    // The default gain is 1.0 and a hundredth of 8 is 0.08, which gives 1.08. A missing control
    // reads as -1 and fails the comparison.
    EXPECT_FLOAT_EQ(instance->control("gain").value_or(-1), 1.08f);

    // The user closes it: a later request makes a fresh window.
    window->close();
    harness.settle();
    EXPECT_EQ(presenter().window(gain), nullptr);
    harness.click(open);
    // The window has to be open again before the unit is removed, otherwise the check that it is
    // gone would hold without the removal having done anything.
    ASSERT_NE(presenter().window(gain), nullptr);
    // Removing the plug-in takes its window with it.
    host().remove(gain);
    harness.settle();
    EXPECT_EQ(presenter().window(gain), nullptr);
    EXPECT_EQ(presenter().openCount(), 0);
}

// The editors belong to the state, not to the page: moving to another section leaves
// them open; the shell's request for a unit closes its window.
TEST_F(PluginChainPageUiTest, anEditorStaysOpenOnAnotherPageUntilTheShellClosesIt) {
    harness.click(PageHarness::itemUnder(row(0), "editorButton"));
    harness.click(PageHarness::itemUnder(row(1), "editorButton"));
    // Both ids are taken while the chain page is loaded. After the switch there are no plug-in
    // rows to start from, and the windows can be found by unit id alone.
    const QUuid gain = host().hosted()[0]->id();
    const QUuid latency = host().hosted()[1]->id();
    ASSERT_EQ(presenter().openCount(), 2);
    ASSERT_TRUE(harness.load("BasicEQ")) << harness.errors().join("\n").toStdString();
    harness.settle();
    ASSERT_NE(presenter().window(gain), nullptr);
    EXPECT_TRUE(presenter().window(gain)->isVisible());
    // Two editors were opened so that closing one can be told apart from closing them all.
    pages::plugins::closeEditorWindow(harness.state(), gain);
    harness.settle();
    EXPECT_EQ(presenter().window(gain), nullptr);
    EXPECT_NE(presenter().window(latency), nullptr) << "only the named unit's window";
}

#ifdef TAVRIN_TEST_X11_UI
// The X11 children of a native window, with their sizes.
std::vector<QSize> x11Children(WId window) {
    // Asks the X server over a connection of its own, so the answer does not depend on what Qt
    // believes about the window. An empty list means no children, no connection or a failed query.
    std::vector<QSize> sizes;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        // A connection that failed to open still has to be released with xcb_disconnect.
        xcb_disconnect(connection);
        return sizes;
    }
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, xcb_window_t(window)), nullptr);
    if (tree != nullptr) {
        // The child list points into the reply itself, so the reply may be freed only after the
        // loop.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
                connection, xcb_get_geometry(connection, children[i]), nullptr);
            // A child whose geometry cannot be read is entered as 0 by 0, so the number of entries
            // still equals the number of children.
            sizes.emplace_back(geometry ? geometry->width : 0, geometry ? geometry->height : 0);
            free(geometry);
        }
        free(tree);
    }
    xcb_disconnect(connection);
    return sizes;
}

// Test Window's X11 window: its counters live in its shared object, which the test keeps
// loaded so that they outlive the editor's unloading.
class FixtureUi {
public:
    // Opening an object that is already loaded gives the same copy and adds a reference, so the
    // counters read here are the very ones the editor's UI changes.
    FixtureUi()
        : library_(dlopen(TAVRIN_TEST_X11_UI, RTLD_NOW)) {}
    ~FixtureUi() {
        if (library_ != nullptr)
            dlclose(library_);
    }
    bool loaded() const { return library_ != nullptr; }
    // The symbol is looked up and dereferenced on each call, so the value is current. The library
    // must have loaded first, which the test asserts before anything else.
    int instances() const { return *symbol<int>("tavrin_test_ui_instances"); }
    int cleanups() const { return *symbol<int>("tavrin_test_ui_cleanups"); }
    int gainEvents() const { return *symbol<int>("tavrin_test_ui_gain_events"); }
    float lastGain() const { return *symbol<float>("tavrin_test_ui_last_gain"); }

private:
    // T has to be the type the library gave the variable, since dlsym returns an untyped address
    // and nothing checks the cast.
    template <typename T>
    T* symbol(const char* name) const {
        return static_cast<T*>(dlsym(library_, name));
    }
    void* library_;
};

TEST_F(PluginChainPageUiTest, aPluginsOwnX11WindowIsEmbeddedAndTalksThroughTheHost) {
    FixtureUi fixture;
    ASSERT_TRUE(fixture.loaded()) << dlerror();
    harness.state().effects().addAudioUnit(component("window"));
    // The fixture waited only for its own three units. The new one is at the end of the chain and
    // needs its own wait before an editor can be opened for it.
    ASSERT_TRUE(harness.waitFor([&] {
        host().waitForPluginThread();
        return host().hosted().back()->availability() == HostedAU::Availability::ready;
    }));
    harness.settle();
    const QUuid id = host().hosted().back()->id();
    const auto instance = host().unit(id);
    ASSERT_NE(instance, nullptr);
    // The fourth row may lie outside the page's view: its editor is opened as its row's
    // button does.
    auto* model = qobject_cast<pages::plugins::PluginChainViewModel*>(harness.viewModel());
    const auto open = [&] {
        model->openEditor(3);
        harness.settle();
    };
    open();
    QQuickWindow* window = presenter().window(id);
    ASSERT_NE(window, nullptr);
    // Null when no native window was embedded, which is the expected result on any platform other
    // than xcb.
    auto* container = window->findChild<QWindow*>("pluginOwnWindow");
    QQuickItem* note = PageHarness::itemUnder(window->contentItem(), "ownWindowNote");
    QQuickItem* parameters = PageHarness::itemUnder(window->contentItem(), "parameters");
    ASSERT_NE(note, nullptr);
    ASSERT_NE(parameters, nullptr);

    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // No X11 display: the generic editor stands in and says so.
        EXPECT_EQ(container, nullptr);
        EXPECT_EQ(fixture.instances(), 0);
        EXPECT_TRUE(parameters->isVisible());
        EXPECT_TRUE(note->property("text").toString().contains("window of its own"));
        return;
    }

    ASSERT_NE(container, nullptr);
    EXPECT_EQ(fixture.instances(), 1);
    EXPECT_FALSE(parameters->isVisible()) << "the plug-in's own window replaces the rows";
    EXPECT_TRUE(note->property("text").toString().isEmpty());
    EXPECT_EQ(container->size(), QSize(240, 120)) << "the size the UI asked for";
    // Each side is the larger of the two sizes: 240 is raised to 360 and 120 to 240, while the
    // embedded container keeps 240 by 120.
    EXPECT_EQ(window->size(), QSize(360, 240)) << "the UI's size, at least the smallest window";
    EXPECT_EQ(x11Children(container->winId()), std::vector<QSize>{QSize(240, 120)})
        << "the UI's window is a child of the editor's";
    EXPECT_EQ(fixture.lastGain(), 1.0f) << "the UI hears the current values on opening";
    // This first event is the baseline for the count further down.
    EXPECT_EQ(fixture.gainEvents(), 1);

    // On its first idle call the UI writes 0.5; the host's control path carries it.
    EXPECT_TRUE(harness.waitFor([&] { return instance->control("gain") == 0.5f; }));
    // A value the host sets reaches the UI, once; what the UI wrote is not echoed.
    ASSERT_TRUE(instance->setControl("gain", 2.0f));
    EXPECT_TRUE(harness.waitFor([&] { return fixture.lastGain() == 2.0f; }));
    // A late echo gets the chance to arrive before the count is read. Two events are expected: 1.0
    // on opening and 2.0 from the host, with none for 0.5.
    harness.settle();
    EXPECT_EQ(fixture.gainEvents(), 2);

    // Closing the window and removing the plug-in both clean the UI up.
    window->close();
    harness.settle();
    EXPECT_EQ(presenter().window(id), nullptr);
    EXPECT_EQ(fixture.instances(), 0);
    // Instances fall back to 0 while cleanups only add up, so 1 here and 2 at the end show one
    // cleanup for each UI that was opened.
    EXPECT_EQ(fixture.cleanups(), 1);
    open();
    ASSERT_NE(presenter().window(id), nullptr);
    EXPECT_EQ(fixture.instances(), 1) << "a fresh window, a fresh UI";
    host().remove(id);
    harness.settle();
    EXPECT_EQ(presenter().window(id), nullptr);
    EXPECT_EQ(fixture.instances(), 0);
    EXPECT_EQ(fixture.cleanups(), 2);
}
#endif

// The host's failure containment is the host tests' own; here the page's answer to it.
TEST_F(PluginChainPageUiTest, aPluginTakenOutAfterAFailureClosesItsEditorAndShowsTrouble) {
    // Refers to the unit inside the host's list, so it must not be used after the trash click at
    // the end has removed that unit.
    HostedAU& failing = *host().hosted()[2];
    harness.click(PageHarness::itemUnder(row(2), "editorButton"));
    ASSERT_NE(presenter().window(failing.id()), nullptr);
    // What the host does when its poll finds the unit's failure mark.
    failing.setAvailability(HostedAU::Availability::failed);
    Q_EMIT host().unitFailed(failing.id(), QStringLiteral("“Test Controls” stopped responding."));
    harness.settle();
    EXPECT_EQ(presenter().window(failing.id()), nullptr);
    EXPECT_EQ(PageHarness::itemUnder(row(2), "troubleTitle")->property("text").toString(),
              "Stopped responding");
    EXPECT_TRUE(PageHarness::itemUnder(row(2), "retryButton")->isVisible());
    EXPECT_FALSE(PageHarness::itemUnder(row(2), "editorButton")->isVisible());
    EXPECT_FALSE(PageHarness::itemUnder(row(2), "bypassSwitch")->isVisible());
    // Its trash needs no confirmation.
    harness.click(PageHarness::itemUnder(row(2), "removeButton"));
    // The count falls from 3 to 2 with a single click, unlike the working plug-in's trash, which
    // leaves it at 3 until confirmed.
    EXPECT_EQ(host().hosted().size(), 2u);
}

} // namespace
} // namespace tavrin::test
