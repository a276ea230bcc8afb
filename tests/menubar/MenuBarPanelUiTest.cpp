// The tray panel through the page harness on the demo machine (the engine runs on the
// USB headset, two applications play): real clicks on the panel's items, the effect read
// from the state and the engine.
#include "appstate/MixerController.h"
#include "appstate/OutputController.h"
#include "appstate/PresetsController.h"
#include "appstate/RecordingController.h"
#include "appstate/RoutingController.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "devices/AudioSourcesCapture.h"
#include "devices/DeviceManager.h"
#include "features/recording/RecordingEngine.h"
#include "menubar/MenuBarPanelWindow.h"
#include "menubar/MenuBarViewModel.h"
#include "menubar/StateMenuBarControl.h"
#include "platform/permissions/Permissions.h"
#include "state/presets/PresetStore.h"
#include "support/AudioFileFixtures.h"
#include "support/ui/PageHarness.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

// Declared at global scope, where the QML module's registration function lives. Inside the
// namespaces below, the same line would declare a different function that has no definition.
void qml_register_types_Tavrin_MenuBar();

namespace tavrin::test {
namespace {

using menubar::MenuBarPanelWindow;
using menubar::MenuBarViewModel;
using menubar::StateMenuBarControl;

// The demo machine's other output. The engine starts on the USB headset, so choosing this one is a
// real change.
constexpr const char* kDisplay = "HDMIDisplayAudio-0001";

class MenuBarPanelUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The initialiser of a function-local static runs once per process, so the QML types are
        // registered for the first test and not again for the later ones.
        static const bool registered = [] {
            qml_register_types_Tavrin_MenuBar();
            return true;
        }();
        (void)registered;
        // A user who finished setup, and allowed the capture per-app mixing needs.
        platform::permissions::setState(platform::permissions::PermissionKind::systemAudioRecording,
                                        platform::permissions::PermissionState::authorized);
        // Set before the demo state is built, after which the engine is expected to run. A test
        // that needs setup unfinished or processing off undoes this itself before calling load().
        harness.state().setHasCompletedOnboarding(true);
        harness.makeDemoState();
        ASSERT_TRUE(harness.state().engine().isRunning());
    }
    void TearDown() override {
        // Any QML warning a test provokes fails that test, even when all its own checks passed.
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    // Builds the chain the page hangs on: shell callbacks, then the control over the state, then
    // the view model, then the page bound to that model. State that the panel should show from the
    // start is set before this call. A failed ASSERT leaves load() but not the calling test, so
    // the tests still check the items they look up.
    void load() {
        menubar::MenuBarShell shell;
        shell.openMainWindow = [this] {
            shellCalls << QStringLiteral("main");
        };
        shell.quit = [this] {
            shellCalls << QStringLiteral("quit");
        };
        shell.openSettings = [this] {
            shellCalls << QStringLiteral("settings");
        };
        control = std::make_unique<StateMenuBarControl>(harness.state(), shell);
        model = std::make_unique<MenuBarViewModel>(*control);
        ASSERT_TRUE(
            harness.loadComponent(QUrl(QStringLiteral("qrc:/Tavrin/MenuBar/MenuBarPanel.qml")),
                                  model.get(), QSize(320, 1400)))
            << harness.errors().join("\n").toStdString();
        harness.settle();
    }
    QQuickItem* item(const QString& name) { return harness.item(name); }
    /// An item anywhere in the window, open menus included.
    QQuickItem* windowItem(const QString& name) {
        return PageHarness::itemUnder(harness.page()->window()->contentItem(), name);
    }
    /// Clicks `opener`, then the menu entry `entry` once it shows.
    void choose(QQuickItem* opener, const QString& entry) {
        ASSERT_NE(opener, nullptr);
        harness.click(opener);
        // Clicked where a person would see it: once the menu's list has placed the rows
        // it was just given (until then they stand on its first row, so a click meant
        // for one lands on that) and its opening transition no longer moves them.
        QPointF last(-1, -1);
        ASSERT_TRUE(harness.waitFor([&] {
            QQuickItem* found = windowItem(entry);
            // An entry that is missing, hidden, without width or still awaiting layout has no
            // position worth comparing, so last is left as it was.
            if (!found || !found->isVisible() || found->width() <= 0 || harness.layoutPending())
                return false;
            const QPointF now = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
            // Two polls in a row must see the same centre. With centres at y 40, 52 and 52 the
            // answers are false, false and true; the starting point of (-1, -1) keeps a first
            // sighting from counting as settled.
            const bool settled = now == last && found->window() != nullptr;
            last = now;
            return settled;
        })) << entry.toStdString();
        // Looked up again instead of keeping the pointer from the polling, as the menu may have
        // rebuilt its entries in between.
        harness.click(windowItem(entry));
    }
    void enableAppMixer() {
        // A copy is changed and handed back as a whole; the panel's state is unaffected until
        // setAppMixer() is called.
        AppMixerState mixer = harness.state().mixer().appMixer();
        mixer.isEnabled = true;
        harness.state().mixer().setAppMixer(mixer);
    }

    // The harness (and the page bound to the model) goes first.
    std::unique_ptr<StateMenuBarControl> control;
    std::unique_ptr<MenuBarViewModel> model;
    QStringList shellCalls;
    PageHarness harness;
};

// A file that does not loop plays to its end while only the panel is open: the play
// button comes back to "Play" by itself, and a click plays the file again from its start.
TEST_F(MenuBarPanelUiTest, ThePlayButtonFollowsAFileThatEnds) {
    const auto path = freshFolder("panel-file") / "short.wav";
    // 4800 frames at 48000 Hz last a tenth of a second, short enough to reach the end within a few
    // ticks. The same 4800 serves below as the position of the end.
    writeWav(path, testSignal(2, 4800, 48000), 48000, WavEncoding::pcm16);
    MixerController& mixer = harness.state().mixer();
    mixer.setAudioSourceFilePath(QString::fromStdString(path.string()));
    mixer.setAudioSourceFileLoops(false);
    // Path and loop flag are set before the source is switched to the file, so the player starts
    // out with both.
    mixer.setAudioSourceKind(AudioSourceKind::file);
    AudioSourcesCapture& capture = mixer.audioSourcesCapture();
    ASSERT_TRUE(harness.waitFor([&] {
        // The harness runs on its own clock, so work the switch has deferred gets done when the
        // poll pumps it; waiting alone would not bring up the player.
        harness.clock().runPending();
        return capture.filePlayer() != nullptr && harness.state().engine().isRunning();
    }));
    load();
    QQuickItem* play = item(QStringLiteral("playButton"));
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(harness.waitFor([&] { return play->isEnabled(); }));
    harness.click(play);
    // The output plays what the feeder wrote ahead, so the feeder comes round to the end.
    const auto output = harness.machine().deviceID("USBHeadset-0001");
    ASSERT_TRUE(harness.waitFor([&] {
        // The simulated output plays when it is ticked, so each poll moves playback on until the
        // transport reports the end.
        harness.machine().tick(output, 10);
        return capture.filePlayer()->transport().didFinish;
    }));
    // Nothing but the panel's own refresh can change the label here, since the test has not
    // touched the button after the end was reached.
    EXPECT_TRUE(harness.waitFor([&] { return play->property("help").toString() == "Play"; }))
        << "the button still shows pause after the end";
    harness.click(play);
    const auto t = capture.filePlayer()->transport();
    EXPECT_TRUE(t.isPlaying) << "a click after the end plays";
    // The restart may still be a pending request or may already have been carried out. Either form
    // passes; a position still at the end, 4800, with no request does not.
    EXPECT_TRUE(t.restartRequested || t.playedFrames < 4800) << "from the start";
}

TEST_F(MenuBarPanelUiTest, PowerRowSwitchesProcessingAndTheEngine) {
    load();
    QQuickItem* master = item(QStringLiteral("masterRow"));
    ASSERT_NE(master, nullptr);
    harness.click(master);
    // Waiting for the engine to stop first means the state and the pill text are read once the
    // switch has taken full effect.
    ASSERT_TRUE(harness.waitFor([&] { return !harness.state().engine().isRunning(); }));
    EXPECT_FALSE(harness.state().isEnabled());
    EXPECT_EQ(model->pillText(), QStringLiteral("Bypassed"));
    harness.click(master);
    EXPECT_TRUE(harness.waitFor([&] { return harness.state().engine().isRunning(); }));
}

// Before setup is finished the panel's switch answers as the command line does: nothing
// starts, the switch stays off, and setup is asked for.
TEST_F(MenuBarPanelUiTest, PowerRowLeadsToSetupWhileSetupIsUnfinished) {
    harness.state().setEnabled(false);
    harness.state().setHasCompletedOnboarding(false);
    load();
    int setupAsked = 0;
    // Connected after load(), so the count covers the click and nothing the page did while it was
    // being built.
    QObject::connect(&harness.state(), &AppState::setupRequested, [&] { ++setupAsked; });
    QQuickItem* master = item(QStringLiteral("masterRow"));
    ASSERT_NE(master, nullptr);
    harness.click(master);
    // The click is expected to start nothing, so there is no change to wait for; pending work is
    // run to its end before the checks.
    harness.settle();
    EXPECT_EQ(setupAsked, 1);
    EXPECT_FALSE(harness.state().isEnabled());
    EXPECT_FALSE(harness.state().engine().isRunning());
    // The switch inside the row is looked at separately from the state: a control that flips
    // itself on a click could show on although processing stayed off.
    QQuickItem* toggle = PageHarness::itemUnder(master, QStringLiteral("rowSwitch"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("checked").toBool()) << "the switch claims processing";
}

TEST_F(MenuBarPanelUiTest, DeviceRowMovesTheEngineToThatOutput) {
    load();
    QQuickItem* row = item(QStringLiteral("deviceRow_") + QString::fromLatin1(kDisplay));
    ASSERT_NE(row, nullptr);
    harness.click(row);
    // Both conditions have to hold in the same poll: the output has moved and the engine is
    // running there, not merely stopped on the old device.
    EXPECT_TRUE(harness.waitFor([&] {
        return harness.state().output().activeOutputUID() == QString::fromLatin1(kDisplay) &&
               harness.state().engine().isRunning();
    }));
    // The chosen device is now the first, checked row.
    EXPECT_EQ(model->devices()->data(model->devices()->index(0), menubar::MenuBarRows::KeyRole),
              QString::fromLatin1(kDisplay));
}

TEST_F(MenuBarPanelUiTest, PresetRowAppliesAndReappliesAnEditedPreset) {
    load();
    // Copied by value before anything is edited, so the comparison at the end is made against the
    // stored preset and not against the current settings.
    const Preset podcast = [&] {
        for (const Preset& p : harness.state().presetStore().presets())
            if (p.name == QStringLiteral("Podcast Voice"))
                return p;
        return Preset{};
    }();
    QQuickItem* row = item(QStringLiteral("presetRow_Podcast Voice"));
    ASSERT_NE(row, nullptr);
    harness.click(row);
    ASSERT_TRUE(
        harness.waitFor([&] { return harness.state().presets().activePresetID() == podcast.id; }));
    // The mark exists while it is hidden, so the tests below look at its visibility and can keep
    // the pointer.
    QQuickItem* edited = PageHarness::itemUnder(row, QStringLiteral("editedMark"));
    ASSERT_NE(edited, nullptr);
    EXPECT_FALSE(edited->isVisible());

    // The edit is made in the state and not through the panel, so the mark has to follow changes
    // from elsewhere.
    harness.state().equalizer().setBasicGain(9.0, 0);
    ASSERT_TRUE(harness.waitFor([&] { return edited->isVisible(); }));
    // The preset is already the active one, yet the click must apply it again and not be skipped
    // as no change. The payload check then proves that the gain went back, not just the mark.
    harness.click(row);
    EXPECT_TRUE(harness.waitFor([&] { return !edited->isVisible(); }));
    EXPECT_FALSE(podcast.payload.differs(harness.state().presets().makePresetPayload()));
}

TEST_F(MenuBarPanelUiTest, SpeakerButtonMutesAnApplication) {
    enableAppMixer();
    load();
    // The rows appear some time after the page has loaded, so the row is waited for before its
    // button is looked up.
    ASSERT_TRUE(harness.waitFor([&] { return item(QStringLiteral("appRow_org.example.Music")); }));
    QQuickItem* button = PageHarness::itemUnder(item(QStringLiteral("appRow_org.example.Music")),
                                                QStringLiteral("appMuteButton"));
    ASSERT_NE(button, nullptr);
    harness.click(button);
    // An application without an entry in the levels counts as not muted. After the second click
    // both a removed entry and one with the flag cleared are accepted.
    const auto muted = [&] {
        const auto& levels = harness.state().mixer().appMixer().levels;
        const auto found = levels.find(QStringLiteral("org.example.Music"));
        return found != levels.end() && found->second.isMuted;
    };
    EXPECT_TRUE(harness.waitFor(muted));
    harness.click(button);
    EXPECT_TRUE(harness.waitFor([&] { return !muted(); }));
}

TEST_F(MenuBarPanelUiTest, TheDemoMachineListsEachApplicationOnce) {
    enableAppMixer();
    load();
    // Expanded before counting, so that a shortened list cannot hide a second row of the same
    // application.
    model->toggleExpanded(QStringLiteral("apps"));
    // Lists the processes once more on purpose: a repeated scan must update the rows it has and
    // not append them again.
    harness.state().mixer().appMixerCapture().refreshProcesses();
    ASSERT_TRUE(harness.waitFor([&] { return model->apps()->rowCount() >= 3; }));
    QStringList titles;
    for (int row = 0; row < model->apps()->rowCount(); ++row)
        titles << model->apps()
                      ->data(model->apps()->index(row), menubar::MenuBarRows::TitleRole)
                      .toString();
    // A count of exactly 1 covers both ways to go wrong, an application that is missing and one
    // that is listed twice.
    EXPECT_EQ(titles.count(QStringLiteral("Music")), 1) << titles.join(", ").toStdString();
    EXPECT_EQ(titles.count(QStringLiteral("Web Browser")), 1) << titles.join(", ").toStdString();
}

TEST_F(MenuBarPanelUiTest, SendMenuPlaysAnApplicationOnAnotherOutputAndBack) {
    enableAppMixer();
    load();
    const QString music = QStringLiteral("org.example.Music");
    ASSERT_TRUE(harness.waitFor([&] { return item(QStringLiteral("appRow_") + music); }));
    QQuickItem* send = PageHarness::itemUnder(item(QStringLiteral("appRow_") + music),
                                              QStringLiteral("appSendButton"));
    choose(send, QStringLiteral("sendItem_") + QString::fromLatin1(kDisplay));
    // If the send is refused, the routing's notice is printed with the failure and gives the
    // reason.
    ASSERT_TRUE(harness.waitFor([&] {
        return harness.state().routing().quickSendOutputUID(music) == QString::fromLatin1(kDisplay);
    })) << harness.state()
               .routing()
               .quickSendNotice()
               .value_or(QStringLiteral("no notice"))
               .toStdString();
    // The flag is read from the first row, so this check also relies on Music standing at the top
    // of the list.
    EXPECT_TRUE(harness.waitFor([&] {
        return model->apps()
            ->data(model->apps()->index(0), menubar::MenuBarRows::SentRole)
            .toBool();
    }));

    choose(send, QStringLiteral("mainMixItem"));
    // Back in the main mix means that no output is recorded for the application at all, not that
    // the headset's UID is.
    EXPECT_TRUE(harness.waitFor(
        [&] { return !harness.state().routing().quickSendOutputUID(music).has_value(); }));
}

TEST_F(MenuBarPanelUiTest, RateMenuRunsTheActiveOutputAtAnotherRate) {
    load();
    // Searches the device list anew on each call. The pointer leads into that list, which may be
    // rebuilt when the rate changes, so it must not be kept across the click.
    const auto active = [&]() -> const AudioOutputDevice* {
        for (const AudioOutputDevice& d : harness.state().deviceManager().outputDevices())
            if (QString::fromStdString(d.uid) == harness.state().output().activeOutputUID())
                return &d;
        return nullptr;
    };
    ASSERT_NE(active(), nullptr);
    ASSERT_GE(active()->availableSampleRates.size(), 2u) << "the demo headset offers a choice";
    double other = 0;
    // The last rate that differs from the current one is taken. With 44100, 48000 and 96000 on
    // offer and 48000 active, that is 96000. The check for at least two rates above ensures that
    // one is found.
    for (const double rate : active()->availableSampleRates)
        if (rate != active()->sampleRate)
            other = rate;
    // The entry's name ends in the rate as QString::number writes it, for example 96000 without
    // decimals, so the QML side has to format it the same way.
    choose(item(QStringLiteral("rateMenuButton")),
           QStringLiteral("rateItem_") + QString::number(other));
    EXPECT_TRUE(harness.waitFor([&] { return active() && active()->sampleRate == other; }));
}

TEST_F(MenuBarPanelUiTest, KeyEquivalentsActInThePanel) {
    load();
    // They belong to the panel's window: it has to be the active one.
    harness.page()->window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(harness.page()->window()));
    harness.key(harness.page(), Qt::Key_E, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_TRUE(harness.waitFor([&] { return !harness.state().isEnabled(); }));
    harness.key(harness.page(), Qt::Key_E, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_TRUE(harness.waitFor([&] { return harness.state().isEnabled(); }));
    harness.key(harness.page(), Qt::Key_Comma, Qt::ControlModifier);
    harness.key(harness.page(), Qt::Key_O, Qt::ControlModifier);
    harness.key(harness.page(), Qt::Key_Q, Qt::ControlModifier);
    // The complete list is compared, which checks the order and also that no shortcut fired twice
    // and that the processing shortcut did not reach the shell.
    EXPECT_EQ(shellCalls, (QStringList{QStringLiteral("settings"), QStringLiteral("main"),
                                       QStringLiteral("quit")}));
}

TEST_F(MenuBarPanelUiTest, StartsAndStopsARecording) {
    load();
    QQuickItem* start = item(QStringLiteral("startRecordingRow"));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isEnabled());
    harness.click(start);
    RecordingEngine& recording = harness.state().recording().engine();
    ASSERT_TRUE(harness.waitFor([&] { return recording.isRecording(); }));
    // The card may not exist until recording begins, hence the null check in the poll. The start
    // row is just hidden meanwhile, so its pointer remains usable after the stop.
    ASSERT_TRUE(harness.waitFor([&] {
        QQuickItem* card = item(QStringLiteral("recordingCard"));
        return card && card->isVisible() && !start->isVisible();
    }));
    harness.click(item(QStringLiteral("stopRecordingButton")));
    EXPECT_TRUE(harness.waitFor([&] { return !recording.isRecording(); }));
    EXPECT_TRUE(harness.waitFor([&] { return start->isVisible(); }));
    EXPECT_FALSE(item(QStringLiteral("recordingCard"))->isVisible());
}

TEST_F(MenuBarPanelUiTest, StartRecordingIsDisabledWhileProcessingIsOff) {
    harness.state().setEnabled(false);
    // The engine has stopped before the page is built, so the row must come up disabled and is not
    // merely caught changing.
    ASSERT_TRUE(harness.waitFor([&] { return !harness.state().engine().isRunning(); }));
    load();
    QQuickItem* start = item(QStringLiteral("startRecordingRow"));
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());
    // Clicking the disabled row checks that it ignores input as well as reporting itself disabled.
    harness.click(start);
    harness.settle();
    EXPECT_FALSE(harness.state().recording().engine().isRecording());
}

TEST_F(MenuBarPanelUiTest, WithoutATrayTheWindowOpensAtThePointerOnTheScreen) {
    // The engine the harness made its page with knows the design kit.
    load();
    QQmlEngine* engine = qmlEngine(harness.page());
    ASSERT_NE(engine, nullptr);
    MenuBarPanelWindow panel(harness.state(), *engine, {});
    // An empty rectangle stands for a tray icon without geometry, which makes the window open at
    // the pointer.
    panel.open(QRect());
    ASSERT_TRUE(panel.isOpen());
    QQuickWindow* window = panel.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->width(), 320);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The pointer may be anywhere when the test runs, so the exact position is not known here;
    // containment in the available area holds for all of them. Exact positions are covered by the
    // placement test.
    EXPECT_TRUE(screen.contains(QRect(window->position(), window->size())))
        << "the panel stays on the screen";
    QQuickItem* content =
        PageHarness::itemUnder(window->contentItem(), QStringLiteral("menuBarPanel"));
    ASSERT_NE(content, nullptr);
    panel.close();
    EXPECT_FALSE(panel.isOpen());
}

