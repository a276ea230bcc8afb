/*
 * Runs the app mixer page, and at the end the monitor equalizer editor, as loaded QML over a state
 * on a simulated machine. Input goes in through the harness as presses, moves, clicks and keys on
 * items looked up by name; results are read back from the mixer or routing state and from the
 * items' own properties. The fixture grants the capture permission, turns mixing on and waits for
 * both rows, so its tests begin with a working page. Time is the harness's clock: work that waits
 * on a timer needs the clock advanced inside the wait, while settle lets the page catch up with
 * the state.
 */
#include "appstate/AppState.h"
#include "appstate/RoutingController.h"
#include "capture/AppAudioCapture.h"
#include "design/EQValueItem.h"
#include "devices/DeviceManager.h"
#include "pages/mixer/MixerPages.h"
#include "pages/routing/RoutingPages.h"
#include "platform/permissions/Permissions.h"
#include "support/TestValues.h"
#include "support/ui/PageHarness.h"

#include <QLocale>
#include <functional>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

constexpr const char* kMusic = "org.example.Music";
constexpr const char* kBrowser = "org.example.Browser";

// The app mixer page driven by real pointer and key input on its items, with two
// applications playing on the simulated machine; the effect is read from the state.
class AppMixerPageUiTest : public ::testing::Test {
protected:
    // The order matters: the permission is in place before the mixer is turned on, and the page is
    // loaded only once the mixer runs. The assertions at the end are fatal, and a fatal failure in
    // SetUp skips the test body, so tests may count on both rows being there.
    void SetUp() override {
        // Per-application capture needs the permission to record what applications play.
        platform::permissions::setState(platform::permissions::PermissionKind::systemAudioRecording,
                                        platform::permissions::PermissionState::authorized);
        harness.makeDemoState();
        // The section is written as a whole, so it is copied, changed in one field and put back; a
        // section built from nothing would reset the other fields.
        AppMixerState section = mixer().appMixer();
        section.isEnabled = true;
        mixer().setAppMixer(section);
        harness.clock().advance(platform::dispatch::Seconds(1.0));
        harness.settle();
        ASSERT_TRUE(harness.load("AppMixer", QSize(1000, 900)))
            << harness.errors().join("\n").toStdString();
        ASSERT_TRUE(harness.waitFor([&] { return row(kMusic) && row(kBrowser); }));
    }
    // A QML warning raised at any time during the test fails it here, even when its own
    // expectations held.
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    MixerController& mixer() { return harness.state().mixer(); }
    // Levels are sparse: an application nobody has adjusted has no entry and reads as the default,
    // volume 1.0 and not muted. A test that expects 1.0 therefore passes whether or not an entry
    // was made.
    const AppLevel& level(const char* key) {
        const auto& levels = mixer().appMixer().levels;
        const auto it = levels.find(QString::fromLatin1(key));
        return it != levels.end() ? it->second : AppLevel::defaultLevel();
    }
    // Null until the application is listed, which is why the waits poll it.
    QQuickItem* row(const char* key) { return harness.item(QStringLiteral("appRow_") + key); }
    // Item names repeat from row to row, so the search stays under the one row. A miss is recorded
    // as a failure but the test goes on with null; a caller that cannot continue without the item
    // asserts it.
    QQuickItem* inRow(const char* key, const char* name) {
        QQuickItem* found = PageHarness::itemUnder(row(key), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << key << " " << name;
        return found;
    }
    /// Power off, the capture permission set to `permission`, power on again: true once the
    /// mixer says it needs the permission.
    ::testing::AssertionResult
    restartAskingForCapture(platform::permissions::PermissionState permission) {
        namespace permissions = platform::permissions;
        // The permission changes while the power is off, so the start that follows is the first to
        // meet the new answer.
        harness.state().setEnabled(false);
        harness.settle();
        permissions::setState(permissions::PermissionKind::systemAudioRecording, permission);
        harness.state().setHasCompletedOnboarding(true);
        harness.state().setEnabled(true);
        // Starting takes virtual time, so each poll moves the clock by a tenth of a second. The
        // outcome is returned rather than asserted because a fatal assertion in a helper would
        // leave only the helper, not the test.
        if (!harness.waitFor([&] {
                harness.clock().advance(platform::dispatch::Seconds(0.1));
                return mixer().appMixerCapture().mode() == AppMixerCaptureMode::needsPermission;
            }))
            return ::testing::AssertionFailure()
                   << "the mixer never asked for the permission (mode "
                   << int(mixer().appMixerCapture().mode()) << ")";
        harness.settle();
        return ::testing::AssertionSuccess();
    }

    PageHarness harness;
};

// The list changes while the button is held down. If the page rebuilt its rows instead of moving
// them, the pressed fader would be destroyed and the second half of the drag would reach nothing.
TEST_F(AppMixerPageUiTest, aFaderDraggedWhileTheListChangesKeepsFollowingThePointer) {
    QQuickItem* musicRow = row(kMusic);
    QQuickItem* slider = inRow(kMusic, "volumeSlider");
    ASSERT_NE(slider, nullptr);
    // The cast is unchecked and relies on the page using an EQValueItem under this name.
    ASSERT_EQ(static_cast<design::EQValueItem*>(slider)->value(), 1.0);
    // From the thumb at full volume halfway down the track, in two moves.
    const double half = (slider->width() - 18) / 2;
    // The thumb's centre runs from 9 to width - 9, so the travel is width - 18. With a width of
    // 218 the press lands at 209, half is 100, and two moves of -50 end at 109, the middle of the
    // travel, for a volume of 0.5.
    harness.press(slider, QPointF(slider->width() - 9, slider->height() / 2));
    harness.moveBy(QPointF(-half / 2, 0), 6);
    // Meanwhile an application starts and takes the first row.
    platform::audio::ClientDescription alpha;
    alpha.pid = test::simulatedPID(4103);
    alpha.name = "Alpha Radio";
    alpha.bundleID = "org.example.Alpha";
    harness.machine().addClient(alpha);
    // The clock has to run with the button still down, since a new application is listed only
    // after a debounce.
    ASSERT_TRUE(harness.waitFor([&] {
        harness.clock().advance(platform::dispatch::Seconds(0.1));
        return row("org.example.Alpha") != nullptr;
    }));
    harness.moveBy(QPointF(-half / 2, 0), 6);
    harness.release();
    EXPECT_EQ(row(kMusic), musicRow) << "the row was moved, not made again";
    // Had the second move been lost, the volume would have stayed near 0.75, well outside the
    // tolerance.
    EXPECT_NEAR(level(kMusic).volume, 0.5, 0.01);
    // The new first row shifts the others under a pointer that is still pressed, so a neighbour
    // could have picked up the drag; the browser's untouched level shows that it did not.
    EXPECT_EQ(level(kBrowser).volume, 1.0);
}

// In the main window at its least width the page is 648 points wide: the faders give way
// before an application's name is cut.
TEST_F(AppMixerPageUiTest, namesAreWholeAtTheLeastWindowWidth) {
    // This second load replaces the page from SetUp. The applications are still known to the
    // state, but the rows are new items and are waited for again below.
    ASSERT_TRUE(harness.load("AppMixer", QSize(648, 560)))
        << harness.errors().join("\n").toStdString();
    for (const char* key : {kMusic, kBrowser, AppAudioCapture::kSystemOtherKey}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(harness.waitFor([&] { return row(key) != nullptr; }));
        QQuickItem* name = inRow(key, "appName");
        ASSERT_NE(name, nullptr);
        // A QML Text reports truncated as true once it has elided its text.
        EXPECT_FALSE(name->property("truncated").toBool())
            << name->property("text").toString().toStdString();
        EXPECT_GE(inRow(key, "volumeSlider")->width(), 96);
    }
    // The faders stay in one column.
    const auto left = [&](const char* key) {
        QQuickItem* slider = inRow(key, "volumeSlider");
        // A slider's own x is relative to its parent, so the left edge is taken in scene
        // coordinates. Equal left edges and equal widths together mean the right edges line up
        // too.
        return std::pair{slider->mapToScene({0, 0}).x(), slider->width()};
    };
    EXPECT_EQ(left(kMusic), left(AppAudioCapture::kSystemOtherKey));
    EXPECT_EQ(left(kBrowser), left(AppAudioCapture::kSystemOtherKey));
}

// Space toggles the mute both ways, and the state of both applications is read to show that the
// key reached one row alone.
TEST_F(AppMixerPageUiTest, theMuteButtonWorksFromTheKeyboardAndLocksTheFader) {
    QQuickItem* mute = inRow(kBrowser, "muteButton");
    ASSERT_NE(mute, nullptr);
    harness.key(mute, Qt::Key_Space);
    EXPECT_TRUE(level(kBrowser).isMuted);
    EXPECT_FALSE(level(kMusic).isMuted);
    EXPECT_FALSE(inRow(kBrowser, "volumeSlider")->isEnabled());
    auto* readout = inRow(kBrowser, "volumeReadout");
    // A muted row shows a dash in place of its percentage. The stored volume is not touched, so
    // the readout returns to 100% after the second key press.
    EXPECT_EQ(readout->property("text").toString(), QString::fromUtf8("\u2014"));
    harness.key(mute, Qt::Key_Space);
    EXPECT_FALSE(level(kBrowser).isMuted);
    EXPECT_EQ(readout->property("text").toString(), "100%");
}

// A sent application is muted in the main mix, and its row shows it so: where it plays and
// that the main mix leaves it out, beside the controls of a muted row; "Main mix" gives it
// back.
TEST_F(AppMixerPageUiTest, aSentRowSaysWhereItPlaysAndThatTheMainMixLeavesItOut) {
    // Menu items are looked for in the whole window, not under the row. A hidden item of the same
    // name is no match, and the search goes on into its children.
    const auto visibleItem = [&](const QString& name) {
        // A lambda cannot name itself while its type is still being deduced, so the recursion goes
        // through a std::function.
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* root) -> QQuickItem* {
            if (root->objectName() == name && root->isVisible())
                return root;
            for (QQuickItem* child : root->childItems())
                if (QQuickItem* found = find(child))
                    return found;
            return nullptr;
        };
        QQuickItem* found = nullptr;
        // The predicate assigns as it tests, so the item from the last attempt remains in found;
        // after a timeout that is null.
        EXPECT_TRUE(harness.waitFor([&] { return (found = find(harness.window().contentItem())); }))
            << name.toStdString();
        return found;
    };
    const auto targets = harness.viewModel()->property("sendTargets").toList();
    ASSERT_FALSE(targets.isEmpty());
    // Both the menu item's name and the text expected in the row are built from this one entry, so
    // they must agree on the output.
    const QVariantMap target = targets.back().toMap();
    const QString id = target.value(QStringLiteral("id")).toString();
    const QString playing = QStringLiteral("Playing on %1, not in the main mix")
                                .arg(target.value(QStringLiteral("name")).toString());

