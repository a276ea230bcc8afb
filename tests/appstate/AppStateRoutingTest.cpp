/*
 * Drives routing through a whole AppState on a simulated audio server, from stored virtual devices
 * and one-click sends to the virtual output and the plug-in installation. A command that changes
 * something stores a normalised RoutingState, announces it, hands it to the routing engine as
 * lastState and schedules a debounced save, and the tests check these stages against each other.
 * The routing engine builds its units once it is armed; tests that leave it unarmed look at stored
 * values, and there a send is muted in the main mix by a timeout. Virtual time moves with
 * advance() and settle(), so each test decides when delayed work runs.
 */
#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/permissions/Permissions.h"
#include "routing/RoutingEngine.h"
#include "support/TestValues.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::AppStateTest;
using test::countEmissions;
namespace audio = platform::audio;
namespace permissions = platform::permissions;
using Reason = RoutingController::RoutingInstallReason;

const QString kPlayer = QStringLiteral("org.example.player");
/// Past the time a send that never plays mutes the main mix all the same.
constexpr double kSendPlayGivenUp = RoutingEngine::kPlayGiveUpSeconds + 0.1;
// Spelled out in full, so a change to the text the user sees makes these tests fail.
const QString kSlotsFullSend = QStringLiteral(
    "All virtual device slots are in use. Remove a device in the Routing pane to send an app "
    "to its own output.");
const QString kSlotsFullOutput = QStringLiteral(
    "All virtual device slots are in use. Remove a device in the Routing pane to turn on "
    "Virtual Output.");

// Without a slot the device gets one when the state is normalised; tests that depend on which
// slots are taken pass it. The other fields keep their defaults, two channels among them.
VirtualDevice device(const QString& name, std::optional<int> slot = std::nullopt) {
    VirtualDevice d;
    d.name = name;
    d.driverSlot = slot;
    return d;
}

RoutingSource source(RoutingSourceKind kind) {
    RoutingSource s;
    s.kind = std::move(kind);
    // Channel 0 goes to 0 and channel 1 to 1, the same matrix a one-click send gives its source.
    s.routing = {{0}, {1}};
    return s;
}

// Normalises the value so that it can be compared directly with what the controller stores, which
// is normalised too.
RoutingState routingOf(std::vector<VirtualDevice> devices, bool enabled = false) {
    RoutingState r;
    r.isEnabled = enabled;
    r.devices = std::move(devices);
    return r.normalized();
}

/// A machine with the plug-in, an output for monitors and a player that is running.
class AppStateRoutingTest : public AppStateTest {
protected:
    // The machine is complete before any test builds its AppState, so the state finds the outputs,
    // the plug-in and the player from the start.
    AppStateRoutingTest() {
        audio::DeviceDescription speakers;
        speakers.uid = "speakers";
        speakers.name = "Speakers";
        speakers.outputChannels = 2;
        server->addDevice(speakers);
        // Copied from the speakers, so the two outputs differ in nothing but UID and name.
        audio::DeviceDescription phones = speakers;
        phones.uid = "phones";
        phones.name = "Phones";
        server->addDevice(phones);
        server->installPlugin();
        audio::ClientDescription player;
        player.pid = test::simulatedPID(4100);
        player.name = "Player";
        player.bundleID = kPlayer.toStdString();
        server->addClient(player);
        // Routing keeps its devices closed until the microphone is allowed.
        for (const auto kind : {permissions::PermissionKind::systemAudioRecording,
                                permissions::PermissionKind::microphone})
            permissions::setState(kind, permissions::PermissionState::authorized);
    }
    ~AppStateRoutingTest() override {
        // The state is null when a test has reset it. The routing engine is disarmed while the
        // state and the server still exist, and what is queued on the clock then runs before they
        // go.
        if (state)
            state->routing().routingEngine().disarm();
        clock.runPending();
        // Permissions are set through free functions and outlive the fixture, so the next test
        // would inherit them without this.
        permissions::resetSimulated();
    }

    /// Builds the state with `routing` already stored (not normalised by a load).
    AppState& makeWith(const RoutingState& routing) {
        AppState& app = make();
        // Going through setRouting() puts the value in place as it is, which lets a test start
        // from a state that is not normalised.
        app.routing().setRouting(routing);
        // Lets the save caused by the line above go out, so that hasPendingSave() later speaks for
        // the test's own command.
        advance(1.0);
        return app;
    }
    /// Lets the routing engine's waits, listeners and rebuilds run.
    void settle() {
        // One round can start work that the next has to finish: a drained listener may set a
        // timer, and a rebuild may cause new notifications. Four rounds pass eight virtual
        // seconds.
        for (int i = 0; i < 4; ++i) {
            server->drainListeners();
            advance(2.0);
        }
    }
    /// What was saved last, once the debounced write is due.
    RoutingState savedRouting() {
        advance(0.5);
        const auto saved = onDisk();
        EXPECT_TRUE(saved.has_value());
        // A fatal assertion cannot be used in a function that returns a value, so a missing save
        // is reported above and an empty state returned instead of dereferencing nothing.
        return saved ? saved->routing : RoutingState{};
    }
    bool appMuted(const AppState& app, const QString& bundleID) const {
        const auto it = app.mixer().appMixer().levels.find(bundleID);
        // An application without an entry counts as not muted.
        return it != app.mixer().appMixer().levels.end() && it->second.isMuted;
    }
};

// --- Stored value -> routing engine -> save ------------------------------------------------

struct CommandCase {
    const char* name;
    // Put in place with makeWith(), so it is stored and saved before the command runs.
    RoutingState start;
    std::function<void(AppState&)> command;
    /// Checks the stored routing; empty when the command must change nothing.
    std::function<void(const RoutingState&)> check;
};