// On a 768-pixel-high screen (less a 32-pixel bar) or a shorter one the panel's window
// is no taller than what is left, and everything in it, the footer's Quit last, can be
// scrolled to.
TEST_F(MenuBarPanelUiTest, OnAShortScreenThePanelScrollsInsideItsWindow) {
    load();
    QQmlEngine* engine = qmlEngine(harness.page());
    ASSERT_NE(engine, nullptr);
    for (const int available : {768 - 32, 480}) {
        SCOPED_TRACE(available);
        QQmlComponent component(engine,
                                QUrl(QStringLiteral("qrc:/Tavrin/MenuBar/MenuBarWindow.qml")));
        // The height limit is passed as an initial property so that the window is created with it
        // and does not first take its full size. The object is owned by this round and gone before
        // the next height is tried.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(model.get())},
             {QStringLiteral("maximumPanelHeight"), available}}));
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        harness.settle();
        QQuickItem* panelItem =
            PageHarness::itemUnder(window->contentItem(), QStringLiteral("menuBarPanel"));
        ASSERT_NE(panelItem, nullptr);
        EXPECT_LE(window->height(), available);
        // A Flickable puts its children into a content item, so the panel's parent is that item
        // and the Flickable is one step further up.
        QQuickItem* scroller = panelItem->parentItem()->parentItem();
        ASSERT_TRUE(scroller && scroller->inherits("QQuickFlickable"));
        // Scrolling is enabled exactly when the panel needs more height than there is; a panel
        // that fits must not be draggable.
        EXPECT_EQ(scroller->property("interactive").toBool(),
                  panelItem->implicitHeight() > available);
        // Scrolls to the very end: a content height of 900 in a 480-pixel view gives an offset of
        // 420. Content shorter than the view would give a negative offset, which the maximum turns
        // into 0.
        scroller->setProperty(
            "contentY",
            std::max(0.0, scroller->property("contentHeight").toReal() - scroller->height()));
        harness.settle();
        QQuickItem* quit = PageHarness::itemUnder(panelItem, QStringLiteral("quitButton"));
        ASSERT_NE(quit, nullptr);
        // Scene coordinates start at the window's content, so 0 and the window's height are the
        // edges the button has to lie between.
        const QRectF shown = quit->mapRectToScene(QRectF(0, 0, quit->width(), quit->height()));
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), window->height());
        window->close();
    }
}

