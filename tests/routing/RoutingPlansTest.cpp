/*
 * Checks the pure planning half of routing, in which a virtual device's sources and monitors are
 * turned into lanes, monitor plans and a master feed plan without any audio running. The small
 * builders make sources and devices, and two fake lookups answer which processes an application
 * has and whether a device can record. Links between virtual devices are resolved in a step of
 * their own, and the resolved devices can then go through the lane planner. The expected values
 * fix order, limits and which entry wins, since plans are compared by equality.
 */
#include "routing/RoutingEngine.h"

#include <gtest/gtest.h>

using namespace tavrin;
using Kind = RoutingLane::Backing::Kind;

namespace {

// A matrix has one row per source channel, and the row lists the bus channels it feeds, so the
// default {{0}, {1}} sends left to left and right to right.
RoutingSource source(RoutingSourceKind kind, int channels = 2, ChannelMatrix routing = {{0}, {1}}) {
    RoutingSource s;
    s.kind = std::move(kind);
    s.channelCount = channels;
    s.routing = std::move(routing);
    return s;
}

// An empty slot means the device has no driver device behind it, which makes it unusable as a link
// target.
VirtualDevice device(std::optional<int> slot, std::vector<RoutingSource> sources = {}) {
    VirtualDevice d;
    d.name = "Device";
    d.driverSlot = slot;
    d.sources = std::move(sources);
    return d;
}

// A link is an ordinary input-device source whose UID is a prefix plus the target's id. The id
// must be written without braces, because the braced form is refused as an unknown device.
RoutingSource linkTo(const QUuid& id) {
    return source(RoutingSourceKind::inputDevice(QStringLiteral("tavrin-vdev:") +
                                                 id.toString(QUuid::WithoutBraces)));
}

// The browser has two process objects, so one application lane must carry both. An empty answer
// means nothing of that application is running, and its source then gets no lane.
std::vector<std::uint32_t> objectsOf(const std::string& bundleID) {
    if (bundleID == "org.example.browser")
        return {41, 42};
    if (bundleID == "org.example.music")
        return {50};
    return {};
}

// A device that cannot record, such as "speakers-only", answers false here and is left out of the
// lanes. An unresolved link UID fails the same test.
bool hasInput(const std::string& uid) {
    return uid == "mic" || uid == "usb-mic";
}

std::vector<RoutingLane> lanesOf(const VirtualDevice& d) {
    return RoutingEngine::lanes(d, objectsOf, hasInput);
}

} // namespace

TEST(RoutingPlans, LanesAreGroupedHardwareThenApplicationsThenTheGlobalLane) {
    auto other = source(RoutingSourceKind::systemOther(), 2);
    // Only the first system-other source becomes a lane. This one has another width and matrix, so
    // taking it by mistake would fail the comparison.
    auto second = source(RoutingSourceKind::systemOther(), 1, {{1}});
    auto app = source(RoutingSourceKind::app("org.example.browser"));
    auto mic = source(RoutingSourceKind::inputDevice("mic"), 1, {{0, 1}});
    auto muted = source(RoutingSourceKind::app("org.example.music"));
    // Muting keeps the lane in the plan, while disabling a source removes it.
    muted.isMuted = true;
    auto disabled = source(RoutingSourceKind::inputDevice("usb-mic"));
    disabled.isEnabled = false;
    // The global source is listed first and the microphone fourth, so the expected order can come
    // only from grouping by backing. Pass-through, master mix and unknown sources give no lane at
    // all.
    const auto d =
        device(0, {other, second, app, mic, muted, disabled, source(RoutingSourceKind::passThru()),
                   source(RoutingSourceKind::masterMix()), source(RoutingSourceKind::unknown()),
                   source(RoutingSourceKind::app("org.example.not-running")),
                   source(RoutingSourceKind::inputDevice("speakers-only"))});
    const std::vector<RoutingLane> expected = {
        {mic.id, "mic", 1, {{0, 1}}, RoutingLane::Backing::hardwareInput("mic")},
        {app.id, "org.example.browser", 2, {{0}, {1}}, RoutingLane::Backing::processTap({41, 42})},
        {muted.id, "org.example.music", 2, {{0}, {1}}, RoutingLane::Backing::processTap({50})},
        {other.id, "system-other", 2, {{0}, {1}}, RoutingLane::Backing::globalExceptTap()},
    };
    EXPECT_EQ(lanesOf(d), expected);
}

// Width is held between 1 and 8, and rows beyond the width are cut. Missing rows are not added: 4
// channels with 2 rows stay at width 4 with 2 rows, while 12 with 12 become 8 and 8.
TEST(RoutingPlans, LaneWidthIsClampedAndTheMatrixCutToIt) {
    const struct {
        int channels;
        std::size_t rows;
        int width;
        std::size_t keptRows;
    } cases[] = {{0, 3, 1, 1}, {-4, 0, 1, 0}, {12, 12, 8, 8}, {4, 2, 4, 2}, {8, 9, 8, 8}};
    for (const auto& c : cases) {
        ChannelMatrix matrix;
        for (std::size_t r = 0; r < c.rows; ++r)
            matrix.push_back({int(r)});
        const auto lanes =
            lanesOf(device(0, {source(RoutingSourceKind::inputDevice("mic"), c.channels, matrix)}));
        // This has to stop the test on failure, since the next lines index the first lane.
        ASSERT_EQ(lanes.size(), 1u);
        EXPECT_EQ(lanes[0].channelCount, c.width) << c.channels;
        EXPECT_EQ(lanes[0].routing.size(), c.keptRows) << c.channels;
    }
}