// Each case runs one command on a fresh state. With a check, the command must give exactly one
// notice, a normalised state, the same state in the routing engine and a save; without one, it
// must leave no trace at all.
TEST_F(AppStateRoutingTest, DeviceCommandsStoreReachTheRoutingEngineAndSave) {
    VirtualDevice three = device("Three");
    three.channelCount = 3; // an odd count an older file left behind
    // Filled in by hand, because routingOf() would normalise the odd channel count away.
    RoutingState unnormalized;
    unnormalized.devices = {three};
    VirtualDevice wide = device("Wide");
    wide.channelCount = 64;
    VirtualDevice narrow = device("Narrow");
    const RoutingState one = routingOf({device("Only")}, true);
    // With two devices the next default name would be "Virtual Device 3", which is taken, so 4 is
    // expected although 1 and 2 are free.
    const RoutingState named = routingOf({device("Virtual Device 3"), device("Other")});
    // Four devices fill the four driver slots, so there is no room for a fifth.
    const RoutingState four = routingOf({device("A"), device("B"), device("C"), device("D")});
    const RoutingState widths = routingOf({wide, narrow});

    const std::vector<CommandCase> cases = {
        {"router on",
         {},
         [](AppState& a) { a.routing().setRoutingEnabled(true); },
         [](const RoutingState& r) {
             EXPECT_TRUE(r.isEnabled);
         }},
        {"router already off", {}, [](AppState& a) { a.routing().setRoutingEnabled(false); }, {}},
        {"blank name on an empty router",
         {},
         [](AppState& a) { EXPECT_TRUE(a.routing().addVirtualDevice(QStringLiteral(" \n\t "))); },
         [](const RoutingState& r) {
             ASSERT_EQ(r.devices.size(), 1u);
             EXPECT_EQ(r.devices[0].name, "Virtual Device 1");
             EXPECT_EQ(r.devices[0].channelCount, 2);
             EXPECT_EQ(r.devices[0].driverSlot, 0) << "the normalisation gives the lowest slot";
             EXPECT_FALSE(r.devices[0].quickSendBundleID);
         }},
        {"default name skips a taken number", named,
         [](AppState& a) { EXPECT_TRUE(a.routing().addVirtualDevice()); },
         [](const RoutingState& r) {
             ASSERT_EQ(r.devices.size(), 3u);
             EXPECT_EQ(r.devices[2].name, "Virtual Device 4");
         }},
        {"a name is trimmed",
         {},
         [](AppState& a) {
             EXPECT_TRUE(a.routing().addVirtualDevice(QStringLiteral("  Stream\n")));
         },
         [](const RoutingState& r) {
             EXPECT_EQ(r.devices.at(0).name, "Stream");
         }},
        {"a fifth device is refused",
         four,
         [](AppState& a) {
             EXPECT_EQ(a.routing().addVirtualDevice(QStringLiteral("E")), std::nullopt);
         },
         {}},
        {"rename trims", one,
         [](AppState& a) {
             a.routing().renameVirtualDevice(a.routing().state().devices[0].id,
                                             QStringLiteral(" Studio "));
         },
         [](const RoutingState& r) {
             EXPECT_EQ(r.devices.at(0).name, "Studio");
         }},
        {"rename to blanks",
         one,
         [](AppState& a) {
             a.routing().renameVirtualDevice(a.routing().state().devices[0].id,
                                             QStringLiteral(" \n "));
         },
         {}},
        {"rename to another device's name", named,
         [](AppState& a) {
             a.routing().renameVirtualDevice(a.routing().state().devices[1].id,
                                             QStringLiteral("Virtual Device 3"));
         },
         [](const RoutingState& r) {
             // Names need not be unique; devices are told apart by their id.
             EXPECT_EQ(r.devices.at(1).name, r.devices.at(0).name);
         }},
        {"removing the last device keeps the router on", one,
         [](AppState& a) { a.routing().removeVirtualDevice(a.routing().state().devices[0].id); },
         [](const RoutingState& r) {
             // Removing a device by hand leaves the router on even when none remain, unlike
             // stopping a send or turning off the virtual output, which switch it off with the
             // last device.
             EXPECT_TRUE(r.devices.empty());
             EXPECT_TRUE(r.isEnabled);
         }},
        {"removing an unknown device",
         one,
         [](AppState& a) { a.routing().removeVirtualDevice(QUuid::createUuid()); },
         {}},
        {"64 channels stay 64",
         widths,
         [](AppState& a) { a.routing().increaseChannelCount(a.routing().state().devices[0].id); },
         {}},
        {"2 channels stay 2",
         widths,
         [](AppState& a) { a.routing().decreaseChannelCount(a.routing().state().devices[1].id); },
         {}},
        {"down from 64", widths,
         [](AppState& a) { a.routing().decreaseChannelCount(a.routing().state().devices[0].id); },
         [](const RoutingState& r) {
             // The count moves in steps of two, so it stays even.
             EXPECT_EQ(r.devices.at(0).channelCount, 62);
         }},
        {"up from an odd 3", unnormalized,
         [](AppState& a) { a.routing().increaseChannelCount(a.routing().state().devices[0].id); },
         [](const RoutingState& r) {
             // The 3 is first rounded up to 4 and then raised by one step of two, which gives 6.
             EXPECT_EQ(r.devices.at(0).channelCount, 6);
         }},
        {"an unknown id still normalises an older state", unnormalized,
         [](AppState& a) {
             // No device has this id, so the edit is never applied, but the stored value is
             // normalised all the same. That turns 3 channels into 4 and counts as a change, with
             // its notice and its save.
             a.routing().updateVirtualDevice(QUuid::createUuid(),
                                             [](VirtualDevice& d) { d.name = "x"; });
         },
         [](const RoutingState& r) {
             EXPECT_EQ(r.devices.at(0).channelCount, 4);
             EXPECT_EQ(r.devices.at(0).name, "Three");
         }},
        {"an unknown id on a normalised state",
         one,
         [](AppState& a) {
             a.routing().updateVirtualDevice(QUuid::createUuid(),
                                             [](VirtualDevice& d) { d.name = "x"; });
         },
         {}},
        {"a source is added once", one,
         [](AppState& a) {
             const QUuid id = a.routing().state().devices[0].id;
             EXPECT_TRUE(a.routing().addSource(RoutingSourceKind::app(kPlayer), id));
             // The repeated source and the unknown device are refused with no value and must not
             // add notices: the loop below expects one for the whole command.
             EXPECT_EQ(a.routing().addSource(RoutingSourceKind::app(kPlayer), id), std::nullopt);
             EXPECT_EQ(a.routing().addSource(RoutingSourceKind::passThru(), QUuid::createUuid()),
                       std::nullopt);
         },
         [](const RoutingState& r) {
             ASSERT_EQ(r.devices.at(0).sources.size(), 1u);
             EXPECT_EQ(r.devices[0].sources[0].kind, RoutingSourceKind::app(kPlayer));
         }},
        {"a monitor is added once per output", one,
         [](AppState& a) {
             const QUuid id = a.routing().state().devices[0].id;
             EXPECT_TRUE(a.routing().addMonitor(QStringLiteral("speakers"), id));
             EXPECT_EQ(a.routing().addMonitor(QStringLiteral("speakers"), id), std::nullopt);
         },
         [](const RoutingState& r) {
             ASSERT_EQ(r.devices.at(0).monitors.size(), 1u);
             EXPECT_EQ(r.devices[0].monitors[0].deviceUID, "speakers");
         }},
        {"a monitor edit through its device", one,
         [](AppState& a) {
             // Adding the monitor and editing it happen inside one update, so they reach the
             // listeners as a single change.
             a.routing().updateVirtualDevice(
                 a.routing().state().devices[0].id, [](VirtualDevice& d) {
                     // The device has no monitors yet, so an id is sure to come back and can be
                     // dereferenced.
                     const QUuid tap = *d.addMonitorIfMissing(QStringLiteral("speakers"));
                     d.updateMonitor(tap, [](MonitorTap& m) {
                         m.addEQBand();
                         m.setVolume(3.0);
                     });
                 });
         },
         [](const RoutingState& r) {
             const MonitorTap& m = r.devices.at(0).monitors.at(0);
             // The volume of 3.0 is limited to 1.0.
             EXPECT_DOUBLE_EQ(m.volume, 1.0);
             ASSERT_TRUE(m.eq);
             EXPECT_EQ(m.eq->bands.size(), 1u);
         }},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        AppState& app = makeWith(c.start);
        const RoutingState before = app.routing().state();
        // Attached after the start state is in place, so the notice for that one is not counted.
        const auto notices = countEmissions(app.routing(), &RoutingController::routingChanged);
        c.command(app);
        if (!c.check) {
            EXPECT_EQ(app.routing().state(), before);
            EXPECT_EQ(*notices, 0);
            EXPECT_FALSE(app.hasPendingSave());
            continue;
        }
        c.check(app.routing().state());
        EXPECT_EQ(app.routing().state(), app.routing().state().normalized())
            << "only normalised states are stored";
        EXPECT_EQ(*notices, 1);
        EXPECT_EQ(app.routing().routingEngine().lastState, app.routing().state());
        // Asked before savedRouting(), which moves the clock and so lets the pending write go out.
        EXPECT_TRUE(app.hasPendingSave());
        EXPECT_EQ(savedRouting(), app.routing().state());
    }
}