TEST(MenuBarPanelPlacement, UnderTheIconAboveItOrAtThePointerAlwaysOnScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(320, 600);
    struct Case {
        const char* what;
        QRect anchor;
        QPoint pointer;
        QPoint expected;
    };
    // The panel is centred on the icon with a gap of 4: 1000 + 12 - 160 gives x 852, and 24 + 4
    // gives y 28. In a bottom bar y is 1056 - 4 - 600 = 452. At the right edge 1750 is cut back to
    // 1920 - 320 = 1600. The pointer works out like a one-pixel icon: 300 + 1 + 4 = 305 below it,
    // or 1000 - 4 - 600 = 396 above it when there is no room, with x -60 raised to 0.
    const Case cases[] = {
        {"under an icon in a top bar", QRect(1000, 0, 24, 24), {}, QPoint(852, 28)},
        {"above an icon in a bottom bar", QRect(1000, 1056, 24, 24), {}, QPoint(852, 452)},
        {"kept inside at the right edge", QRect(1900, 0, 20, 24), {}, QPoint(1600, 28)},
        {"at the pointer without geometry", QRect(), QPoint(400, 300), QPoint(240, 305)},
        {"pointer near the bottom: upwards", QRect(), QPoint(100, 1000), QPoint(0, 396)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarPanelWindow::placement(c.anchor, c.pointer, screen, size), c.expected)
            << c.what;
    // Taller than the screen: pinned to its top.
    EXPECT_EQ(MenuBarPanelWindow::placement(QRect(10, 0, 20, 20), {}, QRect(0, 0, 800, 500),
                                            QSize(320, 700)),
              QPoint(0, 0));
}

} // namespace
} // namespace tavrin::test
