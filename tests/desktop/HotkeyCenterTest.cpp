// Global hotkeys through the simulated hot-key service: what is registered, the
// failure texts, event dispatch, suspension and teardown.
#include "desktop/HotkeyCenter.h"

#include "platform/input/SimulatedHotkeyBackend.h"

#include <gtest/gtest.h>
#include <memory>

namespace tavrin {
namespace {

using platform::input::HotkeyEventKind;
using platform::input::HotkeyID;
using platform::input::SimulatedHotkeyBackend;

// Modifier masks in the 32-bit type of a binding, joined with | where a shortcut needs two, as in
// kCommand | kOption. A mask of 0 means no modifier.
constexpr std::uint32_t kCommand = HotkeyBinding::commandKey, kShift = HotkeyBinding::shiftKey,
                        kOption = HotkeyBinding::optionKey, kControl = HotkeyBinding::controlKey;
// Key codes in the 16-bit type of a binding. kF13 stands beside the two letters because it may be
// registered without a modifier, which a letter may not.
constexpr std::uint16_t kKeyE = 14, kKeyM = 46, kF13 = 105;

// Starts from a default HotkeysState and adds the given bindings. The counts in the tests rest on
// the default state registering nothing by itself: the bare letter case below expects 0.
HotkeysState stateWith(std::initializer_list<std::pair<HotkeyAction, HotkeyBinding>> bindings,
                       bool enabled = true) {
    HotkeysState state;
    state.isEnabled = enabled;
    // Each result of settingBinding is the start of the next round, so the bindings add up.
    for (const auto& [action, binding] : bindings)
        state = state.settingBinding(binding, action);
    return state;
}

// Puts presses and releases into one list, so a test can check their order against each other.
// Both callbacks keep a pointer to this object, so it has to stay in place for as long as events
// may be delivered.
struct Recorder {
    std::vector<std::pair<bool, HotkeyAction>> events; // pressed?, action
    void attach(HotkeyCenter& center) {
        center.onAction = [this](HotkeyAction a) {
            events.push_back({true, a});
        };
        center.onActionReleased = [this](HotkeyAction a) {
            events.push_back({false, a});
        };
    }
};

// Command, option or control makes a letter usable, shift alone does not, and F13 needs no
// modifier. An unusable binding is passed over without a failure text, so the failures stay empty
// in all six cases.
TEST(HotkeyCenterTest, RegistersOnlyUsableBindingsWithSignatureAndActionOrderID) {
    struct Case {
        const char* what;
        HotkeyBinding binding;
        bool registered;
    };
    const std::vector<Case> cases = {
        {"command letter", {kKeyE, kCommand}, true}, {"option letter", {kKeyE, kOption}, true},
        {"control letter", {kKeyE, kControl}, true}, {"bare F13", {kF13, 0}, true},
        {"bare letter", {kKeyE, 0}, false},          {"shift letter", {kKeyE, kShift}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new backend and center for each case keep the count and the registrations of one case
        // out of the next.
        SimulatedHotkeyBackend backend;
        HotkeyCenter center(backend);
        center.apply(stateWith({{HotkeyAction::toggleEQ, c.binding}}));
        EXPECT_EQ(center.registeredCount(), c.registered ? 1 : 0);
        EXPECT_TRUE(center.registrationFailures().empty());
        if (c.registered) {
            // Has to stop the test when it fails, because the next check reads element 0. The id 7
            // is the position of toggleEQ in allHotkeyActions, the numbering that the next test
            // checks for all nine.
            ASSERT_EQ(backend.registrations().size(), 1u);
            EXPECT_EQ(backend.registrations()[0].id,
                      (HotkeyID{platform::input::fourCharCode("TVRH"), 7}));
        }
    }
}

TEST(HotkeyCenterTest, AllNineActionsRegisterAndReapplyingGivesTheSameIDs) {
    SimulatedHotkeyBackend backend;
    HotkeyCenter center(backend);
    HotkeysState state;
    // The index doubles as the key code, 0 to 8, so no two actions ask for the same combination.
    for (std::size_t i = 0; i < allHotkeyActions.size(); ++i)
        state = state.settingBinding(HotkeyBinding{std::uint16_t(i), kCommand | kOption},
                                     allHotkeyActions[i]);
    center.apply(state);
    EXPECT_EQ(center.registeredCount(), 9);
    const auto first = center.registrations();
    center.apply(state);
    EXPECT_EQ(center.registrations(), first);
    // Still 9 and not 18: applying a state replaces the earlier registrations instead of adding to
    // them.
    EXPECT_EQ(backend.registrations().size(), 9u);
    for (std::uint32_t id = 0; id < 9; ++id)
        EXPECT_EQ(first.at(id), allHotkeyActions[id]);
}

TEST(HotkeyCenterTest, FailuresAreTextsPerActionAndOthersStillRegister) {
    SimulatedHotkeyBackend backend;
    // Both refusals are set up before apply, since that is when the center asks for the keys. They
    // match on key and modifiers together.
    backend.holdByOtherApplication(kKeyE, kCommand);
    backend.failRegistration(kKeyM, kCommand, -50);
    HotkeyCenter center(backend);
    center.apply(stateWith({{HotkeyAction::toggleEQ, {kKeyE, kCommand}},
                            {HotkeyAction::toggleMute, {kKeyM, kCommand}},
                            {HotkeyAction::compare, {kF13, 0}}}));
    // Of three bindings two are refused, and compare still registers.
    EXPECT_EQ(center.registeredCount(), 1);
    // Comparing the whole map also shows that compare has no entry. The apostrophe in the second
    // text is the typographic U+2019, so a plain one would not match.
    EXPECT_EQ(center.registrationFailures(),
              (std::map<HotkeyAction, QString>{
                  {HotkeyAction::toggleEQ, "Another app is already using this shortcut."},
                  {HotkeyAction::toggleMute,
                   QString::fromUtf8("This shortcut couldn\u2019t be registered (error -50).")}}));

    // Turning hotkeys off clears everything, failures included.
    center.apply(stateWith({{HotkeyAction::toggleEQ, {kKeyE, kCommand}}}, false));
    EXPECT_EQ(center.registeredCount(), 0);
    // The disabled state still names the combination that is held elsewhere, so an empty map shows
    // that it was not tried again.
    EXPECT_TRUE(center.registrationFailures().empty());
    EXPECT_TRUE(backend.registrations().empty());
}

TEST(HotkeyCenterTest, DisabledStateInstallsNoHandler) {
    SimulatedHotkeyBackend backend;
    HotkeyCenter center(backend);
    center.apply(stateWith({{HotkeyAction::toggleEQ, {kF13, 0}}}, false));
    EXPECT_FALSE(backend.hasEventHandler());
    // The first enabled state installs the handler and the second finds it in place, hence a count
    // of 1 after two calls.
    center.apply(stateWith({{HotkeyAction::toggleEQ, {kF13, 0}}}));
    center.apply(stateWith({{HotkeyAction::toggleEQ, {kF13, 0}}}));
    EXPECT_EQ(backend.handlerInstallCount(), 1) << "the handler is installed once";
}

TEST(HotkeyCenterTest, HandlerThatFailedToInstallIsTriedAgain) {
    SimulatedHotkeyBackend backend;
    backend.setHandlerInstallFails(true);
    HotkeyCenter center(backend);
    const auto state = stateWith({{HotkeyAction::toggleEQ, {kF13, 0}}});
    center.apply(state);
    EXPECT_FALSE(backend.hasEventHandler());
    backend.setHandlerInstallFails(false);
    // The very same state is applied again, so apply may not return early for an unchanged state
    // while the handler is not installed.
    center.apply(state);
    EXPECT_TRUE(backend.hasEventHandler());
}

TEST(HotkeyCenterTest, EventsReachTheHandlersByIDAndForeignOnesPassOn) {
    SimulatedHotkeyBackend backend;
    HotkeyCenter center(backend);
    Recorder recorder;
    recorder.attach(center);
    center.apply(stateWith(
        {{HotkeyAction::compare, {kF13, 0}}, {HotkeyAction::volumeUp, {kKeyE, kControl}}}));

    // One call delivers a press and then a release, which is why two calls give four events below.
    ASSERT_TRUE(backend.pressCombination(kF13, 0));
    ASSERT_TRUE(backend.pressCombination(kKeyE, kControl));
    EXPECT_EQ(recorder.events,
              (std::vector<std::pair<bool, HotkeyAction>>{{true, HotkeyAction::compare},
                                                          {false, HotkeyAction::compare},
                                                          {true, HotkeyAction::volumeUp},
                                                          {false, HotkeyAction::volumeUp}}));

    recorder.events.clear();
    // The number 8 lies within the center's own range of 0 to 8, so only the signature marks this
    // event as foreign.
    EXPECT_EQ(backend.deliver(HotkeyEventKind::pressed, {platform::input::fourCharCode("ABCD"), 8}),
              platform::input::kEventNotHandledStatus);
    center.unregisterAll();
    // unregisterAll drops the keys but keeps the handler, which still claims events that carry its
    // signature.
    EXPECT_EQ(backend.deliver(HotkeyEventKind::pressed, {HotkeyCenter::signature, 8}),
              platform::input::kNoErrStatus)
        << "an id not registered is ignored but handled";
    EXPECT_TRUE(recorder.events.empty());
}

TEST(HotkeyCenterTest, SuspendingReleasesTheKeysAndResumingRestoresThem) {
    SimulatedHotkeyBackend backend;
    HotkeyCenter center(backend);
    center.apply(stateWith({{HotkeyAction::toggleEQ, {kKeyE, kCommand}}}));
    center.setSuspended(true);
    EXPECT_TRUE(backend.registrations().empty());
    EXPECT_EQ(center.registeredCount(), 0);
    // A change while recording a shortcut waits for the end of the recording.
    center.apply(stateWith({{HotkeyAction::toggleMute, {kKeyM, kCommand}}}));
    EXPECT_TRUE(backend.registrations().empty());
    center.setSuspended(false);
    ASSERT_EQ(backend.registrations().size(), 1u);
    // Resuming registers the state applied last, not the one that was active when the suspension
    // began.
    EXPECT_EQ(backend.registrations()[0].keyCode, kKeyM);
}

TEST(HotkeyCenterTest, DestroyedCenterLeavesNoRegistrationNorHandler) {
    SimulatedHotkeyBackend backend;
    auto center = std::make_unique<HotkeyCenter>(backend);
    bool called = false;
    center->onAction = [&](HotkeyAction) {
        called = true;
    };
    center->apply(stateWith({{HotkeyAction::toggleEQ, {kF13, 0}}}));
    // Held by pointer so that the center can be destroyed while the backend lives on to be
    // inspected.
    center.reset();
    EXPECT_TRUE(backend.registrations().empty());
    EXPECT_FALSE(backend.hasEventHandler());
    // Signature and id are those of the former toggleEQ registration. The status differs from the
    // one after unregisterAll because the handler itself is gone.
    EXPECT_EQ(backend.deliver(HotkeyEventKind::pressed, {HotkeyCenter::signature, 7}),
              platform::input::kEventNotHandledStatus);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tavrin
