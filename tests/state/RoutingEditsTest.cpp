/*
 * Exercises the in-place edits of virtual devices, sources and monitor taps on plain in-memory
 * values, with no decoding or normalising in between. A test builds a small value, applies edits
 * and reads the public fields back. Calls within a test build on each other: an app has to be
 * added before a repeat can be refused, and bands have to exist before they can be removed. NaN,
 * unknown ids and out-of-range rows are expected to leave the stored value as it was.
 */
#include "state/RoutingState.h"
#include "support/TestValues.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

using ::tavrin::test::kNaN;

// Only name and width are set; sources and monitors start empty, which the size checks in the
// tests rely on.
VirtualDevice deviceWith(int channels) {
    VirtualDevice d;
    d.name = "Mix";
    d.channelCount = channels;
    return d;
}

TEST(RoutingEditsTest, AddedSourcesTakeTheirWidthFromTheKindAndTheDevice) {
    struct Case {
        const char* name;
        int deviceChannels;
        RoutingSourceKind kind;
        int channels;
        ChannelMatrix routing;
    };
    // The 6 and 8 channel devices prove that the stereo kinds ignore the device: an app on 6
    // channels still gets two rows, {0} and {1}. Pass-through gets one row per device channel,
    // each feeding the bus channel of the same number.
    const std::vector<Case> cases = {
        {"pass-through is as wide as the device",
         6,
         RoutingSourceKind::passThru(),
         6,
         {{0}, {1}, {2}, {3}, {4}, {5}}},
        {"an application is stereo", 6, RoutingSourceKind::app("org.example.a"), 2, {{0}, {1}}},
        {"the master mix is stereo", 2, RoutingSourceKind::masterMix(), 2, {{0}, {1}}},
        {"an input device is stereo", 8, RoutingSourceKind::inputDevice("mic"), 2, {{0}, {1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDevice device = deviceWith(c.deviceChannels);
        const auto id = device.addSourceIfMissing(c.kind);
        // These two must be ASSERTs, because *id and sources[0] are read right after and would be
        // invalid if the add had failed.
        ASSERT_TRUE(id.has_value());
        ASSERT_EQ(device.sources.size(), 1u);
        const RoutingSource& source = device.sources[0];
        EXPECT_EQ(source.id, *id);
        EXPECT_EQ(source.kind, c.kind);
        EXPECT_EQ(source.channelCount, c.channels);
        EXPECT_EQ(source.routing, c.routing);
        EXPECT_TRUE(source.isEnabled);
        EXPECT_FALSE(source.isMuted);
        EXPECT_DOUBLE_EQ(source.volume, 1.0);
        EXPECT_DOUBLE_EQ(source.eqBassDB + source.eqMidsDB + source.eqTrebleDB, 0.0);
    }
}

TEST(RoutingEditsTest, ASourceOrMonitorIsAddedOncePerKindOrOutput) {
    VirtualDevice device = deviceWith(2);
    // The kind's value is part of the comparison, so a repeat of the same app yields an empty
    // optional while another app is new. Two apps and two microphones make the 4 sources counted
    // below.
    ASSERT_TRUE(device.addSourceIfMissing(RoutingSourceKind::app("org.example.a")));
    EXPECT_FALSE(device.addSourceIfMissing(RoutingSourceKind::app("org.example.a")));
    EXPECT_TRUE(device.addSourceIfMissing(RoutingSourceKind::app("org.example.b")));
    ASSERT_TRUE(device.addSourceIfMissing(RoutingSourceKind::inputDevice("mic-1")));
    EXPECT_TRUE(device.addSourceIfMissing(RoutingSourceKind::inputDevice("mic-2")))
        << "another input device is another kind";
    EXPECT_EQ(device.sources.size(), 4u);

    const auto monitor = device.addMonitorIfMissing("speakers");
    ASSERT_TRUE(monitor);
    EXPECT_FALSE(device.addMonitorIfMissing("speakers"));
    ASSERT_EQ(device.monitors.size(), 1u);
    EXPECT_EQ(device.monitors[0].routing, (ChannelMatrix{{0}, {1}}));
    EXPECT_TRUE(device.monitors[0].isEnabled);
    EXPECT_FALSE(device.monitors[0].eq.has_value()) << "a new monitor costs no equalizer";

    // The id is copied out first because removeSource changes the vector that holds it. With the
    // order a, b, mic-1, mic-2, dropping index 1 moves mic-1 into that place.
    const QUuid second = device.sources[1].id;
    device.removeSource(second);
    EXPECT_EQ(device.sources.size(), 3u);
    EXPECT_EQ(device.sources[1].kind, RoutingSourceKind::inputDevice("mic-1")) << "order kept";
    device.removeMonitor(*monitor);
    EXPECT_TRUE(device.monitors.empty());
}

TEST(RoutingEditsTest, UpdatesReachOnlyTheFirstElementWithTheId) {
    VirtualDevice device = deviceWith(2);
    device.addSourceIfMissing(RoutingSourceKind::app("org.example.a"));
    // Copying a source copies its id too, so changing just the kind gives two elements that an
    // update by id can't tell apart.
    RoutingSource twin = device.sources[0];
    twin.kind = RoutingSourceKind::app("org.example.b");
    device.sources.push_back(twin); // same id, as an older file could hold
    device.updateSource(twin.id, [](RoutingSource& s) { s.setVolume(0.25); });
    EXPECT_DOUBLE_EQ(device.sources[0].volume, 0.25);
    EXPECT_DOUBLE_EQ(device.sources[1].volume, 1.0);

    // The whole device is compared, so a change to any compared field would show. Had a callback
    // run for a random id, the mute flag would have flipped. The device has no monitors, so
    // updateMonitor also meets an empty list here.
    const VirtualDevice before = device;
    device.updateSource(QUuid::createUuid(), [](RoutingSource& s) { s.toggleMute(); });
    device.updateMonitor(QUuid::createUuid(), [](MonitorTap& m) { m.toggleMute(); });
    EXPECT_EQ(device, before);
}

TEST(RoutingEditsTest, RouteTogglesAddAndRemoveOneBusChannel) {
    struct Case {
        const char* name;
        ChannelMatrix matrix;
        int row;
        int bus;
        ChannelMatrix expected;
    };
    // A toggle appends the bus channel when the row lacks it and otherwise erases all copies: {2,
    // 1, 2} toggled with 2 becomes {1}. With two rows the valid indexes are 0 and 1, so 5, 2 and
    // -1 change nothing; 2 is the boundary case.
    const std::vector<Case> cases = {
        {"adds at the end", {{0}, {1}}, 0, 3, {{0, 3}, {1}}},
        {"removes it again", {{0, 3}, {1}}, 0, 3, {{0}, {1}}},
        {"removes every occurrence", {{2, 1, 2}, {1}}, 0, 2, {{1}, {1}}},
        {"a row past the end", {{0}, {1}}, 5, 1, {{0}, {1}}},
        {"the row count itself", {{0}, {1}}, 2, 1, {{0}, {1}}},
        {"a negative row", {{0}, {1}}, -1, 1, {{0}, {1}}},
    };
    // Sources and monitors run through the same table because their toggles must behave alike.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingSource source;
        source.routing = c.matrix;
        source.toggleRoute(c.row, c.bus);
        EXPECT_EQ(source.routing, c.expected);
        MonitorTap monitor;
        monitor.routing = c.matrix;
        monitor.toggleRoute(c.row, c.bus);
        EXPECT_EQ(monitor.routing, c.expected);
    }
}

TEST(RoutingEditsTest, LevelsAndTonesAreClampedAndANaNKeepsTheStoredValue) {
    RoutingSource source;
    source.setVolume(1.5);
    EXPECT_DOUBLE_EQ(source.volume, 1.0);
    // Storing 0.4 before the NaN gives a value that neither clamping limit could produce, so the
    // check shows it was really kept.
    source.setVolume(0.4);
    source.setVolume(kNaN);
    EXPECT_DOUBLE_EQ(source.volume, 0.4);
    source.setVolume(-3.0);
    EXPECT_DOUBLE_EQ(source.volume, 0.0);

    source.setToneEQ(30.0, -30.0, 5.0);
    EXPECT_DOUBLE_EQ(source.eqBassDB, 24.0);
    EXPECT_DOUBLE_EQ(source.eqMidsDB, -24.0);
    EXPECT_DOUBLE_EQ(source.eqTrebleDB, 5.0);
    // Each tone is judged on its own: the NaN leaves bass at 24 while mids still take 1.0.
    // Infinity, unlike NaN, can be ordered against the limits and so clamps to 24.
    source.setToneEQ(kNaN, 1.0, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(source.eqBassDB, 24.0);
    EXPECT_DOUBLE_EQ(source.eqMidsDB, 1.0);
    EXPECT_DOUBLE_EQ(source.eqTrebleDB, 24.0);
    source.resetToneEQ();
    // Absolute values are summed so that opposite gains can't cancel: 24 and -24 would otherwise
    // add up to 0.
    EXPECT_DOUBLE_EQ(
        std::abs(source.eqBassDB) + std::abs(source.eqMidsDB) + std::abs(source.eqTrebleDB), 0.0);

    MonitorTap monitor;
    monitor.setVolume(7.0);
    EXPECT_DOUBLE_EQ(monitor.volume, 1.0);
    monitor.setVolume(kNaN);
    EXPECT_DOUBLE_EQ(monitor.volume, 1.0);
}

TEST(RoutingEditsTest, MonitorEqualizerBandsFollowTheDefaultFrequenciesAndEmptyMeansNone) {
    MonitorTap monitor;
    // The first call also creates the equalizer, since a new tap has none. The default frequency
    // depends on how many bands exist already, which gives 1000, 120, 3500 in that order.
    for (int i = 0; i < 3; ++i)
        monitor.addEQBand();
    ASSERT_TRUE(monitor.eq);
    std::vector<double> frequencies;
    for (const auto& band : monitor.eq->bands)
        frequencies.push_back(band.frequency);
    EXPECT_EQ(frequencies, (std::vector<double>{1000, 120, 3500}));

    MonitorTap boosted = monitor;
    boosted.setEQPreamp(2.0);
    for (MonitorTap* m : {&monitor, &boosted}) {
        // The braces deduce an initializer_list that holds copies of the ids. Copies are needed
        // because every removal changes the vector they came from, and the last one can drop the
        // whole equalizer.
        const auto ids = {m->eq->bands[0].id, m->eq->bands[1].id, m->eq->bands[2].id};
        for (const QUuid& id : ids)
            m->removeEQBand(id);
    }
    EXPECT_FALSE(monitor.eq.has_value()) << "no bands at 0 dB is no equalizer";
    ASSERT_TRUE(boosted.eq.has_value()) << "a preamp alone is kept";
    EXPECT_TRUE(boosted.eq->bands.empty());
    EXPECT_DOUBLE_EQ(boosted.eq->preampDB, 2.0);

    MonitorTap loud;
    // Setting a preamp creates an equalizer on a tap that had none, with 30 clamped to 24. Going
    // back to 0 with no bands leaves nothing to apply, so the equalizer disappears again.
    loud.setEQPreamp(30.0);
    ASSERT_TRUE(loud.eq);
    EXPECT_DOUBLE_EQ(loud.eq->preampDB, 24.0);
    loud.setEQPreamp(0.0);
    EXPECT_FALSE(loud.eq.has_value());

    MonitorTap flat;
    flat.setEQ(ExpertEQParams{});
    EXPECT_FALSE(flat.eq.has_value());
}

TEST(RoutingEditsTest, AFullMonitorEqualizerIgnoresANewBandAndLaterBandsUseTheLastFrequency) {
    MonitorTap monitor;
    // Calls beyond maxBands have no effect, so the size stops there. From index 7 on, new bands
    // share 12000 Hz; index 23 checks that this still holds far down the list.
    for (int i = 0; i < 30; ++i)
        monitor.addEQBand();
    ASSERT_TRUE(monitor.eq);
    ASSERT_EQ(monitor.eq->bands.size(), ExpertEQParams::maxBands);
    EXPECT_DOUBLE_EQ(monitor.eq->bands[7].frequency, 12000.0);
    EXPECT_DOUBLE_EQ(monitor.eq->bands[23].frequency, 12000.0);
}

TEST(RoutingEditsTest, UpdatingAMonitorBandClampsTheCurveAndAnUnknownBandChangesNothing) {
    MonitorTap monitor;
    monitor.addEQBand();
    // The field is written directly because setEQPreamp would clamp the value before the test
    // could use it.
    monitor.eq->preampDB = 40.0; // as an unchecked file could leave it
    ParametricBand band = monitor.eq->bands[0];
    band.gainDB = 99.0;
    band.frequency = 5.0;
    // The band is matched by id, then the whole curve is clamped: gain 99 becomes 24, frequency 5
    // becomes 20, and the preamp drops from 40 to 24 although the band carries no preamp.
    monitor.updateEQBand(band);
    EXPECT_DOUBLE_EQ(monitor.eq->bands[0].gainDB, 24.0);
    EXPECT_DOUBLE_EQ(monitor.eq->bands[0].frequency, 20.0);
    EXPECT_DOUBLE_EQ(monitor.eq->preampDB, 24.0);

    const MonitorTap before = monitor;
    ParametricBand stranger;
    stranger.gainDB = 3.0;
    monitor.updateEQBand(stranger);
    EXPECT_EQ(monitor, before);

    MonitorTap none;
    // Updating a band doesn't create an equalizer on a bare tap, unlike addEQBand and setEQPreamp.
    none.updateEQBand(stranger);
    EXPECT_FALSE(none.eq.has_value());
}

TEST(RoutingEditsTest, QuickSendSlotsAreOneToThreeLowestFirst) {
    RoutingState state;
    EXPECT_EQ(state.firstFreeQuickDriverSlot(), 1);
    // Slots 0, 1 and 3 are in use, which leaves 2 as the lowest free one in the range 1 to 3.
    for (int slot : {0, 1, 3}) {
        VirtualDevice d = deviceWith(2);
        d.driverSlot = slot;
        state.devices.push_back(d);
    }
    EXPECT_EQ(state.firstFreeQuickDriverSlot(), 2);
    // Moving the first device from slot 0 to 2 fills 1 to 3 and frees 0, yet the answer is empty.
    state.devices[0].driverSlot = 2;
    EXPECT_EQ(state.firstFreeQuickDriverSlot(), std::nullopt) << "slot 0 is never taken by a send";
}

} // namespace
} // namespace tavrin