// There are 34 candidates, 33 microphone lanes and one global lane, for 32 places. The global lane
// is first in the source list but last in lane order, so the cut removes it along with one
// microphone lane. Sources naming the same device are not merged.
TEST(RoutingPlans, MoreThanThirtyTwoLanesDropTheGlobalLaneFirst) {
    std::vector<RoutingSource> sources{source(RoutingSourceKind::systemOther())};
    for (int i = 0; i < 33; ++i)
        sources.push_back(source(RoutingSourceKind::inputDevice("mic")));
    const auto lanes = lanesOf(device(0, sources));
    ASSERT_EQ(lanes.size(), 32u);
    for (const auto& lane : lanes)
        EXPECT_EQ(lane.backing.kind, Kind::hardwareInput);
}

// Slot n resolves to the UID numbered n + 1, so slot 1 gives "TavrinMixDevice2_UID". Links are
// accepted in device order, and the one that would close a circle is refused: with A to B already
// taken, B to A is dropped as a loop. A dropped link is reported and its source left as it was.
TEST(RoutingPlans, LinksBetweenVirtualDevicesResolveToSlotDevicesAndCyclesAreRefused) {
    // Each case: devices (slot, links to device indexes); the expected UID of each
    // device's first source afterwards (empty: unchanged).
    using Reason = RoutingEngine::DroppedLink::Reason;
    struct Case {
        const char* name;
        std::vector<std::optional<int>> slots;
        std::vector<std::vector<int>> links;
        std::vector<std::string> firstSourceUID;
        std::vector<std::pair<std::size_t, Reason>> dropped; ///< device index, why
    };
    const Case cases[] = {
        {"A takes B", {0, 1}, {{1}, {}}, {"TavrinMixDevice2_UID", ""}, {}},
        {"A <-> B: the first link wins",
         {0, 1},
         {{1}, {0}},
         {"TavrinMixDevice2_UID", ""},
         {{1, Reason::loop}}},
        {"A -> B -> C -> A: the last link is refused",
         {0, 1, 2},
         {{1}, {2}, {0}},
         {"TavrinMixDevice2_UID", "TavrinMixDevice3_UID", ""},
         {{2, Reason::loop}}},
        {"self link", {0}, {{0}}, {""}, {{0, Reason::itself}}},
        {"target without a slot", {0, std::nullopt}, {{1}, {}}, {"", ""}, {{0, Reason::noSlot}}},
        {"target on slot 7", {0, 7}, {{1}, {}}, {"", ""}, {{0, Reason::noSlot}}},
        {"two devices into one",
         {0, 1, 3},
         {{2}, {2}, {}},
         {"TavrinMixDevice4_UID", "TavrinMixDevice4_UID", ""},
         {}},
    };
    for (const auto& c : cases) {
        // The devices are all created before any link, because a link needs its target's id and
        // may point to a later device.
        std::vector<VirtualDevice> devices;
        for (const auto& slot : c.slots)
            devices.push_back(device(slot));
        for (std::size_t i = 0; i < devices.size(); ++i)
            for (const int target : c.links[i])
                devices[i].sources.push_back(linkTo(devices[std::size_t(target)].id));
        std::vector<RoutingEngine::DroppedLink> dropped;
        const auto resolved = RoutingEngine::resolveVirtualInputs(devices, &dropped);
        ASSERT_EQ(resolved.size(), devices.size());
        ASSERT_EQ(dropped.size(), c.dropped.size()) << c.name;
        for (std::size_t k = 0; k < dropped.size(); ++k) {
            EXPECT_EQ(dropped[k].device, c.dropped[k].first) << c.name;
            // No device in the table has more than one link, so a dropped source is at index 0.
            EXPECT_EQ(dropped[k].source, 0u) << c.name;
            EXPECT_EQ(dropped[k].reason, c.dropped[k].second) << c.name;
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // Resolving keeps the devices' number, order and ids, which lets results be matched to
            // the input by index.
            EXPECT_EQ(resolved[i].id, devices[i].id);
            if (devices[i].sources.empty())
                continue;
            const QString uid = resolved[i].sources[0].kind.uid();
            if (c.firstSourceUID[i].empty()) {
                EXPECT_EQ(resolved[i].sources[0], devices[i].sources[0]) << c.name << " #" << i;
                // An unresolved link yields no lane.
                EXPECT_TRUE(lanesOf(resolved[i]).empty()) << c.name;
            } else {
                EXPECT_EQ(uid.toStdString(), c.firstSourceUID[i]) << c.name << " #" << i;
            }
        }
    }
}

