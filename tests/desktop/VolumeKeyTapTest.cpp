// The volume-key tap on the simulated keyboard: which events are presses, what is
// consumed, the permission wait in virtual time, re-enabling, and the volume steps.
#include "desktop/VolumeKeyTap.h"

#include "IntentTesting.h"
#include "platform/log/Log.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using namespace platform::input;
using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;
using Kind = VolumeKeyTap::Status::Kind;

// Calls the static parse directly, with no tap or source, so a failure here concerns decoding
// alone.
TEST(VolumeKeyTapTest, ParseTurnsKeyDownsIntoPresses) {
    struct Case {
        const char* what;
        std::int32_t subtype;
        std::uint32_t data1;
        std::uint64_t flags;
        std::optional<VolumeKeyPress> press;
    };
    // Packs data1 with the same helper the simulated events use, so the table does not repeat the
    // bit layout.
    const auto media = [](std::uint32_t key, std::uint32_t state, bool repeat) {
        return SystemDefinedEvent::mediaKey(key, state, repeat).data1;
    };
    // A press needs subtype 8, one of the three volume keys and the down state. Fine steps need
    // shift and option together; either one alone gives a normal step. A held volume key keeps
    // producing presses marked as repeats, while a repeating mute gives none, since each mute
    // press toggles and holding the key would flip it back and forth.
    const std::vector<Case> cases = {
        {"up", 8, media(kSoundUpKey, kKeyDownState, false), 0, VolumeKeyPress{VolumeKeyKind::up}},
        {"down fine", 8, media(kSoundDownKey, kKeyDownState, false), kShiftFlag | kOptionFlag,
         VolumeKeyPress{VolumeKeyKind::down, false, true}},
        {"shift alone is not fine", 8, media(kSoundDownKey, kKeyDownState, false),
         kShiftFlag | 0x100000, VolumeKeyPress{VolumeKeyKind::down}},
        {"option alone is not fine", 8, media(kSoundDownKey, kKeyDownState, false), kOptionFlag,
         VolumeKeyPress{VolumeKeyKind::down}},
        {"repeating down", 8, media(kSoundDownKey, kKeyDownState, true), 0,
         VolumeKeyPress{VolumeKeyKind::down, true, false}},
        {"mute", 8, media(kMuteKey, kKeyDownState, false), 0, VolumeKeyPress{VolumeKeyKind::mute}},
        {"repeating mute", 8, media(kMuteKey, kKeyDownState, true), 0, std::nullopt},
        {"key up", 8, media(kSoundUpKey, kKeyUpState, false), 0, std::nullopt},
        {"play key", 8, media(16, kKeyDownState, false), 0, std::nullopt},
        {"other subtype", 7, media(kSoundUpKey, kKeyDownState, false), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VolumeKeyTap::parse(c.subtype, c.data1, c.flags), c.press);
    }
}

// Gives each test a tap on a simulated keyboard, with the main queue running on virtual time.
// Presses are collected in presses unless a test replaces onPress.
class VolumeKeyTapFixture : public ::testing::Test {
protected:
    VolumeKeyTapFixture() {
        // From here on, delayed work on the main queue runs when a test calls time.advance, so the
        // permission wait takes no real time.
        platform::dispatch::mainQueue().setScheduler(&time);
        tap.onPress = [this](const VolumeKeyPress& p) {
            presses.push_back(p);
        };
    }
    // The destructor body runs before the members are destroyed, so the queue lets go of the
    // scheduler while time still exists.
    ~VolumeKeyTapFixture() override { platform::dispatch::mainQueue().setScheduler(nullptr); }

    VirtualTimeScheduler time;
    // Declared before tap, which is built on it, and therefore destroyed after it.
    SimulatedVolumeKeySource source;
    VolumeKeyTap tap{source};
    std::vector<VolumeKeyPress> presses;
};