    harness.click(inRow(kMusic, "sendButton"));
    QQuickItem* choice = visibleItem(QStringLiteral("sendItem_") + id);
    ASSERT_NE(choice, nullptr);
    harness.click(choice);
    // The mute in the main mix follows the click only after virtual time has passed, so the state
    // is polled and the row is read after that.
    ASSERT_TRUE(harness.waitFor([&] {
        harness.clock().advance(platform::dispatch::Seconds(0.1));
        return level(kMusic).isMuted;
    })) << "the send never muted the row in the main mix";
    harness.settle();
    EXPECT_EQ(inRow(kMusic, "stateLine")->property("text").toString(), playing);
    EXPECT_TRUE(inRow(kMusic, "muteButton")->property("active").toBool());
    EXPECT_FALSE(inRow(kMusic, "volumeSlider")->isEnabled());
    EXPECT_EQ(inRow(kMusic, "volumeReadout")->property("text").toString(),
              QString::fromUtf8("\u2014"));
    EXPECT_EQ(inRow(kBrowser, "stateLine")->property("text").toString(), "Playing")
        << "the other row plays on in the main mix";
    // With routing live and the send's virtual device made, the menu still lists the
    // outputs the device list holds, which leaves every virtual device out.
    ASSERT_TRUE(harness.state().routing().state().isEnabled);
    QStringList listed, outputs;
    for (const QVariant& each : harness.viewModel()->property("sendTargets").toList())
        listed << each.toMap().value(QStringLiteral("id")).toString();
    for (const auto& device : harness.state().deviceManager().outputDevices())
        outputs << QString::fromStdString(device.uid);
    // This compares content and order. If the device list itself let the virtual device in, both
    // sides would hold it and still be equal, so the next line checks for its identifier by name.
    EXPECT_EQ(listed, outputs);
    EXPECT_FALSE(listed.contains(QStringLiteral("TavrinMixDevice2_UID")));

