// Hotkeys, the hold-to-compare gesture, the volume keys and device stepping through
// AppState, with the simulated hot-key service and keyboard.
#include "AppStateOutputFixture.h"
#include "desktop/HotkeyCenter.h"
#include "desktop/VolumeKeyTap.h"
#include "platform/log/Log.h"

#include <QFile>
#include <algorithm>
#include <functional>
#include <vector>

namespace tavrin {
namespace {

using platform::input::HotkeyEventKind;
using platform::input::HotkeyID;
using platform::input::SystemDefinedEvent;
using test::AppStateOutputTest;
using TapKind = VolumeKeyTap::Status::Kind;

constexpr std::uint32_t kCommand = HotkeyBinding::commandKey;
constexpr std::uint32_t kOption = HotkeyBinding::optionKey;
// kCmdE and kOptE share key code 14 and differ only in the modifier, so a lookup that ignored
// modifiers would mistake one for the other.
constexpr HotkeyBinding kCmdM{46, kCommand}, kCmdE{14, kCommand}, kOptE{14, kOption},
    kCmdK{40, kCommand};

// The position in allHotkeyActions serves as the number in a hotkey's ID. An action missing from
// the list would give the list's size.
std::uint32_t indexOf(HotkeyAction action) {
    return std::uint32_t(std::find(allHotkeyActions.begin(), allHotkeyActions.end(), action) -
                         allHotkeyActions.begin());
}

// Builds a state with given bindings and feeds it simulated key events, while collecting the HUD
// requests that come back.
class AppStateHotkeysTest : public AppStateOutputTest {
protected:
    /// Every hotkey HUD the state asked for, in order.
    std::vector<HotkeyAction> huds;
    // The bindings go in through the saved file, so they are not checked for conflicts on the way.
    // huds is not emptied here; a test that builds several states clears it itself.
    AppState& makeWithHotkeys(const HotkeysState& hotkeys) {
        PersistedState saved;
        saved.hasCompletedOnboarding = true; // the power key waits for setup
        saved.settings.hotkeys = hotkeys;
        AppState& app = makeFrom(saved);
        settle();
        // Connected before the hotkeys are installed, so that no request can be missed.
        QObject::connect(&app, &AppState::hotkeyHUDRequested,
                         [this](HotkeyAction a) { huds.push_back(a); });
        app.installHotkeys();
        return app;
    }
    // Sends a press or a release by ID, which allows the two to be timed apart. The action needs
    // no key match here, unlike with pressCombination.
    void deliver(HotkeyEventKind kind, HotkeyAction action) {
        hotkeys->deliver(kind, HotkeyID{HotkeyCenter::signature, indexOf(action)});
    }
    /// Whether the simulated keyboard let a volume-key press through to the system.
    bool pressVolumeKey(std::uint32_t key, std::uint64_t flags = 0) {
        return volumeKeys->deliver(
            SystemDefinedEvent::mediaKey(key, platform::input::kKeyDownState, false, flags));
    }
    // Reduces the registrations to plain pairs, so that lists taken before and after a command can
    // be compared with ==, order included.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> registered() const {
        std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
        for (const auto& r : hotkeys->registrations())
            out.emplace_back(r.keyCode, r.modifiers);
        return out;
    }
};

HotkeysState bound(std::initializer_list<std::pair<HotkeyAction, HotkeyBinding>> bindings) {
    HotkeysState state;
    // settingBinding returns a changed copy, so the result has to be assigned back. It accepts a
    // key that another action already holds.
    for (const auto& [action, binding] : bindings)
        state = state.settingBinding(binding, action);
    return state;
}

// setHotkey returns the action that already holds the key. An empty result can mean stored,
// refused as unusable or nothing to do, so the bindings are compared as well.
TEST_F(AppStateHotkeysTest, ABindingIsRefusedWhenUnusableOrTakenAndOtherwiseStoredAndRegistered) {
    struct Case {
        const char* name;
        HotkeysState before;
        // Empty asks for the action's binding to be removed.
        std::optional<HotkeyBinding> binding;
        HotkeyAction action;
        std::optional<HotkeyAction> conflict;
        // When equal to before, the row expects no save and no new registration.
        HotkeysState after;
    };
    const HotkeysState two =
        bound({{HotkeyAction::toggleMute, kCmdM}, {HotkeyAction::volumeUp, kCmdE}});
    // Two actions share one key, a state setHotkey itself would refuse to create. toggleMute is
    // listed first here, yet toggleEngine is the expected conflict, so the order of actions
    // decides and not the order of insertion.
    const HotkeysState twice = bound({{HotkeyAction::compare, kCmdK},
                                      {HotkeyAction::toggleMute, kCmdM},
                                      {HotkeyAction::toggleEngine, kCmdM}});
    const std::vector<Case> cases = {
        {"the key of another action", two, kCmdM, HotkeyAction::volumeUp, HotkeyAction::toggleMute,
         two},
        {"the action's own key again", two, kCmdM, HotkeyAction::toggleMute, std::nullopt, two},
        {"two holders: the first in action order", twice, kCmdM, HotkeyAction::compare,
         HotkeyAction::toggleEngine, twice},
        {"a letter without command, option or control", two,
         HotkeyBinding{14, HotkeyBinding::shiftKey}, HotkeyAction::toggleEQ, std::nullopt, two},
        {"a free key", two, kOptE, HotkeyAction::toggleEQ, std::nullopt,
         two.settingBinding(kOptE, HotkeyAction::toggleEQ)},
        {"removing a binding", two, std::nullopt, HotkeyAction::volumeUp, std::nullopt,
         bound({{HotkeyAction::toggleMute, kCmdM}})},
        {"removing a binding that is not there", two, std::nullopt, HotkeyAction::compare,
         std::nullopt, two},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        AppState& app = makeWithHotkeys(c.before);
        const auto registrationsBefore = registered();
        const int handlersBefore = hotkeys->handlerInstallCount();
        // The connection lives as long as the hotkey center, which outlasts this pass of the loop.
        // Sharing ownership keeps the counter valid until then.
        const auto reRegistrations = std::make_shared<int>(0);
        QObject::connect(&app.hotkeyCenter(), &HotkeyCenter::registeredCountChanged,
                         [reRegistrations] { ++*reRegistrations; });

        EXPECT_EQ(app.setHotkey(c.binding, c.action), c.conflict);
        EXPECT_EQ(app.preferences().settings().hotkeys, c.after);
        const bool changed = !(c.after == c.before);
        // Also relies on makeWithHotkeys leaving no save pending, or the refused rows would fail
        // here.
        EXPECT_EQ(app.hasPendingSave(), changed);
        if (changed) {
            // At least one signal is enough, as the count may change more than once while the keys
            // are registered anew.
            EXPECT_GT(*reRegistrations, 0);
            int usable = 0;
            for (const auto& [key, binding] : c.after.bindings)
                usable += binding.isUsable();
            // One registration per usable binding: adding the free key to two gives three,
            // removing volumeUp leaves one.
            EXPECT_EQ(int(registered().size()), usable);
            advance(0.5);
            // Guards the dereference below; onDisk reads the file again on each call.
            ASSERT_TRUE(onDisk().has_value());
            EXPECT_EQ(onDisk()->settings.hotkeys, c.after);
        } else {
            EXPECT_EQ(*reRegistrations, 0);
            EXPECT_EQ(registered(), registrationsBefore);
        }
        // Changing keys must reuse the installed event handler. A second one could deliver the
        // same press twice.
        EXPECT_EQ(hotkeys->handlerInstallCount(), handlersBefore);
    }
}

// Switching off drops the registrations but keeps the bindings, so switching on again restores the
// key without a new setHotkey.
TEST_F(AppStateHotkeysTest, SwitchingHotkeysOffAndOnRegistersOnlyOnAChange) {
    AppState& app = makeWithHotkeys(bound({{HotkeyAction::toggleMute, kCmdM}}));
    ASSERT_EQ(registered().size(), 1u);
    app.setHotkeysEnabled(false);
    EXPECT_TRUE(registered().empty());
    EXPECT_FALSE(app.preferences().settings().hotkeys.isEnabled);
    // With nothing registered, the simulated service finds no one to deliver the combination to.
    EXPECT_FALSE(hotkeys->pressCombination(kCmdM.keyCode, kCmdM.carbonModifiers));
    // Lets the first change be written, so that the next check sees only whether the repeated off
    // asks for a save.
    advance(0.5);
    app.setHotkeysEnabled(false);
    EXPECT_FALSE(app.hasPendingSave());
    app.setHotkeysEnabled(true);
    EXPECT_EQ(registered().size(), 1u);
    EXPECT_TRUE(app.hasPendingSave());
}

// Binds one action at a time to the same key and presses it, so the path from key code to command
// is covered for every row.
TEST_F(AppStateHotkeysTest, EachHotkeyReachesItsCommandAndShowsTheHUDOnce) {
    struct Case {
        HotkeyAction action;
        // Asked before and after the press; it must be false first, or the press would prove
        // nothing.
        std::function<bool(AppState&)> happened;
    };
    const QString speakers = QString::fromLatin1(speakersUID);
    const std::vector<Case> cases = {
        {HotkeyAction::toggleEngine,
         [](AppState& a) {
             return a.isEnabled();
         }},
        {HotkeyAction::volumeUp,
         [&](AppState& a) {
             // One step is 1/16, so 1.0 becomes 1.0625. A volume not stored yet compares as
             // unequal, which suits the check before the press.
             return storedVolume(a, speakersUID) == 1.0625;
         }},
        {HotkeyAction::volumeDown,
         [&](AppState& a) {
             return storedVolume(a, speakersUID) == 0.9375;
         }},
        {HotkeyAction::toggleMute,
         [&](AppState& a) {
             return muted(a, speakersUID);
         }},
        {HotkeyAction::nextDevice,
         [&](AppState& a) {
             // Works out the expected neighbour from the live list, wrapping at its end, so the
             // row does not depend on the order in which the simulated devices appear.
             const auto& list = a.deviceManager().outputDevices();
             const auto at = std::find_if(list.begin(), list.end(),
                                          [](const auto& d) { return d.uid == speakersUID; });
             const auto& next = (at + 1 == list.end()) ? list.front() : *(at + 1);
             return a.engine().preferredOutputUID() == next.uid;
         }},
        {HotkeyAction::toggleEQ,
         [](AppState& a) {
             return a.equalizer().eq().isBypassed;
         }},
        {HotkeyAction::compare,
         [](AppState& a) {
             return a.isComparing();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(indexOf(c.action));
        state.reset();
        QFile::remove(statePath());
        huds.clear();
        AppState& app = makeWithHotkeys(bound({{c.action, kCmdK}}));
        ASSERT_FALSE(c.happened(app));
        ASSERT_TRUE(hotkeys->pressCombination(kCmdK.keyCode, kCmdK.carbonModifiers));
        settle();
        EXPECT_TRUE(c.happened(app));
        // Comparing the whole list catches a second HUD as well as a wrong one.
        EXPECT_EQ(huds, std::vector<HotkeyAction>{c.action});
        // An engine left running is stopped and allowed to settle before the next row destroys the
        // state.
        if (app.isEnabled()) {
            app.setEnabled(false);
            settle();
        }
    }
}

// A press starts comparing at once; the time until the release decides whether it stays on. Up to
// 0.34 s counts as a tap, from 0.36 s as a hold.
TEST_F(AppStateHotkeysTest, ATapOfCompareLatchesAndAHoldIsMomentary) {
    struct Case {
        double held;
        bool comparingAfter;
        std::vector<HotkeyAction> huds;
    };
    // 0.34 and 0.36 close in on the limit from both sides without testing the exact boundary.
    const std::vector<Case> cases = {
        {0.2, true, {HotkeyAction::compare}},
        {0.34, true, {HotkeyAction::compare}},
        {0.36, false, {HotkeyAction::compare, HotkeyAction::compare}},
        {0.4, false, {HotkeyAction::compare, HotkeyAction::compare}},
        {0.5, false, {HotkeyAction::compare, HotkeyAction::compare}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        state.reset();
        huds.clear();
        AppState& app = makeWithHotkeys(bound({{HotkeyAction::compare, kCmdK}}));
        deliver(HotkeyEventKind::pressed, HotkeyAction::compare);
        EXPECT_TRUE(app.isComparing());
        // Virtual time makes the length of the hold exact, however slowly the test runs.
        advance(c.held);
        EXPECT_TRUE(app.isComparing()) << "on for the whole hold";
        deliver(HotkeyEventKind::released, HotkeyAction::compare);
        EXPECT_EQ(app.isComparing(), c.comparingAfter);
        // A tap shows the HUD once, on the press; a hold shows it again when the release ends the
        // comparison.
        EXPECT_EQ(huds, c.huds);
    }

    // A press while comparing ends it; its release, however late, does nothing more.
    AppState& app = *state;
    // Continues with the state of the last row, whose 0.5 s hold has ended the comparison.
    ASSERT_FALSE(app.isComparing());
    deliver(HotkeyEventKind::pressed, HotkeyAction::compare);
    // No time passes between press and release, which makes this the shortest possible tap, and it
    // latches.
    deliver(HotkeyEventKind::released, HotkeyAction::compare);
    ASSERT_TRUE(app.isComparing());
    huds.clear();
    deliver(HotkeyEventKind::pressed, HotkeyAction::compare);
    EXPECT_FALSE(app.isComparing());
    // Well past the hold limit, so a release judged by time alone would count as the end of a hold
    // and show another HUD.
    advance(1.0);
    deliver(HotkeyEventKind::released, HotkeyAction::compare);
    EXPECT_FALSE(app.isComparing());
    EXPECT_EQ(huds, std::vector<HotkeyAction>{HotkeyAction::compare});
}

// A normal step is 1/16 and a fine one 1/64: two fine downs give 1 - 2/64 = 0.96875, two repeats 1
// - 2/16 = 0.875. These are exact in binary, so the volumes can be compared with ==.
TEST_F(AppStateHotkeysTest, VolumeKeysStepTheActiveOutputAndShowTheirHUD) {
    struct Case {
        const char* name;
        std::vector<VolumeKeyPress> presses;
        double volume;
        bool mutedAfter;
        HotkeyAction hud;
    };
    // The second value marks a repeat and the third a fine step.
    const VolumeKeyPress up{VolumeKeyKind::up}, fineUp{VolumeKeyKind::up, false, true},
        fineDown{VolumeKeyKind::down, false, true}, repeatDown{VolumeKeyKind::down, true, false},
        mute{VolumeKeyKind::mute};
    const std::vector<Case> cases = {
        {"fine up", {fineUp}, 1.015625, false, HotkeyAction::volumeUp},
        {"two fine downs", {fineDown, fineDown}, 0.96875, false, HotkeyAction::volumeDown},
        {"a repeat steps like a press",
         {repeatDown, repeatDown},
         0.875,
         false,
         HotkeyAction::volumeDown},
        {"seventeen ups stop at double", std::vector<VolumeKeyPress>(17, up), 2.0, false,
         HotkeyAction::volumeUp},
        {"mute twice", {mute, mute}, 1.0, false, HotkeyAction::toggleMute},
        {"mute once", {mute}, 1.0, true, HotkeyAction::toggleMute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        huds.clear();
        AppState& app = makeWithHotkeys({});
        // Calls the handler directly, leaving out the tap and its conditions, which the next test
        // covers.
        for (const auto& press : c.presses)
            app.handleVolumeKey(press);
        // A row that only mutes may leave no volume stored, which counts as 1.0. Muting must not
        // change the volume itself.
        EXPECT_EQ(storedVolume(app, speakersUID).value_or(1.0), c.volume);
        EXPECT_EQ(muted(app, speakersUID), c.mutedAfter);
        // One HUD per press, even for the seventeenth up: 1 + 17/16 would be 2.0625, so it only
        // reaches the limit of 2.0 but is still shown.
        EXPECT_EQ(huds, std::vector<HotkeyAction>(c.presses.size(), c.hud));
    }
}

// The first row meets every condition and each later row breaks exactly one, so a wrong result
// points to the condition at fault.
TEST_F(AppStateHotkeysTest, VolumeKeysAreTakenOnlyWhereTheSystemCannotChangeTheVolume) {
    struct Case {
        const char* name;
        bool armedFromLaunch;
        bool capture;
        // Decides whether system audio access is granted, and with it which capture posture a
        // running engine takes.
        bool systemTap;
        const char* output;
        bool running;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"system tap onto an output without hardware volume", true, true, true, dacUID, true, true},
        {"before launch armed the keys", false, true, true, dacUID, true, false},
        {"the user did not ask for it", true, false, true, dacUID, true, false},
        {"the output has a hardware volume", true, true, true, speakersUID, true, false},
        {"the plug-in's loopback carries the audio", true, true, false, dacUID, true, false},
        {"the engine is off", true, true, true, dacUID, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(statePath());
        // Access and default output are set before the state is built, so that it starts out on
        // the simulated machine the row describes.
        grantSystemAudio(c.systemTap);
        setDefaultOutput(c.output);
        huds.clear();
        AppState& app = makeWithHotkeys({});
        app.installVolumeKeyHandler();
        app.setVolumeKeysArmedFromLaunch(c.armedFromLaunch);
        app.setVolumeKeyCapture(c.capture);
        if (c.running) {
            enable(app);
            // Confirms that the row really runs in the intended posture; otherwise a key that is
            // not taken could have the wrong cause.
            ASSERT_EQ(app.engine().capturePosture() == CapturePosture::systemTap, c.systemTap);
        }
        app.updateVolumeKeyTap();
        EXPECT_EQ(app.volumeKeyTap().status().kind, c.taken ? TapKind::capturing : TapKind::off);

        const auto volumeBefore = storedVolume(app, c.output);
        // A taken key must not reach the system as well, so delivery reports the opposite of
        // taken.
        EXPECT_EQ(pressVolumeKey(platform::input::kSoundUpKey), !c.taken);
        if (c.taken) {
            EXPECT_EQ(storedVolume(app, c.output), 1.0625);
            EXPECT_EQ(huds, std::vector<HotkeyAction>{HotkeyAction::volumeUp});
            // The keys go back to the system as soon as the engine stops.
            app.engine().disable();
            settle();
            // No call to updateVolumeKeyTap comes before this, so the state has to release the
            // keys on its own when the engine stops.
            EXPECT_EQ(app.volumeKeyTap().status().kind, TapKind::off);
            EXPECT_TRUE(pressVolumeKey(platform::input::kSoundUpKey));
            EXPECT_EQ(storedVolume(app, c.output), 1.0625);
        } else {
            // Both sides may be empty: a key that was not taken must not even create a stored
            // volume.
            EXPECT_EQ(storedVolume(app, c.output), volumeBefore);
            EXPECT_TRUE(huds.empty());
            if (app.engine().isRunning()) {
                app.engine().disable();
                settle();
            }
        }
    }
}

TEST_F(AppStateHotkeysTest, VolumeKeyPressesLeaveNoTraceInTheLog) {
    grantSystemAudio(true);
    setDefaultOutput(dacUID);
    AppState& app = makeWithHotkeys({});
    app.installVolumeKeyHandler();
    app.setVolumeKeysArmedFromLaunch(true);
    app.setVolumeKeyCapture(true);
    enable(app);
    // Without capture the presses would not reach the state, and an empty log would mean nothing.
    ASSERT_EQ(app.volumeKeyTap().status().kind, TapKind::capturing);

    // Created after the setup, so that messages from starting the engine are not among its
    // entries.
    platform::log::CapturingSink sink;
    for (const auto key :
         {platform::input::kSoundUpKey, platform::input::kSoundDownKey, platform::input::kMuteKey})
        EXPECT_FALSE(
            pressVolumeKey(key, platform::input::kShiftFlag | platform::input::kOptionFlag));
    // The mute proves that the presses were handled, so the empty log is not just the result of
    // lost events.
    EXPECT_TRUE(muted(app, dacUID));
    EXPECT_TRUE(sink.entries().empty());
}

TEST_F(AppStateHotkeysTest, SteppingTheOutputWrapsAroundAndStartsAtTheFirstDeviceWhenNoneIsKnown) {
    struct Case {
        const char* name;
        bool lastIsDefault; ///< else no default output at all
    };
    for (const Case& c : {Case{"from the last device", true}, Case{"without a default", false}}) {
        SCOPED_TRACE(c.name);
        state.reset();
        AppState& probe = makeSettled();
        // A copy, not a reference, because the state that owns the list is destroyed before it is
        // used.
        const auto list = probe.deviceManager().outputDevices();
        // With a single device, the first and the last would be the same and wrapping could not be
        // seen.
        ASSERT_GE(list.size(), 2u);
        state.reset();
        // The null pointer stands for a machine without a default output.
        setDefaultOutput(c.lastIsDefault ? list.back().uid.c_str() : nullptr);
        AppState& app = makeSettled();
        app.cycleOutputDevice();
        settle();
        // Both rows end at the first device: one wraps around from the last, the other has no
        // current device to step from.
        EXPECT_EQ(app.engine().preferredOutputUID(), list.front().uid);
        EXPECT_EQ(app.output().activeOutputUID(), QString::fromStdString(list.front().uid));
    }
}

TEST_F(AppStateHotkeysTest, PresetHotkeysStepThroughThePresetsAndWrapBothWays) {
    Preset a, b, c;
    a.name = "A";
    b.name = "B";
    c.name = "C";
    // The store is filled before the state is built on it, so the presets are there from the
    // start.
    presets.setPresets({a, b, c});
    AppState& app = makeSettled();
    struct Step {
        HotkeyAction action;
        QUuid expected;
    };
    // Without an active preset going back starts at the last one, going on at the first.
    for (const Step& step :
         {Step{HotkeyAction::previousPreset, c.id}, Step{HotkeyAction::nextPreset, a.id},
          Step{HotkeyAction::previousPreset, c.id}, Step{HotkeyAction::previousPreset, b.id},
          Step{HotkeyAction::nextPreset, c.id}}) {
        // Calls the action directly, as no key is bound here. Each step starts from the preset the
        // one before left active, so their order matters: C, then a wrap forward to A, a wrap back
        // to C, then B and C again.
        app.performHotkeyAction(step.action);
        EXPECT_EQ(app.presets().activePresetID(), std::optional<QUuid>(step.expected));
    }
}

} // namespace
} // namespace tavrin