// The third UID holds the id of a device that really exists, so it is refused for its braces
// alone. A malformed link is reported as an unknown device and keeps its text.
TEST(RoutingPlans, MalformedLinksStayUnchanged) {
    auto a = device(0);
    const auto b = device(1);
    for (const QString& uid :
         {QStringLiteral("tavrin-vdev:not-a-uuid"), QStringLiteral("tavrin-vdev:"),
          QStringLiteral("tavrin-vdev:{") + b.id.toString(QUuid::WithoutBraces) + "}"}) {
        a.sources = {source(RoutingSourceKind::inputDevice(uid))};
        std::vector<RoutingEngine::DroppedLink> dropped;
        EXPECT_EQ(RoutingEngine::resolveVirtualInputs({a, b}, &dropped)[0].sources[0].kind.uid(),
                  uid);
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0].reason, RoutingEngine::DroppedLink::Reason::unknownDevice);
    }
}

// Of the first six monitors only "speakers" at index 3 survives. The limit of eight then leaves
// room for out-0 to out-6, so plan 7 is out-6, and out-7 and out-8 are dropped.
TEST(RoutingPlans, MonitorPlansSkipDisabledDuplicateAndUnusableDevicesUpToEight) {
    VirtualDevice d = device(0);
    const auto monitor = [](QString uid, bool enabled = true) {
        MonitorTap m;
        m.deviceUID = std::move(uid);
        m.isEnabled = enabled;
        m.routing = {{0}, {1}};
        return m;
    };
    d.monitors = {monitor("virtual"),  monitor("phones", false), monitor(""),
                  monitor("speakers"), monitor("speakers"),      monitor("virtual")};
    for (int i = 0; i < 9; ++i)
        d.monitors.push_back(monitor(QStringLiteral("out-%1").arg(i)));
    int virtualAsked = 0;
    const auto plans = RoutingEngine::monitorPlans(d, [&](const std::string& uid) {
        // The comparison adds 1 for each question about "virtual", and the next line refuses that
        // device.
        virtualAsked += uid == "virtual";
        return uid != "virtual";
    });
    ASSERT_EQ(plans.size(), 8u);
    EXPECT_EQ(plans[0].deviceUID, "speakers");
    // With duplicates the earlier monitor wins, so the plan carries the id from index 3 and not 4.
    EXPECT_EQ(plans[0].monitorID, d.monitors[3].id);
    EXPECT_EQ(plans[7].deviceUID, "out-6");
    // A refused device is not remembered: a later monitor on it is asked again.
    EXPECT_EQ(virtualAsked, 2);
}

// The feed has at most two channels and its matrix is cut to match: 6 channels with rows {2}, {3},
// {4} become 2 channels with {2}, {3}. A short matrix is not filled up, and the sample rate is
// passed through.
TEST(RoutingPlans, MasterFeedPlanComesFromTheFirstEnabledMasterMixSource) {
    // It stands first in the list with a routing of its own, so a planner that ignored the enabled
    // flag would return rows {4}, {5}.
    auto disabled = source(RoutingSourceKind::masterMix(), 2, {{4}, {5}});
    disabled.isEnabled = false;
    const struct {
        int channels;
        ChannelMatrix routing;
        int planChannels;
        ChannelMatrix planRouting;
    } cases[] = {
        {1, {{0}, {1}}, 1, {{0}}}, {6, {{2}, {3}, {4}}, 2, {{2}, {3}}}, {2, {{1}}, 2, {{1}}}};
    for (const auto& c : cases) {
        const auto first = source(RoutingSourceKind::masterMix(), c.channels, c.routing);
        const auto second = source(RoutingSourceKind::masterMix(), 2, {{7}, {7}});
        const auto plan =
            RoutingEngine::masterFeedPlan(device(0, {disabled, first, second}), 44100);
        ASSERT_TRUE(plan);
        EXPECT_EQ(*plan, (RoutingMasterFeedPlan{first.id, c.planRouting, c.planChannels, 44100}));
    }
    // A disabled source alone gives no plan, rather than an empty one.
    EXPECT_FALSE(RoutingEngine::masterFeedPlan(device(0, {disabled}), 48000));
}

// Process objects are compared in order, so {1, 2} and {2, 1} make different lanes although they
// name the same processes. Whoever builds a plan must keep that order stable to avoid apparent
// changes.
TEST(RoutingPlans, EqualityIsMemberwiseAndOrdered) {
    const QUuid id = QUuid::createUuid();
    const RoutingLane a{id, "x", 2, {{0}}, RoutingLane::Backing::processTap({1, 2})};
    RoutingLane b = a;
    b.backing = RoutingLane::Backing::processTap({2, 1});
    EXPECT_NE(a, b);
    EXPECT_NE((RoutingMasterFeedPlan{id, {{0}}, 1, 48000}),
              (RoutingMasterFeedPlan{id, {{0}}, 1, 44100}));
    EXPECT_NE(RoutingLane::Backing::hardwareInput("x"), RoutingLane::Backing::globalExceptTap());
}