    // The choices are looked up again because the item found at the first opening need not have
    // outlived its menu.
    harness.click(inRow(kMusic, "sendButton"));
    QQuickItem* sentThere = visibleItem(QStringLiteral("sendItem_") + id);
    QQuickItem* mainMix = visibleItem(QStringLiteral("mainMixItem"));
    ASSERT_TRUE(sentThere && mainMix);
    EXPECT_TRUE(sentThere->property("checked").toBool());
    EXPECT_FALSE(mainMix->property("checked").toBool());
    harness.click(mainMix);
    harness.settle();
    // The mute came with the send and goes with it. A mute the user set stays when the main mix is
    // chosen, which the view model's tests check.
    EXPECT_FALSE(level(kMusic).isMuted);
    EXPECT_EQ(inRow(kMusic, "stateLine")->property("text").toString(), "Playing");
    EXPECT_TRUE(inRow(kMusic, "volumeSlider")->isEnabled());
    EXPECT_EQ(inRow(kMusic, "volumeReadout")->property("text").toString(), "100%");
}

TEST_F(AppMixerPageUiTest, anApplicationsEqualizerOpensAndItsBandsEdit) {
    QQuickItem* strip = inRow(kMusic, "eqStrip");
    ASSERT_NE(strip, nullptr);
    // The strip exists from the start and is merely hidden, so its pointer can be taken before it
    // opens.
    EXPECT_FALSE(strip->isVisible());
    harness.click(inRow(kMusic, "eqButton"));
    // Visibility alone comes too early: the strip must also have grown past 84 before its band
    // sliders are used.
    ASSERT_TRUE(harness.waitFor([&] { return strip->isVisible() && strip->height() > 84; }));
    QQuickItem* band = inRow(kMusic, "bandSlider3");
    ASSERT_NE(band, nullptr);
    // Four presses raise the band from 0 to 2.0 dB, so one press is worth 0.5 dB.
    for (int i = 0; i < 4; ++i)
        harness.key(band, Qt::Key_Up);
    EXPECT_EQ(level(kMusic).eq.gainsDB.at(3), 2.0);
    EXPECT_TRUE(inRow(kMusic, "eqBadge")->isVisible());
    QQuickItem* flat = inRow(kMusic, "flatButton");
    EXPECT_TRUE(flat->isEnabled());
    harness.click(flat);
    // Comparing with default parameters covers the preamp as well as the band gains. Once the
    // curve is flat, the button that flattens it has nothing to do and turns itself off, and the
    // badge goes.
    EXPECT_EQ(level(kMusic).eq, AdvancedEQParams{});
    EXPECT_FALSE(flat->isEnabled());
    EXPECT_FALSE(inRow(kMusic, "eqBadge")->isVisible());
}