TEST_F(AppStateRoutingTest, AppEqualizerIsNormalisedKeepsTheLevelAndStoresOnlyAChange) {
    AppState& app = make();
    AppMixerState mixer = app.mixer().appMixer();
    // This application already has a level and a mute, which an equalizer change must leave alone.
    mixer.levels[QStringLiteral("org.example.quiet")].volume = 0.3;
    mixer.levels[QStringLiteral("org.example.quiet")].isMuted = true;
    app.mixer().setAppMixer(mixer);

    app.mixer().setAppEQ({1, 2, 3, 4, 30}, kPlayer, -20.0);
    const AppLevel& fresh = app.mixer().appMixer().levels.at(kPlayer);
    // Five gains become ten: 30 dB is limited to 24 and the missing bands are filled with 0. The
    // preamp of -20 dB is limited to -12.
    EXPECT_EQ(fresh.eq.gainsDB, (std::vector<double>{1, 2, 3, 4, 24, 0, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(fresh.eq.preampDB, -12.0);
    // An application that had no entry gets one at full volume and not muted.
    EXPECT_DOUBLE_EQ(fresh.volume, 1.0);
    EXPECT_FALSE(fresh.isMuted);

    app.mixer().setAppEQ({-3}, QStringLiteral("org.example.quiet"), 2.0);
    const AppLevel& quiet = app.mixer().appMixer().levels.at(QStringLiteral("org.example.quiet"));
    EXPECT_DOUBLE_EQ(quiet.volume, 0.3);
    EXPECT_TRUE(quiet.isMuted);
    EXPECT_DOUBLE_EQ(quiet.eq.gainsDB[0], -3.0);

    // Earlier changes are written out first, so that a pending save below could come from the
    // repeated command alone.
    advance(1.0);
    const auto notices = countEmissions(app.mixer(), &MixerController::appMixerChanged);
    // The same raw values again. They have to be normalised before the comparison: 30 as given
    // differs from the stored 24, and comparing it directly would report a change on each call.
    app.mixer().setAppEQ({1, 2, 3, 4, 30}, kPlayer, -20.0);
    EXPECT_EQ(*notices, 0);
    EXPECT_FALSE(app.hasPendingSave());
    EXPECT_EQ(onDisk()->appMixer.levels.at(kPlayer).eq.gainsDB[4], 24.0);
}

// --- One-click send --------------------------------------------------------------------------

TEST_F(AppStateRoutingTest, OneClickSendPutsTheAppOnItsOwnDeviceAndTheRoutingEngineCarriesIt) {
    AppState& app = make();
    app.routing().routingEngine().arm(); // the launch sequence arms it
    settle();
    const auto noticeChanges =
        countEmissions(app.routing(), &RoutingController::quickSendNoticeChanged);

    // The checks up to the next settle() see what the command does at once; the audio side follows
    // later.
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));

    ASSERT_EQ(app.routing().state().devices.size(), 1u);
    const VirtualDevice& sent = app.routing().state().devices[0];
    EXPECT_EQ(sent.name, "Send: Player");
    EXPECT_EQ(sent.quickSendBundleID, kPlayer);
    // A device added by hand to an empty router gets slot 0, but a send starts at slot 1.
    EXPECT_EQ(sent.driverSlot, 1);
    EXPECT_EQ(sent.channelCount, 2);
    ASSERT_EQ(sent.sources.size(), 1u);
    EXPECT_EQ(sent.sources[0].kind, RoutingSourceKind::app(kPlayer));
    EXPECT_EQ(sent.sources[0].routing, (ChannelMatrix{{0}, {1}}));
    ASSERT_EQ(sent.monitors.size(), 1u);
    EXPECT_EQ(sent.monitors[0].deviceUID, "speakers");
    // Routing was off before; the send turns it on.
    EXPECT_TRUE(app.routing().state().isEnabled);
    EXPECT_EQ(app.routing().quickSendNotice(), std::nullopt);
    EXPECT_EQ(*noticeChanges, 0);
    EXPECT_FALSE(appMuted(app, kPlayer))
        << "muted in the main mix before its own output plays it: heard on neither";
    EXPECT_EQ(app.routing().quickSendOutputUID(kPlayer), QStringLiteral("speakers"));
    EXPECT_EQ(app.routing().quickSendDevice(kPlayer)->id, sent.id);

    // Gives the routing engine time to build the unit, open the monitor and report that the
    // application is playing.
    settle();
    const RoutingEngine& engine = app.routing().routingEngine();
    ASSERT_EQ(engine.units().size(), 1u);
    EXPECT_EQ(engine.units()[0]->slot(), 1);
    // Fatal, because the plan is read through this value on the next line.
    ASSERT_TRUE(engine.units()[0]->engaged());
    const auto& plan = engine.units()[0]->engaged()->plan;
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].label, kPlayer.toStdString());
    EXPECT_EQ(engine.activeMonitors(), 1);
    EXPECT_TRUE(engine.problems().isEmpty()) << engine.problems().join(' ').toStdString();
    // Slot 1 belongs to the second mix device, since slots count from 0 and the device UIDs from
    // 1. The device takes the name of the send.
    EXPECT_EQ(deviceName(server->deviceID("TavrinMixDevice2_UID")), "Send: Player");
    // The mute comes once the send's own output plays the application, not with the command.
    EXPECT_TRUE(appMuted(app, kPlayer)) << "not heard in the main mix as well";

    const auto saved = onDisk();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->routing, app.routing().state());
    EXPECT_TRUE(saved->appMixer.levels.at(kPlayer).isMuted);
}