TEST_F(VolumeKeyTapFixture, VolumeKeysAreConsumedAndOtherEventsPass) {
    ASSERT_TRUE(tap.arm());
    EXPECT_EQ(tap.status().kind, Kind::capturing);
    struct Case {
        const char* what;
        SystemDefinedEvent event;
        bool passes;
        // A running total over the whole table, not a count per row: the first row brings it to 1
        // and the later rows must leave it there. Reordering the rows changes the expected
        // numbers.
        std::size_t pressesAfter;
    };
    // Swallowing an event and reporting a press are separate decisions: the release and the
    // repeating mute are kept from other applications yet report nothing. The last two rows carry
    // a valid sound-up press in data1, key from bit 16 and state from bit 8, and pass only because
    // the subtype or the type differs.
    const std::vector<Case> cases = {
        {"up", SystemDefinedEvent::mediaKey(kSoundUpKey, kKeyDownState, false), false, 1},
        {"up released", SystemDefinedEvent::mediaKey(kSoundUpKey, kKeyUpState, false), false, 1},
        {"mute repeat", SystemDefinedEvent::mediaKey(kMuteKey, kKeyDownState, true), false, 1},
        {"play", SystemDefinedEvent::mediaKey(16, kKeyDownState, false), true, 1},
        {"other subtype", {14, 7, kSoundUpKey << 16 | kKeyDownState << 8, 0}, true, 1},
        {"other type", {10, 8, kSoundUpKey << 16 | kKeyDownState << 8, 0}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(source.deliver(c.event), c.passes);
        EXPECT_EQ(presses.size(), c.pressesAfter);
    }
}

TEST_F(VolumeKeyTapFixture, ArmingTwiceChangesNothing) {
    ASSERT_TRUE(tap.arm());
    EXPECT_TRUE(tap.arm());
    EXPECT_EQ(source.installCount(), 1);
}

TEST_F(VolumeKeyTapFixture, WithoutPermissionOneWatchArmsOnceGranted) {
    source.setTrusted(false);
    EXPECT_FALSE(tap.arm());
    EXPECT_FALSE(tap.arm());
    EXPECT_EQ(tap.status().kind, Kind::needsPermission);
    EXPECT_EQ(time.pendingCount(), 1u) << "one watch, not two";

    // Three seconds without the grant must neither arm the tap nor end the watch.
    time.advance(Seconds(3));
    EXPECT_EQ(tap.status().kind, Kind::needsPermission);
    source.setTrusted(true);
    // The grant itself triggers nothing; the watch has to notice it as virtual time moves on. Once
    // it has armed the tap it must stop, which the pending count of zero shows.
    time.advance(Seconds(1.5));
    EXPECT_EQ(tap.status().kind, Kind::capturing);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST_F(VolumeKeyTapFixture, RefusedForWantOfPermissionStillWaitsForIt) {
    // Trust is lost between the check and the tap: the watch must still run, or the
    // tap would stay off after the grant.
    struct RevokingSource final : SimulatedVolumeKeySource {
        int attempts = 0;
        InstallResult install(Callback callback) override {
            // Trust goes away inside the first install, after arm() has already found it present.
            // Later attempts leave trust alone, so the watch can succeed once the test grants it
            // again.
            if (attempts++ == 0)
                setTrusted(false);
            return SimulatedVolumeKeySource::install(std::move(callback));
        }
    } revoking;
    VolumeKeyTap other(revoking);
    // The sink has to exist before arm(), because the refusal is logged during that call.
    platform::log::CapturingSink log;
    EXPECT_FALSE(other.arm());
    EXPECT_EQ(other.status().kind, Kind::needsPermission);
    EXPECT_TRUE(log.contains("volume-keys", "volume-key tap creation refused (trusted=false)"));
    EXPECT_TRUE(other.isWatchingPermission());
    revoking.setTrusted(true);
    time.advance(Seconds(1.5));
    EXPECT_EQ(other.status().kind, Kind::capturing);
}

TEST_F(VolumeKeyTapFixture, RefusalsWhileTrustedAreFailures) {
    struct Case {
        VolumeKeySource::InstallResult outcome;
        QString text;
    };
    for (const auto& c :
         {Case{VolumeKeySource::InstallResult::refused, "The system refused the keyboard tap."},
          Case{VolumeKeySource::InstallResult::notScheduled,
               "The keyboard tap could not be scheduled."}}) {
        source.setInstallOutcome(c.outcome);
        EXPECT_FALSE(tap.arm());
        EXPECT_EQ(tap.status(), VolumeKeyTap::Status::failed(c.text));
        // Permission is already there, so waiting for it could not help; the failure stays until
        // someone arms again.
        EXPECT_FALSE(tap.isWatchingPermission());
        // Returns the tap to off, so the second outcome is not judged on the status left by the
        // first.
        tap.disarm();
    }
}

TEST_F(VolumeKeyTapFixture, DisarmStopsTheWatchAndRemovesTheTap) {
    source.setTrusted(false);
    tap.arm();
    tap.disarm();
    EXPECT_EQ(tap.status().kind, Kind::off);
    source.setTrusted(true);
    // Far longer than the watch needs to notice a grant, so a watch that survived disarm() would
    // have armed the tap by now.
    time.advance(Seconds(10));
    EXPECT_EQ(tap.status().kind, Kind::off);

    ASSERT_TRUE(tap.arm());
    tap.disarm();
    EXPECT_FALSE(source.isInstalled());
    // With no tap installed the event must pass to other applications, so true is expected here,
    // where an armed tap gives false.
    EXPECT_TRUE(source.deliver(SystemDefinedEvent::mediaKey(kSoundUpKey, kKeyDownState, false)));
    EXPECT_TRUE(presses.empty());
}

TEST_F(VolumeKeyTapFixture, DisabledTapIsReenabledAndCounted) {
    ASSERT_TRUE(tap.arm());
    // Both reasons the system can give for switching the tap off are tried, and each adds one to
    // the count. Virtual time is not advanced, so re-enabling must happen while the notice is
    // handled.
    source.disableTap(kTapDisabledByTimeout);
    source.disableTap(kTapDisabledByUserInput);
    EXPECT_TRUE(source.isEnabled());
    EXPECT_EQ(tap.reenableCount(), 2);
    EXPECT_EQ(tap.status().kind, Kind::capturing);
}

TEST_F(VolumeKeyTapFixture, KeysStepTheActiveOutputThroughTheCommands) {
    QTemporaryDir dir;
    test::RecordingIntentHost host(dir.path());
    host.volumes["speakers"] = 0.5;
    // Replaces the fixture's handler, so presses stays empty in this test and the results are read
    // from the host.
    tap.onPress = [&](const VolumeKeyPress& p) {
        applyVolumeKey(p, host);
    };
    ASSERT_TRUE(tap.arm());
    source.deliver(SystemDefinedEvent::mediaKey(kSoundUpKey, kKeyDownState, false));
    EXPECT_DOUBLE_EQ(host.volumes["speakers"], 0.5625);
    source.deliver(
        SystemDefinedEvent::mediaKey(kSoundDownKey, kKeyDownState, true, kShiftFlag | kOptionFlag));
    // A fine step is a quarter of a normal one: 0.5625 - 0.015625 = 0.546875. The event is also a
    // repeat, which shows that held keys go on stepping.
    EXPECT_DOUBLE_EQ(host.volumes["speakers"], 0.546875);
    source.deliver(SystemDefinedEvent::mediaKey(kMuteKey, kKeyDownState, false));
    EXPECT_TRUE(host.isMuted("speakers"));
    source.deliver(SystemDefinedEvent::mediaKey(kMuteKey, kKeyDownState, false));
    EXPECT_FALSE(host.isMuted("speakers"));

    // A device without a stored volume starts from unity; no output, nothing happens.
    host.output = "usb";
    source.deliver(SystemDefinedEvent::mediaKey(kSoundUpKey, kKeyDownState, false));
    EXPECT_DOUBLE_EQ(host.volumes["usb"], 1.0625);
    host.output.reset();
    // Earlier steps have filled the log; emptying it lets the check below prove that no command at
    // all was issued.
    host.calls.clear();
    source.deliver(SystemDefinedEvent::mediaKey(kSoundUpKey, kKeyDownState, false));
    EXPECT_TRUE(host.calls.isEmpty());
}

} // namespace
} // namespace tavrin