TEST_F(AppMixerPageUiTest, clearingRememberedLevelsAsksFirst) {
    QQuickItem* clear = harness.item("clearLevelsButton");
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isEnabled()) << "nothing remembered, nothing to clear";
    // Storing any level is enough to give the button something to clear; it goes straight to the
    // mixer, so settle must run before the page is read.
    mixer().setAppVolume(kMusic, 0.3);
    harness.settle();
    ASSERT_TRUE(clear->isEnabled());

    // The second round proves the first: had Cancel cleared the levels, the button would be
    // disabled, the second click would open no question and the wait would fail.
    for (const char* answer : {"confirmCancel", "confirmAction"}) {
        harness.click(clear);
        QQuickItem* button = nullptr;
        ASSERT_TRUE(harness.waitFor([&] {
            button = PageHarness::itemUnder(harness.window().contentItem(), answer);
            return button && button->isVisible();
        }));
        harness.click(button);
        harness.settle();
    }
    EXPECT_TRUE(mixer().appMixer().levels.empty());
}

TEST_F(AppMixerPageUiTest, turningMixingOffShowsTheOffStateAndShowingThePageKeepsTheListLive) {
    // The reference stays good across page loads because the capture belongs to the mixer, not to
    // the page.
    const AppAudioCapture& capture = mixer().appMixerCapture();
    EXPECT_EQ(capture.liveViewers(), 1);
    ASSERT_TRUE(harness.load("AppMixer", QSize(1000, 900)));
    // The new page adds a viewer and the old one gives its own back, for a net count of 1; a page
    // that kept its viewer would leave 2 here.
    EXPECT_EQ(capture.liveViewers(), 1) << "the page that left gave its viewer back";

    EXPECT_FALSE(harness.item("offState")->isVisible());
    AppMixerState section = mixer().appMixer();
    section.isEnabled = false;
    mixer().setAppMixer(section);
    harness.settle();
    EXPECT_TRUE(harness.item("offState")->isVisible());
    EXPECT_FALSE(harness.item("appsSection")->isVisible());
    // With mixing off the notice stays hidden too, so the page shows one explanation and not two.
    EXPECT_FALSE(harness.item("availabilityNotice")->isVisible());
}