// The row of a sent application is muted in the main mix; its level is what the user set
// for it, and it must reach the output the application is sent to, then and later.
TEST_F(AppStateRoutingTest, ASentApplicationPlaysOnItsOutputAtItsRowsLevel) {
    AppState& app = make();
    app.routing().routingEngine().arm();
    settle();
    // Set before the send, so the send has to pick up a level that is already there.
    app.mixer().setAppVolume(kPlayer, 0.48);
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    settle();
    const RoutingEngine& engine = app.routing().routingEngine();
    ASSERT_EQ(engine.units().size(), 1u);
    ASSERT_TRUE(engine.units()[0]->engaged());
    ASSERT_EQ(engine.units()[0]->engaged()->plan.size(), 1u);
    // Looks the unit up again on each call, because a rebuild between two checks may have replaced
    // it.
    const auto played = [&] {
        return engine.units()[0]->source().mixer().targetGain(0);
    };
    EXPECT_FLOAT_EQ(played(), 0.48f);
    EXPECT_EQ(app.routing().state().devices[0].sources[0].volume, 1.0)
        << "the stored send keeps its own volume";

    // Changed through the whole mixer state this time and not through setAppVolume(), so both ways
    // have to reach the unit that is playing. The copy is taken after the send and carries its
    // mute along.
    AppMixerState edited = app.mixer().appMixer();
    edited.levels[kPlayer].volume = 0.25;
    app.mixer().setAppMixer(edited);
    settle();
    EXPECT_FLOAT_EQ(played(), 0.25f);
    EXPECT_TRUE(appMuted(app, kPlayer)) << "still heard only where it is sent";
}

// A capture that hears every application (the system tap's, with per-app volume off) must
// leave a sent one out, or the main mix plays it beside its own output; it stays in until
// that output plays it, so it is never on neither.
TEST_F(AppStateRoutingTest, ASentApplicationIsLeftOutOfTheMainMixWhileItsOutputPlaysIt) {
    AppState& app = make();
    app.routing().routingEngine().arm();
    settle();
    // Asks the engine anew each time, so a check sees the effect of the command just before it.
    const auto leftOut = [&] {
        return app.engine().applicationsLeftOut();
    };
    const std::set<std::string> player{kPlayer.toStdString()};

    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    EXPECT_TRUE(leftOut().empty()) << "left out before its output plays it";
    settle();
    EXPECT_EQ(leftOut(), player);

    // Off and on again both take effect inside the command; no settle() stands between them and
    // the checks.
    app.routing().setRoutingEnabled(false);
    EXPECT_TRUE(leftOut().empty()) << "routing off plays it nowhere else";
    app.routing().setRoutingEnabled(true);
    EXPECT_EQ(leftOut(), player);
    const QUuid sent = app.routing().quickSendDevice(kPlayer)->id;
    // The send's device stays and routing stays on, but with its one monitor disabled nothing
    // would play the application if the main mix left it out.
    app.routing().updateVirtualDevice(sent,
                                      [](VirtualDevice& d) { d.monitors[0].isEnabled = false; });
    EXPECT_TRUE(leftOut().empty()) << "no monitor plays it";
    // Sending to the phones replaces the disabled monitor with an enabled one, and the new output
    // has to play before the application is left out again.
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("phones"));
    settle();
    EXPECT_EQ(leftOut(), player) << "sent again, to another output";

    app.routing().stopSendingApp(kPlayer);
    EXPECT_TRUE(leftOut().empty()) << "back in the main mix at once";
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    app.routing().stopSendingApp(kPlayer);
    // Goes past the moment at which the stopped send would have been given up on; a wait that
    // survived the stop would leave the application out here.
    advance(kSendPlayGivenUp);
    EXPECT_TRUE(leftOut().empty()) << "a send stopped before it played leaves nothing out later";
}

