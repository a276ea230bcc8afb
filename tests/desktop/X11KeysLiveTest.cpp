// Hot keys and volume keys on a real X server: a private Xvfb, our grabs through the
// X11 backends, and key presses sent with XTest from a second connection.
#include "PrivateDisplay.h"
#include "desktop/HotkeyCenter.h"
#include "desktop/VolumeKeyTap.h"
#include "platform/input/KeyTranslation.h"
#include "platform/input/X11Input.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::waitUntil;
using test::PrivateDisplay;

// These are keysyms, which name symbols. XTest wants keycodes, which depend on the server's
// keymap, so keycodeFor translates them first.
constexpr std::uint32_t kKeysymE = 0x65, kKeysymControlL = 0xffe3;

/// A second client that types with XTest.
class Typist {
public:
    explicit Typist(const QString& display)
        : c_(xcb_connect(display.toLatin1().constData(), nullptr)) {}
    ~Typist() { xcb_disconnect(c_); }

    // Searches the server's keyboard mapping, a flat array with keysyms_per_keycode entries for
    // each keycode, starting at min_keycode. With min_keycode 8, a match in row k = 18 gives
    // keycode 26. Returns 0 when no key carries the symbol or the request fails; X keycodes start
    // at 8, so 0 cannot be a real key.
    std::uint8_t keycodeFor(std::uint32_t keysym) const {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr);
        std::uint8_t found = 0;
        if (reply) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            // The inner break leaves one row only; the test of found ends the outer loop, so the
            // lowest matching keycode wins.
            for (int k = 0; k < count && !found; ++k)
                for (int j = 0; j < reply->keysyms_per_keycode; ++j)
                    if (syms[k * reply->keysyms_per_keycode + j] == keysym) {
                        found = std::uint8_t(setup->min_keycode + k);
                        break;
                    }
            // xcb hands over the reply as malloc'd memory. syms points into it, so it is freed
            // only after the search.
            std::free(reply);
        }
        return found;
    }
    void key(std::uint8_t keycode, bool down) {
        xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
        // xcb buffers requests; without the flush the key event could stay in this process while
        // the test waits for its effect.
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
};

TEST(X11KeysLiveTest, HotkeyPressedAndReleasedFromAnotherClient) {
    PrivateDisplay display;
    if (display.name().isEmpty())
        FAIL() << "Xvfb is not available (scripts/install-deps installs it)";
    auto backend = platform::input::makeX11HotkeyBackend(display.name());
    ASSERT_TRUE(backend);
    HotkeyCenter center(*backend);
    std::vector<std::pair<bool, HotkeyAction>> events;
    center.onAction = [&](HotkeyAction a) {
        events.push_back({true, a});
    };
    center.onActionReleased = [&](HotkeyAction a) {
        events.push_back({false, a});
    };
    HotkeysState state;
    // Key code 14 with Control is the combination typed below as Control and E.
    state =
        state.settingBinding(HotkeyBinding{14, HotkeyBinding::controlKey}, HotkeyAction::toggleEQ);
    center.apply(state);
    ASSERT_EQ(center.registeredCount(), 1)
        << center.registrationFailures().begin()->second.toStdString();

    // Another client asking for the same combination is told it exists.
    auto other = platform::input::makeX11HotkeyBackend(display.name());
    // The second backend opens its own connection, so the server sees a different client. X grants
    // a key grab on a given combination to one client at a time and refuses the second.
    ASSERT_TRUE(other);
    HotkeyCenter rival(*other);
    rival.apply(state);
    EXPECT_EQ(rival.registeredCount(), 0);
    EXPECT_EQ(rival.registrationFailures().at(HotkeyAction::toggleEQ),
              "Another app is already using this shortcut.");

    Typist typist(display.name());
    const auto control = typist.keycodeFor(kKeysymControlL), e = typist.keycodeFor(kKeysymE);
    ASSERT_TRUE(control && e);
    // Control goes down first because a grab matches the modifiers held at the moment the key is
    // pressed.
    typist.key(control, true);
    typist.key(e, true);
    typist.key(e, false);
    typist.key(control, false);
    // Events cross two connections and arrive later, so the test waits for both before it compares
    // their order.
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 2; }, Seconds(20)));
    EXPECT_EQ(events, (std::vector<std::pair<bool, HotkeyAction>>{
                          {true, HotkeyAction::toggleEQ}, {false, HotkeyAction::toggleEQ}}));

    // Without the modifier the key is not ours; after unregistering nothing arrives.
    events.clear();
    // The combination is typed again with no grab in place, so an entry in events would mean that
    // a grab outlived unregisterAll.
    center.unregisterAll();
    typist.key(control, true);
    typist.key(e, true);
    typist.key(e, false);
    typist.key(control, false);
    center.apply(state); // a round trip on our connection: the events above have arrived
    EXPECT_TRUE(events.empty());
}

TEST(X11KeysLiveTest, VolumeKeyReachesTheTap) {
    PrivateDisplay display;
    if (display.name().isEmpty())
        FAIL() << "Xvfb is not available (scripts/install-deps installs it)";
    Typist typist(display.name());
    const auto raise = typist.keycodeFor(platform::input::kXF86AudioRaiseVolume);
    // Whether a raise-volume key exists depends on the server's keymap and not on the code under
    // test, so its absence skips the test instead of failing it.
    if (!raise)
        GTEST_SKIP() << "this keymap has no volume keys";
    auto source = platform::input::makeX11VolumeKeySource(display.name());
    ASSERT_TRUE(source);
    VolumeKeyTap tap(*source);
    std::vector<VolumeKeyPress> presses;
    tap.onPress = [&](const VolumeKeyPress& p) {
        presses.push_back(p);
    };
    // The tap must be in place before the key is typed: a press sent earlier would not be
    // delivered to it later.
    ASSERT_TRUE(tap.arm());
    typist.key(raise, true);
    // Releasing at once ends the hold, so the server's auto-repeat does not go on producing
    // presses.
    typist.key(raise, false);
    ASSERT_TRUE(waitUntil([&] { return !presses.empty(); }, Seconds(20)));
    EXPECT_EQ(presses.front(), (VolumeKeyPress{VolumeKeyKind::up, false, false}));
}

} // namespace
} // namespace tavrin