// Without the permission to record what applications play, the mixer says so and its
// rows are not offered as controls that work.
TEST_F(AppMixerPageUiTest, aRefusedCapturePermissionShowsAsRefusedAndTheRowsDoNotPretend) {
    namespace permissions = platform::permissions;
    // The fader is shown to work first, so that its being disabled later can be put down to the
    // refusal.
    ASSERT_TRUE(inRow(kMusic, "volumeSlider")->isEnabled());
    ASSERT_TRUE(restartAskingForCapture(permissions::PermissionState::denied));
    QQuickItem* notice = harness.item("availabilityNotice");
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->property("title").toString(), "Tavrin needs permission to capture app audio");
    EXPECT_FALSE(row(kMusic)->isEnabled());
    // For a Qt Quick item isEnabled gives the effective state, so a disabled row disables the
    // fader and button inside it.
    EXPECT_FALSE(inRow(kMusic, "volumeSlider")->isEnabled());
    EXPECT_FALSE(inRow(kMusic, "muteButton")->isEnabled());
    EXPECT_FALSE(PageHarness::itemUnder(notice, "allowCaptureButton")->isVisible())
        << "a refusal the system has given is not asked again";
    harness.state().setEnabled(false);
}

// Where the system has not been asked yet, the notice offers setup's own step; allowed
// there, the mixer captures each application and its rows work.
TEST_F(AppMixerPageUiTest, aCaptureNotYetAllowedIsAllowedFromTheNotice) {
    namespace permissions = platform::permissions;
    // This sets only the reply to a later request. The permission itself stays undetermined until
    // the button is clicked, which the check of its state further down relies on.
    permissions::setRequestAnswer(permissions::PermissionKind::systemAudioRecording,
                                  permissions::PermissionState::authorized);
    ASSERT_TRUE(restartAskingForCapture(permissions::PermissionState::notDetermined));
    QQuickItem* allow =
        PageHarness::itemUnder(harness.item("availabilityNotice"), "allowCaptureButton");
    ASSERT_NE(allow, nullptr);
    ASSERT_TRUE(allow->isVisible());
    EXPECT_EQ(allow->property("text").toString(), "Allow System Audio Access");
    harness.click(allow);
    // No time passes meanwhile: only the answer rebuilds the capture, never the engine's
    // own recovery from a stall.
    ASSERT_TRUE(harness.waitFor([&] {
        // Runs work that is already due without moving the clock, unlike the other waits here.
        harness.clock().runPending();
        return mixer().appMixerCapture().mode() == AppMixerCaptureMode::capturing;
    })) << int(mixer().appMixerCapture().mode());
    EXPECT_EQ(permissions::state(permissions::PermissionKind::systemAudioRecording),
              permissions::PermissionState::authorized);
    harness.settle();
    EXPECT_FALSE(harness.item("availabilityNotice")->isVisible());
    // The rows may be made again after the capture restarts, so the row is waited for and not
    // assumed.
    ASSERT_TRUE(harness.waitFor([&] { return row(kMusic) != nullptr; }));
    EXPECT_TRUE(inRow(kMusic, "volumeSlider")->isEnabled());
    harness.state().setEnabled(false);
}