TEST_F(AppStateRoutingTest, SendingAgainMovesOrReenablesTheMonitorAndRepairsOnlyWhatIsMissing) {
    struct Case {
        const char* name;
        // What the user changed on the send's device between the first send and the second.
        std::function<void(VirtualDevice&)> userEdit;
        QString output;
        std::function<void(const VirtualDevice&)> check;
    };
    const std::vector<Case> cases = {
        {"same output: the monitor comes back on, a disabled source stays off",
         [](VirtualDevice& d) {
             d.monitors[0].isEnabled = false;
             // The source is still present, so the second send treats its switch as the user's
             // choice; the monitor comes back on because it is what was asked for.
             d.sources[0].isEnabled = false;
         },
         QStringLiteral("speakers"),
         [](const VirtualDevice& d) {
             ASSERT_EQ(d.monitors.size(), 1u);
             EXPECT_TRUE(d.monitors[0].isEnabled);
             ASSERT_EQ(d.sources.size(), 1u);
             EXPECT_FALSE(d.sources[0].isEnabled);
         }},
        {"another output: one monitor there replaces them all",
         [](VirtualDevice& d) { d.addMonitorIfMissing(QStringLiteral("phones")); },
         QStringLiteral("phones"),
         [](const VirtualDevice& d) {
             ASSERT_EQ(d.monitors.size(), 1u);
             EXPECT_EQ(d.monitors[0].deviceUID, "phones");
             EXPECT_TRUE(d.monitors[0].isEnabled);
         }},
        {"a removed app source is added again", [](VirtualDevice& d) { d.sources.clear(); },
         QStringLiteral("speakers"),
         [](const VirtualDevice& d) {
             ASSERT_EQ(d.sources.size(), 1u);
             EXPECT_EQ(d.sources[0].kind, RoutingSourceKind::app(kPlayer));
             EXPECT_TRUE(d.sources[0].isEnabled);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        AppState& app = make();
        app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"),
                                         QStringLiteral("speakers"));
        // Kept by value, to show afterwards that the device was reused and not replaced by one
        // that looks the same.
        const QUuid id = app.routing().state().devices.at(0).id;
        app.routing().updateVirtualDevice(id, c.userEdit);
        // The second send therefore has to turn routing on again as well.
        app.routing().setRoutingEnabled(false);

        app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), c.output);
        ASSERT_EQ(app.routing().state().devices.size(), 1u) << "the send's device is reused";
        EXPECT_EQ(app.routing().state().devices[0].id, id);
        c.check(app.routing().state().devices[0]);
        EXPECT_TRUE(app.routing().state().isEnabled);
        EXPECT_EQ(app.routing().routingEngine().lastState, app.routing().state());
        // The routing engine is not armed here, so the send never plays and the mute comes from
        // the timeout, kPlayGiveUpSeconds; the constant goes 0.1 s past it.
        advance(kSendPlayGivenUp);
        EXPECT_TRUE(appMuted(app, kPlayer));
    }
}

TEST_F(AppStateRoutingTest, ASecondIdenticalSendCommitsNothingAndClearsTheNotice) {
    AppState& app = make();
    // Slots 1 to 3 are taken, so the send to the other application fails and leaves the notice
    // this test needs.
    app.routing().setRouting(routingOf({device("A", 1), device("B", 2), device("C", 3)}));
    app.routing().sendAppToOwnOutput(QStringLiteral("org.example.other"), QStringLiteral("Other"),
                                     QStringLiteral("speakers"));
    ASSERT_TRUE(app.routing().quickSendNotice());
    // Frees slot 3, so the next send succeeds and clears the notice.
    app.routing().removeVirtualDevice(app.routing().state().devices[2].id);
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    EXPECT_EQ(app.routing().quickSendNotice(), std::nullopt);
    advance(kSendPlayGivenUp); // the send mutes its row
    advance(1.0);              // and that is saved

    // Counted from here, after the late mute and its save, so that any notice belongs to the
    // repeated send.
    const auto routingNotices = countEmissions(app.routing(), &RoutingController::routingChanged);
    const auto mixerNotices = countEmissions(app.mixer(), &MixerController::appMixerChanged);
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    EXPECT_EQ(*routingNotices, 0);
    EXPECT_EQ(*mixerNotices, 0);
    EXPECT_FALSE(app.hasPendingSave());
    EXPECT_TRUE(appMuted(app, kPlayer));
}

TEST_F(AppStateRoutingTest, NoFreeSlotLeavesEverythingAsItWasAndSetsTheNotice) {
    // Slot 0 is free, but it is never the one a send or the virtual output takes.
    const RoutingState full = routingOf({device("A", 1), device("B", 2), device("C", 3)}, true);
    AppState& app = makeWith(full);
    // A copy, not a reference, so it still shows the mixer as it was before the refused send.
    const AppMixerState mixer = app.mixer().appMixer();
    const auto noticeChanges =
        countEmissions(app.routing(), &RoutingController::quickSendNoticeChanged);

    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    EXPECT_EQ(app.routing().state(), full);
    EXPECT_EQ(app.mixer().appMixer(), mixer) << "the app is not muted";
    EXPECT_EQ(app.routing().quickSendNotice(), kSlotsFullSend);
    EXPECT_EQ(*noticeChanges, 1);
    EXPECT_FALSE(app.hasPendingSave());

    // The virtual output needs a slot from 1 up as well and is refused in the same way, but with a
    // notice of its own.
    app.routing().setVirtualOutputEnabled(true);
    EXPECT_EQ(app.routing().state(), full);
    EXPECT_EQ(app.routing().virtualOutputNotice(), kSlotsFullOutput);
    EXPECT_FALSE(app.routing().isVirtualOutputOn());

    // The next attempt of the same kind starts by clearing it, even when ignored.
    app.routing().sendAppToOwnOutput(QString(), QStringLiteral("Nobody"),
                                     QStringLiteral("speakers"));
    EXPECT_EQ(app.routing().quickSendNotice(), std::nullopt);
    // Two changes in all: the notice was set by the refused send and cleared by the ignored one.
    EXPECT_EQ(*noticeChanges, 2);
}

TEST_F(AppStateRoutingTest, IgnoredSendsChangeNothing) {
    // A request without an application, one without an output, and one for the mixer's own
    // reserved key, which is no application's bundle id.
    const std::vector<std::pair<QString, QString>> requests = {
        {QString(), QStringLiteral("speakers")},
        {kPlayer, QString()},
        {QString::fromLatin1(AppMixerState::systemOtherKey), QStringLiteral("speakers")},
    };
    // One state serves all requests, since none of them may leave anything behind.
    AppState& app = make();
    for (const auto& [bundleID, output] : requests) {
        SCOPED_TRACE(bundleID.toStdString() + " -> " + output.toStdString());
        app.routing().sendAppToOwnOutput(bundleID, QStringLiteral("Name"), output);
        EXPECT_TRUE(app.routing().state().devices.empty());
        // No entry may appear in the mixer either, not even one with default values.
        EXPECT_TRUE(app.mixer().appMixer().levels.empty());
        EXPECT_FALSE(app.hasPendingSave());
    }
}