// --- The monitor equalizer editor --------------------------------------------------------

TEST(MonitorEQEditorUiTest, addingABandAndTypingItsFrequency) {
    // A default-constructed QLocale is a copy of the current default, kept so it can be put back
    // at the end. The English locale fixes the comma expected in "20,000".
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The page goes before its model.
    std::unique_ptr<pages::routing::MonitorEQEditorModel> model;
    // Locals are destroyed in reverse order, so declaring the harness after the model pointer
    // takes the page down first. The pointer is filled later because making the model needs the
    // harness's state.
    PageHarness harness;
    RoutingController& routing = harness.state().routing();
    // Each step uses the identifier from the one before: the monitor is added to this device, and
    // the editor's model is made for the pair.
    const QUuid device = *routing.addVirtualDevice(QStringLiteral("Stream Mix"));
    const QUuid monitor = *routing.addMonitor(QStringLiteral("BuiltInSpeakerDevice"), device);
    model = pages::routing::makeMonitorEQEditorModel(harness.state(), device, monitor);
    ASSERT_TRUE(
        harness.loadComponent(QUrl("qrc:/Tavrin/Pages/Routing/MonitorEQEditor.qml"), model.get()))
        << harness.errors().join("\n").toStdString();
    // Reads the state afresh at each call and returns a copy. An empty result means that the
    // monitor has no curve, which is not the same as a curve of 0 dB.
    const auto curve = [&]() -> std::optional<ExpertEQParams> {
        return routing.state().devices.at(0).monitors.at(0).eq;
    };
    EXPECT_TRUE(harness.item("noBands")->isVisible());
    harness.click(harness.item("addBandButton"));
    ASSERT_TRUE(curve());
    ASSERT_EQ(curve()->bands.size(), 1u);

    QQuickItem* row = harness.item("bandRow0");
    ASSERT_NE(row, nullptr);
    QQuickItem* input =
        PageHarness::itemUnder(PageHarness::itemUnder(row, "frequencyField"), "numberInput");
    ASSERT_NE(input, nullptr);
    // Setting the text alone does not commit it; Return does. The 30000 typed is above the range
    // and is stored as 20000.
    input->setProperty("text", "30000");
    harness.key(input, Qt::Key_Return);
    EXPECT_EQ(curve()->bands.at(0).frequency, 20000.0);
    EXPECT_EQ(input->property("text").toString(), "20,000") << "the stored value shows again";

    harness.click(PageHarness::itemUnder(row, "removeBand"));
    EXPECT_FALSE(curve()) << "no bands and a 0 dB preamp is no curve";
    // This test has no fixture, so it checks for warnings itself.
    EXPECT_TRUE(harness.clean()) << harness.warnings().join("\n").toStdString();
    QLocale::setDefault(previous);
}

} // namespace
} // namespace tavrin::test