TEST_F(AppStateRoutingTest, StoppingASendGivesBackTheMuteTheAppHadAndMainMixLeavesAUserMuteAlone) {
    AppState& app = make();
    const QString muted = QStringLiteral("org.example.muted");
    AppMixerState mixer = app.mixer().appMixer();
    // Muted by the user before any send; the mute has to survive both the stop without a send and
    // a real send and stop.
    mixer.levels[muted].isMuted = true;
    app.mixer().setAppMixer(mixer);

    app.routing().stopSendingApp(muted); // "Main mix" for an app that was never sent
    EXPECT_TRUE(appMuted(app, muted)) << "a mute the user set is not undone";

    const QUuid kept = *app.routing().addVirtualDevice(QStringLiteral("Mine"));
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    app.routing().sendAppToOwnOutput(muted, QStringLiteral("Muted"), QStringLiteral("phones"));
    ASSERT_EQ(app.routing().state().devices.size(), 3u);
    // Nothing is armed, so both sends are muted by the timeout.
    advance(kSendPlayGivenUp);
    ASSERT_TRUE(appMuted(app, kPlayer));
    app.routing().stopSendingApp(kPlayer);
    // This application was not muted before its send, so the stop lifts the mute the send had set.
    EXPECT_FALSE(appMuted(app, kPlayer));
    EXPECT_EQ(app.routing().quickSendDevice(kPlayer), std::nullopt);
    app.routing().stopSendingApp(muted);
    EXPECT_TRUE(appMuted(app, muted)) << "muted before its send, muted after";
    ASSERT_EQ(app.routing().state().devices.size(), 1u);
    EXPECT_EQ(app.routing().state().devices[0].id, kept)
        << "a device the user made is never touched";
    // The user's own device is still there, so routing stays on.
    EXPECT_TRUE(app.routing().state().isEnabled);

    // Leaves an empty router that is still on, so the last stop below is what switches it off.
    app.routing().removeVirtualDevice(kept);
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    app.routing().stopSendingApp(kPlayer);
    // The send was stopped before the timeout; passing it now shows that the delayed mute was
    // dropped with the send.
    advance(kSendPlayGivenUp);
    EXPECT_FALSE(appMuted(app, kPlayer)) << "a send stopped before it played mutes nothing later";
    EXPECT_TRUE(app.routing().state().devices.empty());
    EXPECT_FALSE(app.routing().state().isEnabled) << "the last device gone switches routing off";
    EXPECT_EQ(savedRouting(), app.routing().state());
}

// Rebuilds what an earlier run would have saved: the device that belongs to the send, and the
// muted row.
TEST_F(AppStateRoutingTest, ASendThatOutlivedARelaunchStillUnmutesWhenStopped) {
    PersistedState saved;
    VirtualDevice sent = device("Send: Player", 1);
    sent.quickSendBundleID = kPlayer;
    sent.sources = {source(RoutingSourceKind::app(kPlayer))};
    saved.routing = routingOf({sent}, true);
    // Nothing here tells whether the user or the send set this mute. With no earlier value to go
    // back to, stopping the send lifts it.
    saved.appMixer.levels[kPlayer].isMuted = true;
    AppState& app = makeFrom(saved);
    app.routing().stopSendingApp(kPlayer);
    EXPECT_FALSE(appMuted(app, kPlayer));
    EXPECT_TRUE(app.routing().state().devices.empty());
}

// --- Virtual output --------------------------------------------------------------------------

TEST_F(AppStateRoutingTest, VirtualOutputIsCreatedAdoptedAndRemoved) {
    // It has the right name and a master-mix source, but the state holds no virtualOutputDeviceID,
    // so it has to be recognised by those two.
    VirtualDevice legacy = device("Tavrin Output", 2);
    RoutingSource master = source(RoutingSourceKind::masterMix());
    // Disabled, so turning the output on has to enable it; the application source beside it must
    // stay exactly as it was.
    master.isEnabled = false;
    legacy.sources = {source(RoutingSourceKind::app(kPlayer)), master};
    VirtualDevice lookalike = device("Tavrin Output", 1); // no master-mix source
    VirtualDevice mine = device("Mine", 0);

    struct Case {
        const char* name;
        RoutingState start;
        // Also gets the start state, so a case can show which parts of a device were left alone.
        std::function<void(AppState&, const RoutingState& before)> check;
    };
    const std::vector<Case> cases = {
        {"created on an empty router",
         {},
         [](AppState& a, const RoutingState&) {
             ASSERT_EQ(a.routing().state().devices.size(), 1u);
             const VirtualDevice& d = a.routing().state().devices[0];
             EXPECT_EQ(d.name, "Tavrin Output");
             EXPECT_EQ(d.channelCount, 2);
             EXPECT_TRUE(d.monitors.empty());
             // As with a send, slot 0 is passed over even on an empty router.
             EXPECT_EQ(d.driverSlot, 1);
             EXPECT_FALSE(d.quickSendBundleID);
             ASSERT_EQ(d.sources.size(), 1u);
             EXPECT_EQ(d.sources[0].kind, RoutingSourceKind::masterMix());
             EXPECT_EQ(a.routing().state().virtualOutputDeviceID, d.id);
         }},
        {"an older state's device is adopted and only its master mix re-enabled",
         routingOf({mine, legacy}),
         [](AppState& a, const RoutingState& before) {
             ASSERT_EQ(a.routing().state().devices.size(), 2u) << "no second device";
             const VirtualDevice& d = a.routing().state().devices[1];
             EXPECT_EQ(a.routing().state().virtualOutputDeviceID, d.id);
             // Compares the whole source, so a change to any of its fields would show.
             EXPECT_EQ(d.sources.at(0), before.devices[1].sources[0]);
             EXPECT_TRUE(d.sources.at(1).isEnabled);
         }},
        {"a device of that name without the master mix is not adopted", routingOf({lookalike}),
         [](AppState& a, const RoutingState&) {
             ASSERT_EQ(a.routing().state().devices.size(), 2u);
             EXPECT_EQ(a.routing().state().virtualOutputDeviceID,
                       a.routing().state().devices[1].id);
             // Slot 1 belongs to the lookalike and slot 0 is not used for this, so the new device
             // gets slot 2.
             EXPECT_EQ(a.routing().state().devices[1].driverSlot, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        AppState& app = makeWith(c.start);
        // False for the older device too: a fitting name and source do not count until the id is
        // stored.
        ASSERT_FALSE(app.routing().isVirtualOutputOn());
        app.routing().setVirtualOutputEnabled(true);
        // The start states are empty or already normalised, so they equal what the state held
        // before the command.
        c.check(app, c.start);
        EXPECT_TRUE(app.routing().state().isEnabled);
        EXPECT_TRUE(app.routing().isVirtualOutputOn());
        EXPECT_EQ(app.routing().virtualOutputNotice(), std::nullopt);
        EXPECT_EQ(app.routing().virtualOutputDevice()->id,
                  *app.routing().state().virtualOutputDeviceID);
        EXPECT_EQ(app.routing().routingEngine().lastState, app.routing().state());
        EXPECT_EQ(savedRouting(), app.routing().state());

        // Taken while the output is on. It is 1 in the first case, so turning the output off also
        // stops routing; it is 2 in the others, where a device remains and routing stays on.
        const std::size_t count = app.routing().state().devices.size();
        app.routing().setVirtualOutputEnabled(false);
        EXPECT_EQ(app.routing().state().devices.size(), count - 1);
        EXPECT_FALSE(app.routing().state().virtualOutputDeviceID);
        EXPECT_EQ(app.routing().state().isEnabled, count > 1) << "off when no device remains";
        EXPECT_FALSE(app.routing().isVirtualOutputOn());
        EXPECT_EQ(savedRouting(), app.routing().state());
    }
}

TEST_F(AppStateRoutingTest, TurningTheVirtualOutputOffWithoutItsDeviceOnlyClearsTheId) {
    // The router is on with a device of the user's own, and no virtual output id is stored.
    // Turning the output off then finds nothing to change: the device stays, routing stays on and
    // nobody is notified.
    RoutingState start = routingOf({device("Mine", 0)}, true);
    AppState& app = makeWith(start);
    const auto notices = countEmissions(app.routing(), &RoutingController::routingChanged);
    app.routing().setVirtualOutputEnabled(false);
    EXPECT_EQ(app.routing().state(), start);
    EXPECT_EQ(*notices, 0);
}

TEST_F(AppStateRoutingTest, TheVirtualOutputDeviceCarriesTheMasterMixOnItsSlot) {
    AppState& app = make();
    app.routing().routingEngine().arm();
    // Arming comes first here, so the unit is built in answer to the command and not from a state
    // that was already stored.
    app.routing().setVirtualOutputEnabled(true);
    settle();
    const RoutingEngine& engine = app.routing().routingEngine();
    ASSERT_EQ(engine.units().size(), 1u);
    EXPECT_EQ(engine.units()[0]->slot(), 1);
    ASSERT_TRUE(engine.units()[0]->engaged());
    // The master mix does not come from a captured application, so the unit has a feed of its own
    // for it.
    EXPECT_TRUE(engine.units()[0]->engaged()->masterFeed.has_value());
    // Bit n of the mask stands for slot n, so slot 1 is tested with 1 << 1.
    EXPECT_NE(app.engine().outputVolume()->virtualTapMask() & (1u << 1), 0u)
        << "the output stage mirrors into the slot's ring";

    app.routing().setVirtualOutputEnabled(false);
    // The unit is taken down and its tap switched off later than the command, so the checks need
    // this step.
    settle();
    EXPECT_TRUE(engine.units().empty());
    EXPECT_EQ(app.engine().outputVolume()->virtualTapMask(), 0u);
}

// --- Plug-in readiness -----------------------------------------------------------------------

TEST_F(AppStateRoutingTest, ReadinessFollowsTheSecondMixDevice) {
    // Readiness is read from the machine at each call: the answers change right after the devices
    // do, with no settle() between.
    AppState& app = make();
    EXPECT_TRUE(app.routing().virtualOutputDriverReady());
    // The plug-in itself stays installed. Sends and the virtual output start at slot 1, so without
    // the second mix device they have nowhere to go.
    server->removeDevice("TavrinMixDevice2_UID");
    EXPECT_FALSE(app.routing().virtualOutputDriverReady());
    server->uninstallPlugin();
    EXPECT_FALSE(app.routing().virtualOutputDriverReady());
}

TEST_F(AppStateRoutingTest, WithoutRoutingSlotsTheInstallWindowOpensAndTheStepRunsAfterInstalling) {
    struct Case {
        const char* name;
        // Takes away part or all of the plug-in before the state is built.
        std::function<void(audio::SimulatedAudioServer&)> machine;
        Reason reason;
        std::function<void(AppState&)> request;
        std::function<bool(const AppState&)> done;
    };
    // The two requests and their two tests of success are combined below with the two machines,
    // which gives the four cases.
    const auto send = [](AppState& a) {
        a.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"),
                                       QStringLiteral("speakers"));
    };
    const auto sent = [](const AppState& a) {
        return a.routing().quickSendDevice(kPlayer).has_value();
    };
    const auto output = [](AppState& a) {
        a.routing().setVirtualOutputEnabled(true);
    };
    const auto outputOn = [](const AppState& a) {
        return a.routing().isVirtualOutputOn();
    };
    // An older plug-in is one that is installed but lacks the second mix device; this leads to the
    // update reason, and no plug-in at all to the routing one.
    const auto oldPlugin = [](audio::SimulatedAudioServer& s) {
        s.removeDevice("TavrinMixDevice2_UID");
    };
    const auto noPlugin = [](audio::SimulatedAudioServer& s) {
        s.uninstallPlugin();
    };
    const std::vector<Case> cases = {
        {"send, older plug-in", oldPlugin, Reason::update, send, sent},
        {"send, no plug-in", noPlugin, Reason::routing, send, sent},
        {"virtual output, older plug-in", oldPlugin, Reason::update, output, outputOn},
        {"virtual output, no plug-in", noPlugin, Reason::routing, output, outputOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        // The case before may have removed one device or the whole plug-in. Taking it out and
        // installing it again gives each case the full set to start from.
        server->uninstallPlugin();
        server->installPlugin();
        c.machine(*server);
        AppState& app = make();
        std::vector<Reason> reasons;
        std::function<void()> completion;
        // Keeps the completion instead of calling it, as a window that stays open would. The hook
        // refers to locals of this round and is replaced in the next one before any request is
        // made.
        shell.presentDriverInstallHook = [&](Reason reason, std::function<void()> onInstalled) {
            reasons.push_back(reason);
            completion = std::move(onInstalled);
        };
        c.request(app);
        EXPECT_EQ(reasons, std::vector<Reason>{c.reason});
        EXPECT_TRUE(app.routing().state().devices.empty())
            << "nothing changes before the installation";
        EXPECT_FALSE(app.hasPendingSave());
        // Calling an empty std::function throws, so the test stops here if the window was never
        // opened.
        ASSERT_TRUE(completion);

        // Readiness is not asked again once the window reports success.
        completion();
        // The server is still as the case left it, without the slot; the request runs on the
        // strength of the completion alone.
        EXPECT_TRUE(c.done(app));
        EXPECT_EQ(app.routing().routingEngine().lastState, app.routing().state());
    }
}

TEST_F(AppStateRoutingTest, AnInstallationThatEndsAfterTheStateIsGoneDoesNothing) {
    server->uninstallPlugin();
    AppState& app = make();
    std::function<void()> completion;
    shell.presentDriverInstallHook = [&](Reason, std::function<void()> onInstalled) {
        completion = std::move(onInstalled);
    };
    app.routing().setVirtualOutputEnabled(true);
    ASSERT_TRUE(completion);
    // Writes out anything still pending, so no save of the living state can blur the comparison
    // below.
    advance(1.0);
    state.reset();
    // Read after the state is gone, so whatever its destruction may write is already part of the
    // value compared.
    const auto before = onDisk();
    completion(); // must neither crash nor touch anything
    advance(1.0);
    EXPECT_EQ(onDisk(), before) << "a state that is gone saves nothing";
}

TEST_F(AppStateRoutingTest, WithoutAnInstallWindowARequestThatNeedsThePluginChangesNothing) {
    server->uninstallPlugin();
    AppState& app = make();
    // No install hook is set in this test, so neither request can open a window and both end
    // without an effect.
    app.routing().sendAppToOwnOutput(kPlayer, QStringLiteral("Player"), QStringLiteral("speakers"));
    app.routing().setVirtualOutputEnabled(true);
    EXPECT_TRUE(app.routing().state().devices.empty());
    // The notice is about full slots; a missing plug-in does not set it.
    EXPECT_EQ(app.routing().quickSendNotice(), std::nullopt);
    EXPECT_FALSE(app.hasPendingSave());
}

// --- Wiring ----------------------------------------------------------------------------------

TEST_F(AppStateRoutingTest, MasterMixProviderAnswersTheOutputStageAndDefaultsOnceTheStateIsGone) {
    AppState& app = make();
    ASSERT_TRUE(app.routing().routingEngine().masterMixProvider);
    // A copy, so the provider can still be called after the state, and the routing engine inside
    // it, are gone.
    const RoutingMasterMixProvider provider = *app.routing().routingEngine().masterMixProvider;
    // Belongs to the engine in the state, so it may not be used after the reset below.
    VolumeEffect& volume = *app.engine().outputVolume();

    // Valid indexes run from 0 to kVirtualTapCount - 1; the values just outside both ends answer
    // null and do not reach past the rings.
    EXPECT_EQ(provider.ring(-1), nullptr);
    EXPECT_EQ(provider.ring(VolumeEffect::kVirtualTapCount), nullptr);
    for (int i = 0; i < VolumeEffect::kVirtualTapCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(provider.ring(i), nullptr);
        EXPECT_EQ(provider.ring(i), volume.virtualRing(i));
    }
    provider.setTapEnabled(true, 2);
    // Enabling tap 2 sets bit 2, so the mask is 4; disabling it clears that bit and leaves 0.
    EXPECT_EQ(volume.virtualTapMask(), 1u << 2);
    provider.setTapEnabled(false, 2);
    EXPECT_EQ(volume.virtualTapMask(), 0u);
    EXPECT_DOUBLE_EQ(provider.chainRate(), app.engine().format().sampleRate);

    state.reset();
    // Index 0 gave a ring while the state lived, so the null here comes from the state being gone
    // and not from the range.
    EXPECT_EQ(provider.ring(0), nullptr);
    EXPECT_DOUBLE_EQ(provider.chainRate(), 48000.0);
    provider.setTapEnabled(true, 0); // nothing to reach: no effect, no crash
}

TEST_F(AppStateRoutingTest, ASavedRoutingSectionReachesTheRoutingEngineAtConstruction) {
    PersistedState saved;
    // A stored slot 0 is kept and used, although a send or the virtual output would not choose it.
    VirtualDevice stream = device("Stream", 0);
    stream.sources = {source(RoutingSourceKind::app(kPlayer))};
    stream.monitors = {MonitorTap{}};
    stream.monitors[0].deviceUID = QStringLiteral("speakers");
    // Normalised before it is saved, so that loading can give back an equal value.
    saved.routing = routingOf({stream}, true);

    AppState& app = makeFrom(saved);
    EXPECT_EQ(app.routing().state(), saved.routing);
    const RoutingEngine& engine = app.routing().routingEngine();
    // Handed over during construction, with no command from the test.
    EXPECT_EQ(engine.lastState, saved.routing);
    EXPECT_FALSE(engine.isArmed()) << "the launch sequence arms routing";
    EXPECT_TRUE(engine.units().empty());
    EXPECT_FALSE(app.hasPendingSave()) << "loading is no edit";

    // Arming alone is enough: the routing engine builds its unit from the state it was given at
    // construction.
    app.routing().routingEngine().arm();
    settle();
    ASSERT_EQ(engine.units().size(), 1u);
    EXPECT_EQ(engine.units()[0]->slot(), 0);
    EXPECT_EQ(engine.activeMonitors(), 1);
}

} // namespace
} // namespace tavrin
