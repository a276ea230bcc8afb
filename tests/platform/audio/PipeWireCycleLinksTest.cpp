#include "platform/audio/pipewire/PipeWireCycleLinks.h"

#include "platform/audio/pipewire/PipeWireStream.h"

#include <gtest/gtest.h>
#include <optional>

namespace tavrin::platform::audio::pipewire {
namespace {

using Ends = PipeWirePortLinks::Ends;

/// A graph built port by port, as the registry would show it.
class Graph {
public:
    Graph& node(std::uint32_t id, const std::string& name) {
        GraphNode n;
        n.id = id;
        n.ready = true;
        n.props["node.name"] = name;
        snapshot.nodes[id] = n;
        return *this;
    }
    /// A port numbered after its node: node 10's ports are 1000, 1001, ...
    std::uint32_t port(std::uint32_t node, bool output, const std::string& name,
                       const std::string& channel = {}, bool monitor = false) {
        const std::uint32_t id = node * 100 + next_[node]++;
        snapshot.ports[id] = GraphPort{id, node, output, monitor, name, channel};
        return id;
    }

    GraphSnapshot snapshot;

private:
    std::map<std::uint32_t, std::uint32_t> next_;
};

constexpr std::uint32_t kSpeakers = 10, kVirtual = 20, kPlayback = 30, kCapture = 40,
                        kAggregate = 50;

struct Session {
    Graph g;
    std::uint32_t speakersIn[2], virtualMonitor[2], playbackOut[2], playbackOrder, captureIn[2],
        captureOrder, aggregateOrder, playbackSense[2];

    Session() {
        g.node(kSpeakers, "speakers").node(kVirtual, "TavrinDevice_UID");
        // The virtual device is this client's.
        g.snapshot.ownClient = 7;
        g.snapshot.nodes[kVirtual].props["client.id"] = "7";
        g.node(kPlayback, "tavrin-io-speakers").node(kCapture, "tavrin-io-TavrinDevice_UID");
        g.node(kAggregate, "tavrin-aggregate");
        for (int c = 0; c < 2; ++c) {
            const std::string ch = c == 0 ? "FL" : "FR";
            speakersIn[c] = g.port(kSpeakers, false, "playback_" + ch, ch);
            g.port(kSpeakers, true, "monitor_" + ch, ch, true);
            g.port(kVirtual, false, "playback_" + ch, ch);
            virtualMonitor[c] = g.port(kVirtual, true, "monitor_" + ch, ch, true);
        }
        // The proc nodes list their order port first: the pairing must not take it for a
        // channel.
        playbackOrder = g.port(kPlayback, false, "order");
        captureOrder = g.port(kCapture, true, "order");
        for (int c = 0; c < 2; ++c) {
            const std::string ch = c == 0 ? "FL" : "FR";
            playbackOut[c] = g.port(kPlayback, true, ch, ch);
            captureIn[c] = g.port(kCapture, false, ch, ch);
        }
        // A playback's sense ports are inputs without a channel: nothing but the silent
        // sink's monitor may be linked to them.
        for (std::uint32_t i = 0; i < PipeWireStream::kSensePorts; ++i)
            playbackSense[i] =
                g.port(kPlayback, false, PipeWireStream::kSensePortPrefix + std::to_string(i));
        g.port(kAggregate, false, "in_0");
        g.port(kAggregate, false, "in_1");
        aggregateOrder = g.port(kAggregate, true, "order");
    }
};

// The engine's two procs (the virtual device's monitor captured, the speakers played) and a
// reading aggregate: each proc node is linked channel by channel with its sink, and every
// capture of the cycle is linked ahead of the playback by the order ports.
TEST(PipeWireCycleLinks, ProcsMeetTheirSinksAndEveryCaptureRunsBeforeEveryPlayback) {
    Session s;
    const std::vector<CycleProcNode> procs{{kPlayback, true, "speakers"},
                                           {kCapture, false, "TavrinDevice_UID"}};
    const auto links = cycleLinks(s.g.snapshot, procs, {kAggregate});
    const std::set<Ends> expected{
        {kPlayback, s.playbackOut[0], kSpeakers, s.speakersIn[0]},
        {kPlayback, s.playbackOut[1], kSpeakers, s.speakersIn[1]},
        {kVirtual, s.virtualMonitor[0], kCapture, s.captureIn[0]},
        {kVirtual, s.virtualMonitor[1], kCapture, s.captureIn[1]},
        {kCapture, s.captureOrder, kPlayback, s.playbackOrder},
        {kAggregate, s.aggregateOrder, kPlayback, s.playbackOrder},
    };
    EXPECT_EQ(links, expected);
}

TEST(PipeWireCycleLinks, WhatTheGraphDoesNotShowYetIsNotLinked) {
    const struct {
        const char* what;
        std::vector<CycleProcNode> procs;
        std::vector<std::uint32_t> others;
        std::size_t links;
    } cases[] = {
        {"a sink that is not there yet: the order link alone",
         {{kPlayback, true, "headset"}, {kCapture, false, "TavrinDevice_UID"}},
         {},
         3},
        {"no playback: no order link", {{kCapture, false, "TavrinDevice_UID"}}, {kAggregate}, 2},
        {"an aggregate alone orders nothing", {}, {kAggregate}, 0},
        {"a node without ports yet", {{77, true, "speakers"}}, {kAggregate}, 0},
    };
    for (const auto& tc : cases) {
        Session s;
        EXPECT_EQ(cycleLinks(s.g.snapshot, tc.procs, tc.others).size(), tc.links) << tc.what;
    }
}

// A sink whose channels are named otherwise than the proc's (a four-channel card whose
// ports say FL FR RL RR to a proc's AUX0..AUX3) is met in port order; channels that pair by
// name do so wherever they stand.
TEST(PipeWireCycleLinks, ChannelsPairByNameThenInPortOrder) {
    Graph g;
    g.node(kSpeakers, "card").node(kPlayback, "tavrin-io-card");
    std::vector<std::uint32_t> card, proc;
    for (const char* ch : {"FR", "FL", "RL", "RR"})
        card.push_back(g.port(kSpeakers, false, std::string("playback_") + ch, ch));
    for (const char* ch : {"FL", "FR", "AUX2", "AUX3"})
        proc.push_back(g.port(kPlayback, true, ch, ch));
    const auto links = cycleLinks(g.snapshot, {{kPlayback, true, "card"}}, {});
    const std::set<Ends> expected{
        {kPlayback, proc[0], kSpeakers, card[1]},
        {kPlayback, proc[1], kSpeakers, card[0]},
        {kPlayback, proc[2], kSpeakers, card[2]},
        {kPlayback, proc[3], kSpeakers, card[3]},
    };
    EXPECT_EQ(links, expected);
}

// A four-channel mix device made again (a new width) whose monitor ports the registry numbered
// with ids freed before, out of their channels' order: its channels, which do not pair with the
// proc's by name, still meet the proc's in the node's own port order.
TEST(PipeWireCycleLinks, PortOrderIsTheNodesOwnNotTheRegistrysNumbering) {
    constexpr std::uint32_t kMix = 60, kMixCapture = 70;
    GraphSnapshot g;
    g.ownClient = 7;
    g.nodes[kMix].id = kMix;
    g.nodes[kMix].ready = true;
    g.nodes[kMix].props = {{"node.name", "TavrinMixDevice2_UID"}, {"client.id", "7"}};
    const char* channels[] = {"FL", "FR", "RL", "RR"};
    // Global ids 900, 700, 800, 600 for port.id 0..3.
    const std::uint32_t monitorIDs[] = {900, 700, 800, 600};
    for (std::uint32_t c = 0; c < 4; ++c)
        g.ports[monitorIDs[c]] = GraphPort{
            monitorIDs[c], kMix, true, true, std::string("monitor_") + channels[c], channels[c], c};
    std::uint32_t captureIDs[4];
    for (std::uint32_t c = 0; c < 4; ++c) {
        captureIDs[c] = 1000 + c;
        const auto name = PipeWireStream::portName(c, 4);
        g.ports[captureIDs[c]] = GraphPort{captureIDs[c], kMixCapture, false, false, name, name, c};
    }
    const auto links = cycleLinks(g, {{kMixCapture, false, "TavrinMixDevice2_UID", 0, false}}, {});
    std::set<Ends> expected;
    for (std::uint32_t c = 0; c < 4; ++c)
        expected.insert({kMix, monitorIDs[c], kMixCapture, captureIDs[c]});
    EXPECT_EQ(links, expected);
}

// Another client's sink wearing the name of the sink a proc was made for is never linked:
// the proc goes by the serial of its own sink.
TEST(PipeWireCycleLinks, ASinkWearingTheNameOfTheProcsSinkIsNotItsSink) {
    Session s;
    constexpr std::uint32_t kImpostor = 5;
    s.g.node(kImpostor, "TavrinDevice_UID");
    s.g.port(kImpostor, true, "monitor_FL", "FL", true);
    s.g.port(kImpostor, true, "monitor_FR", "FR", true);
    s.g.snapshot.nodes[kVirtual].serial = 2000;
    s.g.snapshot.nodes[kImpostor].serial = 2001;
    const auto links = cycleLinks(s.g.snapshot, {{kCapture, false, "TavrinDevice_UID", 2000}}, {});
    const std::set<Ends> expected{
        {kVirtual, s.virtualMonitor[0], kCapture, s.captureIn[0]},
        {kVirtual, s.virtualMonitor[1], kCapture, s.captureIn[1]},
    };
    EXPECT_EQ(links, expected);
}

// Outside the cycle: a mix device's capture and what a proc plays into one of Tavrin's sinks
// are linked to their sink alone, never ordered against the cycle's captures and playbacks
// (the mix device runs on a clock of its own; the feed is read back by the capture).
// Each ordered playback hears the silent sink's monitor on its sense ports, one port each;
// nothing where the sink or its monitor is not there yet, and no capture or feed is linked so.
TEST(PipeWireCycleLinks, PlaybacksHearTheSilentSinkOnTheirSensePortsAlone) {
    constexpr std::uint32_t kSilent = 60, kBare = 70, kFeed = 80, kOther = 90;
    Session s;
    s.g.node(kSilent, "tavrin-tap-silence").node(kBare, "tavrin-tap-silence-2");
    s.g.node(kFeed, "Tavrin").node(kOther, "tavrin-io-headset");
    std::uint32_t silentMonitor[2], otherSense[2];
    for (int c = 0; c < 2; ++c) {
        const std::string ch = c == 0 ? "FL" : "FR";
        s.g.port(kSilent, false, "input_" + ch, ch);
        silentMonitor[c] = s.g.port(kSilent, true, "monitor_" + ch, ch, true);
        s.g.port(kBare, false, "input_" + ch, ch);
        s.g.port(kFeed, true, ch, ch);
        s.g.port(kOther, true, ch, ch);
    }
    s.g.port(kOther, false, "order");
    for (std::uint32_t i = 0; i < 2; ++i)
        otherSense[i] =
            s.g.port(kOther, false, PipeWireStream::kSensePortPrefix + std::to_string(i));
    const std::vector<CycleProcNode> procs{{kPlayback, true, "speakers"},
                                           {kOther, true, "headset"},
                                           {kCapture, false, "TavrinDevice_UID"},
                                           {kFeed, true, "TavrinMixDevice_UID", 0, false}};
    const std::set<Ends> both{{kSilent, silentMonitor[0], kPlayback, s.playbackSense[0]},
                              {kSilent, silentMonitor[1], kPlayback, s.playbackSense[1]},
                              {kSilent, silentMonitor[0], kOther, otherSense[0]},
                              {kSilent, silentMonitor[1], kOther, otherSense[1]}};
    struct Case {
        const char* what;
        std::uint32_t sink;
        std::set<Ends> expected;
    };
    const Case cases[] = {
        {"the silent sink", kSilent, both},
        {"no silent sink", 0, {}},
        {"a silent sink without its monitor yet", kBare, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(senseLinks(s.g.snapshot, procs, c.sink), c.expected) << c.what;
}

TEST(PipeWireCycleLinks, NodesOutsideTheCycleMeetTheirSinkAndAreNeverOrdered) {
    Session s;
    constexpr std::uint32_t kMix = 60, kMixCapture = 70, kFeed = 80;
    s.g.node(kMix, "TavrinMixDevice_UID");
    s.g.snapshot.nodes[kMix].props["client.id"] = "7";
    s.g.node(kMixCapture, "tavrin-io-TavrinMixDevice_UID").node(kFeed, "Tavrin");
    std::uint32_t mixIn[2], mixMonitor[2], mixCaptureIn[2], feedOut[2];
    for (int c = 0; c < 2; ++c) {
        const std::string ch = c == 0 ? "FL" : "FR";
        mixIn[c] = s.g.port(kMix, false, "playback_" + ch, ch);
        mixMonitor[c] = s.g.port(kMix, true, "monitor_" + ch, ch, true);
        mixCaptureIn[c] = s.g.port(kMixCapture, false, ch, ch);
        feedOut[c] = s.g.port(kFeed, true, ch, ch);
    }
    const std::vector<CycleProcNode> procs{
        {kPlayback, true, "speakers"},
        {kCapture, false, "TavrinDevice_UID"},
        {kMixCapture, false, "TavrinMixDevice_UID", 0, false},
        {kFeed, true, "TavrinMixDevice_UID", 0, false},
    };
    const auto links = cycleLinks(s.g.snapshot, procs, {});
    const std::set<Ends> expected{
        {kPlayback, s.playbackOut[0], kSpeakers, s.speakersIn[0]},
        {kPlayback, s.playbackOut[1], kSpeakers, s.speakersIn[1]},
        {kVirtual, s.virtualMonitor[0], kCapture, s.captureIn[0]},
        {kVirtual, s.virtualMonitor[1], kCapture, s.captureIn[1]},
        {kCapture, s.captureOrder, kPlayback, s.playbackOrder},
        {kMix, mixMonitor[0], kMixCapture, mixCaptureIn[0]},
        {kMix, mixMonitor[1], kMixCapture, mixCaptureIn[1]},
        {kFeed, feedOut[0], kMix, mixIn[0]},
        {kFeed, feedOut[1], kMix, mixIn[1]},
    };
    EXPECT_EQ(links, expected);
}

// A mix device goes by name (it is made again under it while its procs run on): its procs
// meet the node Tavrin made under that name, the new one once it is made again, and never
// another client's node wearing the name, even while Tavrin's is not there.
TEST(PipeWireCycleLinks, AMixDevicesProcsFollowTheNodeTavrinMadeUnderItsName) {
    constexpr std::uint32_t kOld = 60, kNew = 61, kImpostor = 62, kMixCapture = 70;
    const struct {
        const char* what;
        std::vector<std::uint32_t> sinks; ///< the nodes named as the mix device
        std::optional<std::uint32_t> linkedTo;
    } cases[] = {
        {"Tavrin's node", {kOld}, kOld},
        {"made again: the new node", {kNew}, kNew},
        {"another client's node beside Tavrin's", {kImpostor, kNew}, kNew},
        {"another client's node alone", {kImpostor}, std::nullopt},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Graph g;
        g.snapshot.ownClient = 7;
        std::map<std::uint32_t, std::vector<std::uint32_t>> monitors;
        for (const auto sink : tc.sinks) {
            g.node(sink, "TavrinMixDevice_UID");
            g.snapshot.nodes[sink].props["client.id"] = sink == kImpostor ? "8" : "7";
            monitors[sink] = {g.port(sink, true, "monitor_FL", "FL", true),
                              g.port(sink, true, "monitor_FR", "FR", true)};
        }
        g.node(kMixCapture, "tavrin-io-TavrinMixDevice_UID");
        const auto in0 = g.port(kMixCapture, false, "FL", "FL");
        const auto in1 = g.port(kMixCapture, false, "FR", "FR");
        const auto links =
            cycleLinks(g.snapshot, {{kMixCapture, false, "TavrinMixDevice_UID", 0, false}}, {});
        std::set<Ends> expected;
        if (tc.linkedTo)
            expected = {{*tc.linkedTo, monitors[*tc.linkedTo][0], kMixCapture, in0},
                        {*tc.linkedTo, monitors[*tc.linkedTo][1], kMixCapture, in1}};
        EXPECT_EQ(links, expected);
    }
}

} // namespace
} // namespace tavrin::platform::audio::pipewire

namespace tavrin::platform::audio::pipewire {
namespace {

// A new plan's aggregate beside the one that writes the engine's ring. A link made into or
// removed from the playback's order port while the graph runs can let the playback run in
// that cycle before one of the nodes ahead of it: so the newer aggregate first runs after
// the older one, then joins the playback, then the older one's link goes; and the newer one
// is said to lead alone (it may take the ring over) only once the graph shows that.
TEST(PipeWireCycleLinks, ANewerAggregateTakesTheOldersPlaceAheadOfThePlaybackStepByStep) {
    constexpr std::uint32_t kNewer = 55;
    enum Shown : unsigned { chain = 1, newerAhead = 2, olderAhead = 4 };
    const struct {
        const char* what;
        unsigned shown; ///< the order links the graph holds
        std::set<std::pair<std::uint32_t, std::uint32_t>> wanted; ///< order links (from, to)
        bool newerLeadsAlone;
    } cases[] = {
        {"the newer one appears: it runs after the older one first",
         olderAhead,
         {{kAggregate, kNewer}, {kAggregate, kPlayback}},
         false},
        {"it runs after the older one: it joins the playback",
         olderAhead | chain,
         {{kAggregate, kNewer}, {kAggregate, kPlayback}, {kNewer, kPlayback}},
         false},
        {"it is ahead of the playback: the older one's link goes",
         olderAhead | chain | newerAhead,
         {{kAggregate, kNewer}, {kNewer, kPlayback}},
         false},
        {"the older one's link is gone: the newer one leads alone",
         chain | newerAhead,
         {{kAggregate, kNewer}, {kNewer, kPlayback}},
         true},
        {"ahead of the playback but not yet after the older one: not alone",
         newerAhead,
         {{kAggregate, kNewer}, {kAggregate, kPlayback}},
         false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Session s;
        s.g.node(kNewer, "tavrin-aggregate-newer");
        s.g.port(kNewer, false, "in_0");
        const auto newerIn = s.g.port(kNewer, false, "order");
        const auto newerOut = s.g.port(kNewer, true, "order");
        s.g.port(kAggregate, false, "order");
        // A link shown is in the graph, held and, the daemon says, active.
        std::uint32_t id = 9000;
        std::set<Ends> active, held;
        const auto show = [&](std::uint32_t fromNode, std::uint32_t from, std::uint32_t toNode,
                              std::uint32_t to) {
            s.g.snapshot.links[id] = GraphLink{id, fromNode, from, toNode, to};
            active.insert({fromNode, from, toNode, to});
            held.insert({fromNode, from, toNode, to});
            ++id;
        };
        if (tc.shown & chain)
            show(kAggregate, s.aggregateOrder, kNewer, newerIn);
        if (tc.shown & newerAhead)
            show(kNewer, newerOut, kPlayback, s.playbackOrder);
        if (tc.shown & olderAhead)
            show(kAggregate, s.aggregateOrder, kPlayback, s.playbackOrder);
        const std::vector<CycleProcNode> procs{{kPlayback, true, "speakers"}};
        const std::vector<std::uint32_t> reading{kAggregate, kNewer};
        const std::map<std::uint32_t, std::uint32_t> succeeds{{kNewer, kAggregate}};
        std::set<std::pair<std::uint32_t, std::uint32_t>> wanted;
        for (const auto& link : cycleLinks(s.g.snapshot, procs, reading, active, succeeds))
            if (link.outputNode != kPlayback)
                wanted.insert({link.outputNode, link.inputNode});
        EXPECT_EQ(wanted, tc.wanted);
        EXPECT_EQ(aggregatesLeadingAlone(s.g.snapshot, procs, reading, active, held, succeeds)
                      .count(kNewer),
                  tc.newerLeadsAlone ? 1u : 0u);
        // Announced but not active yet, the newer one's links stand for nothing.
        EXPECT_EQ(
            aggregatesLeadingAlone(s.g.snapshot, procs, reading, {}, held, succeeds).count(kNewer),
            0u);
    }
}

// A capture that joins a playback another capture already stands ahead of first runs
// after that one, and is linked to its sink and the playback only once that link is
// active: in the cycle its link into the running playback takes effect, the playback may
// run once all but one of the nodes linked into it finished, and that one must be the
// newcomer, not the leg the render reads. Nothing stands ahead of a playback that starts:
// every capture is linked at once.
TEST(PipeWireCycleLinks, ACaptureThatJoinsARunningPlaybackFirstRunsAfterThoseAheadOfIt) {
    Session s;
    const auto captureIn = s.g.port(kCapture, false, "order");
    const auto aggregateIn = s.g.port(kAggregate, false, "order");
    const Ends aggregateAhead{kAggregate, s.aggregateOrder, kPlayback, s.playbackOrder};
    const Ends captureAhead{kCapture, s.captureOrder, kPlayback, s.playbackOrder};
    const Ends captureAfter{kAggregate, s.aggregateOrder, kCapture, captureIn};
    const Ends aggregateAfter{kCapture, s.captureOrder, kAggregate, aggregateIn};
    const Ends hears0{kVirtual, s.virtualMonitor[0], kCapture, s.captureIn[0]};
    const Ends hears1{kVirtual, s.virtualMonitor[1], kCapture, s.captureIn[1]};
    const struct {
        const char* what;
        std::set<Ends> active;
        std::set<Ends> wanted; ///< but for the playback's own links with the speakers
    } cases[] = {
        {"nothing stands ahead: both at once", {}, {aggregateAhead, captureAhead, hears0, hears1}},
        {"the aggregate stands ahead: the capture first runs after it, and nothing else",
         {aggregateAhead},
         {aggregateAhead, captureAfter}},
        {"it runs after the aggregate: it joins, linked whole",
         {aggregateAhead, captureAfter},
         {aggregateAhead, captureAfter, captureAhead, hears0, hears1}},
        {"it stands ahead too: it stays after the aggregate",
         {aggregateAhead, captureAfter, captureAhead},
         {aggregateAhead, captureAfter, captureAhead, hears0, hears1}},
        {"the capture stands ahead: the aggregate joins behind it",
         {captureAhead},
         {captureAhead, hears0, hears1, aggregateAfter}},
        {"both stand ahead: neither is held",
         {captureAhead, aggregateAhead},
         {captureAhead, aggregateAhead, hears0, hears1}},
    };
    const std::vector<CycleProcNode> procs{{kPlayback, true, "speakers"},
                                           {kCapture, false, "TavrinDevice_UID"}};
    for (const auto& tc : cases) {
        std::set<Ends> wanted;
        for (const auto& link : cycleLinks(s.g.snapshot, procs, {kAggregate}, tc.active))
            if (link.outputNode != kPlayback)
                wanted.insert(link);
        EXPECT_EQ(wanted, tc.wanted) << tc.what;
    }
    // Its link into the playback already made, though not active yet, it has joined: taken
    // out to wait behind the aggregate, the playback would read nothing of it meanwhile.
    {
        Session made;
        made.g.port(kCapture, false, "order");
        made.g.port(kAggregate, false, "order");
        made.g.snapshot.links[9000] =
            GraphLink{9000, kCapture, made.captureOrder, kPlayback, made.playbackOrder};
        std::set<Ends> wanted;
        for (const auto& link : cycleLinks(made.g.snapshot, procs, {kAggregate}, {aggregateAhead}))
            if (link.outputNode != kPlayback)
                wanted.insert(link);
        EXPECT_EQ(wanted, (std::set<Ends>{aggregateAhead, captureAhead, hears0, hears1}));
    }
    // Joined behind the capture, the aggregate does not lead alone until it is ahead.
    EXPECT_TRUE(
        aggregatesLeadingAlone(s.g.snapshot, procs, {kAggregate}, {captureAhead}, {}, {}).empty());
    EXPECT_EQ(aggregatesLeadingAlone(s.g.snapshot, procs, {kAggregate},
                                     {captureAhead, aggregateAfter, aggregateAhead}, {}, {}),
              (std::set<std::uint32_t>{kAggregate}));
}

// A new leg the render is to take over (the leader) joined behind the old one: once its own
// link into the playback is active, the old leg's goes, and the old leg runs before the
// playback through it. Removed while the graph runs, that link can let the playback run once
// the old leg finished and before the new one, which the render does not read yet; removed
// as the old leg stopped, after the render took the new one, the render read nothing of it
// in that cycle. Stepping back, the old leg joins behind no one else.
TEST(PipeWireCycleLinks, ACaptureThatRunsBeforeALeaderGivesItsLinkIntoThePlaybackUp) {
    constexpr std::uint32_t kNewer = 55;
    Session s;
    s.g.node(kNewer, "tavrin-aggregate-newer");
    const auto newerIn = s.g.port(kNewer, false, "order");
    const auto newerOut = s.g.port(kNewer, true, "order");
    const auto oldIn = s.g.port(kAggregate, false, "order");
    s.g.port(kCapture, false, "order");
    const Ends oldAhead{kAggregate, s.aggregateOrder, kPlayback, s.playbackOrder};
    const Ends chain{kAggregate, s.aggregateOrder, kNewer, newerIn};
    const Ends newerAhead{kNewer, newerOut, kPlayback, s.playbackOrder};
    const Ends captureAhead{kCapture, s.captureOrder, kPlayback, s.playbackOrder};
    const Ends captureBeforeOld{kCapture, s.captureOrder, kAggregate, oldIn};
    const Ends captureBeforeNewer{kCapture, s.captureOrder, kNewer, newerIn};
    const std::set<std::pair<std::uint32_t, std::uint32_t>> leads{{kNewer, kPlayback}};
    const struct {
        const char* what;
        std::set<Ends> active;
        bool leader;
        std::set<Ends> wanted; ///< the order links
    } cases[] = {
        {"the leader runs after the old leg, not ahead yet: the old leg stays ahead",
         {oldAhead, chain},
         true,
         {oldAhead, chain, newerAhead}},
        {"the leader is ahead: the old leg's link gives way",
         {oldAhead, chain, newerAhead},
         true,
         {chain, newerAhead}},
        {"no leader asked: both stay ahead while both are in the cycle",
         {oldAhead, chain, newerAhead},
         false,
         {oldAhead, chain, newerAhead}},
        {"the old leg's link gone: it joins behind no one else",
         {chain, newerAhead},
         true,
         {chain, newerAhead}},
        {"ahead but not after the old leg: nothing gives way",
         {oldAhead, newerAhead},
         true,
         {oldAhead, newerAhead}},
    };
    const std::vector<CycleProcNode> procs{{kPlayback, true, "speakers"}};
    for (const auto& tc : cases) {
        std::set<Ends> wanted;
        for (const auto& link : cycleLinks(s.g.snapshot, procs, {kAggregate, kNewer}, tc.active, {},
                                           {}, tc.leader ? leads : decltype(leads){}))
            if (link.outputNode != kPlayback)
                wanted.insert(link);
        EXPECT_EQ(wanted, tc.wanted) << tc.what;
    }
    // A capture proc ahead of the playback beside them: the old leg stepping back is no
    // newcomer to be put behind it, and the capture, which the leader runs after too, gives
    // way as well.
    const std::vector<CycleProcNode> withCapture{{kPlayback, true, "speakers"},
                                                 {kCapture, false, "TavrinDevice_UID"}};
    std::set<Ends> orders;
    for (const auto& link :
         cycleLinks(s.g.snapshot, withCapture, {kAggregate, kNewer},
                    {chain, newerAhead, captureAhead, captureBeforeNewer}, {}, {}, leads))
        if (link.outputNode != kPlayback && link.outputNode != kVirtual)
            orders.insert(link);
    EXPECT_EQ(orders, (std::set<Ends>{chain, newerAhead, captureBeforeNewer}));
    EXPECT_EQ(orders.count(captureBeforeOld), 0u);
}

// Aggregates that take over nothing from each other (a send's beside the app mixer's) are
// each linked ahead of the playback at once, and each leads alone once its link is active.
TEST(PipeWireCycleLinks, AggregatesOfTheirOwnAreEachLinkedAtOnce) {
    constexpr std::uint32_t kSend = 55;
    Session s;
    s.g.node(kSend, "tavrin-aggregate-send");
    s.g.port(kSend, false, "order");
    const auto sendOut = s.g.port(kSend, true, "order");
    const std::vector<CycleProcNode> procs{{kPlayback, true, "speakers"}};
    const std::vector<std::uint32_t> reading{kAggregate, kSend};
    const Ends mixer{kAggregate, s.aggregateOrder, kPlayback, s.playbackOrder};
    const Ends send{kSend, sendOut, kPlayback, s.playbackOrder};
    std::set<Ends> orders;
    for (const auto& link : cycleLinks(s.g.snapshot, procs, reading))
        if (link.outputNode != kPlayback)
            orders.insert(link);
    EXPECT_EQ(orders, (std::set<Ends>{mixer, send}));
    EXPECT_TRUE(aggregatesLeadingAlone(s.g.snapshot, procs, reading, {}, {}, {}).empty());
    EXPECT_EQ(
        aggregatesLeadingAlone(s.g.snapshot, procs, reading, {mixer, send}, {mixer, send}, {}),
        (std::set<std::uint32_t>{kAggregate, kSend}));
}

// A send's aggregate feeds the headset's playback alone: it goes ahead of that one only, so
// made or gone it never touches the order port of the engine's playback on the speakers
// (where a link's change can let that playback run early in the cycle). It leads alone
// once its one link is active; feeding no playback of the cycle, it orders nothing.
TEST(PipeWireCycleLinks, AnAggregateThatFeedsSomeOutputsGoesAheadOfTheirPlaybacksAlone) {
    constexpr std::uint32_t kSend = 55, kHeadsetPlayback = 35;
    const struct {
        const char* what;
        std::set<std::string> feeds;
        bool aheadOfSpeakers, aheadOfHeadset;
    } cases[] = {
        {"feeds the headset", {"headset"}, false, true},
        {"feeds both outputs", {"headset", "speakers"}, true, true},
        {"feeds an output with no playback in the cycle", {"hdmi"}, false, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Session s;
        s.g.node(kSend, "tavrin-aggregate-send");
        const auto sendOut = s.g.port(kSend, true, "order");
        s.g.node(kHeadsetPlayback, "tavrin-io-headset");
        const auto headsetOrder = s.g.port(kHeadsetPlayback, false, "order");
        const std::vector<CycleProcNode> procs{{kPlayback, true, "speakers"},
                                               {kHeadsetPlayback, true, "headset"}};
        const std::vector<std::uint32_t> reading{kAggregate, kSend};
        const std::map<std::uint32_t, std::set<std::string>> feeds{{kSend, tc.feeds}};
        const Ends toSpeakers{kSend, sendOut, kPlayback, s.playbackOrder};
        const Ends toHeadset{kSend, sendOut, kHeadsetPlayback, headsetOrder};
        std::set<Ends> expected{{kAggregate, s.aggregateOrder, kPlayback, s.playbackOrder},
                                {kAggregate, s.aggregateOrder, kHeadsetPlayback, headsetOrder}};
        if (tc.aheadOfSpeakers)
            expected.insert(toSpeakers);
        if (tc.aheadOfHeadset)
            expected.insert(toHeadset);
        std::set<Ends> orders;
        for (const auto& link : cycleLinks(s.g.snapshot, procs, reading, {}, {}, feeds))
            if (link.outputNode == kAggregate || link.outputNode == kSend)
                orders.insert(link);
        EXPECT_EQ(orders, expected);
        // Every link it wants active: it leads alone, and not before.
        std::set<Ends> active;
        for (const auto& link : expected)
            if (link.outputNode == kSend)
                active.insert(link);
        const bool wantsAny = tc.aheadOfSpeakers || tc.aheadOfHeadset;
        EXPECT_EQ(aggregatesLeadingAlone(s.g.snapshot, procs, reading, active, active, {}, feeds)
                      .count(kSend),
                  wantsAny ? 1u : 0u);
        EXPECT_EQ(
            aggregatesLeadingAlone(s.g.snapshot, procs, reading, {}, {}, {}, feeds).count(kSend),
            0u);
    }
}

// A hand-back bridges the sink the applications leave into the output: its monitor ports
// (never its playback ports, nor the output's monitor) meet the output's playback ports by
// channel, a mono monitor the first of them; nothing where a side has no such ports yet.
TEST(PipeWireCycleLinks, ABridgeCarriesASinksMonitorIntoTheOutput) {
    constexpr std::uint32_t kSilent = 60, kMono = 70, kBare = 80;
    Session s;
    s.g.node(kSilent, "tavrin-tap-silence").node(kMono, "mono").node(kBare, "bare");
    const auto silentFR = s.g.port(kSilent, true, "monitor_FR", "FR", true);
    s.g.port(kSilent, false, "playback_FL", "FL");
    const auto silentFL = s.g.port(kSilent, true, "monitor_FL", "FL", true);
    const auto mono = s.g.port(kMono, true, "monitor_MONO", "MONO", true);
    s.g.port(kBare, false, "playback_FL", "FL");
    struct Case {
        const char* what;
        std::uint32_t from, to;
        std::set<Ends> expected;
    };
    const Case cases[] = {
        {"the virtual device",
         kVirtual,
         kSpeakers,
         {{kVirtual, s.virtualMonitor[0], kSpeakers, s.speakersIn[0]},
          {kVirtual, s.virtualMonitor[1], kSpeakers, s.speakersIn[1]}}},
        {"the silent sink, its ports out of order",
         kSilent,
         kSpeakers,
         {{kSilent, silentFL, kSpeakers, s.speakersIn[0]},
          {kSilent, silentFR, kSpeakers, s.speakersIn[1]}}},
        {"a mono sink", kMono, kSpeakers, {{kMono, mono, kSpeakers, s.speakersIn[0]}}},
        {"a sink without its monitor yet", kBare, kSpeakers, {}},
        {"an output without its ports yet", kVirtual, kCapture + 1, {}},
        {"the output into itself", kSpeakers, kSpeakers, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitorBridge(s.g.snapshot, c.from, c.to), c.expected) << c.what;
}

// The smallest quantum a player asks where it plays through the cycle: on a sink the cycle
// plays into or hears, or between sinks (linked nowhere); not a player on another output,
// nor a node of Tavrin's own, nor one that is no player.
TEST(PipeWireCycleLinks, TheCycleFollowsTheSmallestQuantumItsPlayersAsk) {
    constexpr std::uint32_t kPlayer = 60, kHeadset = 70;
    struct Case {
        const char* what;
        const char* mediaClass;
        const char* latency;
        std::optional<std::uint32_t> linkedTo;
        const char* client;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"a player on the speakers the cycle plays into", "Stream/Output/Audio", "128/48000",
         kSpeakers, "9", 128},
        {"a player in the virtual device the cycle hears", "Stream/Output/Audio", "64/48000",
         kVirtual, "9", 64},
        {"a player the session manager is moving (linked nowhere)", "Stream/Output/Audio",
         "128/48000", std::nullopt, "9", 128},
        {"a request at another rate, in the graph's frames", "Stream/Output/Audio", "256/96000",
         kSpeakers, "9", 128},
        {"a player on an output outside the cycle", "Stream/Output/Audio", "128/48000", kHeadset,
         "9", 0},
        {"a node of Tavrin's own", "Stream/Output/Audio", "128/48000", kSpeakers, "7", 0},
        {"a recorder, no player", "Stream/Input/Audio", "128/48000", std::nullopt, "9", 0},
        {"a player that asks nothing", "Stream/Output/Audio", "", kSpeakers, "9", 0},
        // Another client's text, not a request to follow.
        {"a request larger than any quantum", "Stream/Output/Audio", "4294967295/1", kSpeakers, "9",
         0},
        {"a request over nothing", "Stream/Output/Audio", "128/0", kSpeakers, "9", 0},
        {"a request that is no number", "Stream/Output/Audio", "fast", kSpeakers, "9", 0},
        {"a request with more after it", "Stream/Output/Audio", "128/48000x", kSpeakers, "9", 0},
        {"a request too small for a frame", "Stream/Output/Audio", "1/192000", kSpeakers, "9", 0},
    };
    for (const auto& c : cases) {
        Session s;
        s.g.node(kHeadset, "headset");
        const auto headsetIn = s.g.port(kHeadset, false, "playback_FL", "FL");
        auto& player = s.g.snapshot.streams[kPlayer];
        player.id = kPlayer;
        player.props["media.class"] = c.mediaClass;
        player.props["client.id"] = c.client;
        if (*c.latency != 0)
            player.props["node.latency"] = c.latency;
        const auto out = s.g.port(kPlayer, true, "output_FL", "FL");
        if (c.linkedTo) {
            const std::uint32_t into = *c.linkedTo == kSpeakers  ? s.speakersIn[0]
                                       : *c.linkedTo == kVirtual ? s.g.port(kVirtual, false, "x")
                                                                 : headsetIn;
            s.g.snapshot.links[1] = GraphLink{1, kPlayer, out, *c.linkedTo, into};
        }
        const std::vector<CycleProcNode> procs{{kPlayback, true, "speakers"},
                                               {kCapture, false, "TavrinDevice_UID"}};
        EXPECT_EQ(playersQuantum(s.g.snapshot, procs), c.expected) << c.what;
    }
    // Of several players, the one that asks least.
    {
        Session s;
        for (const auto& [id, latency] : {std::pair{kPlayer, "256/48000"},
                                          {kPlayer + 2, "128/48000"},
                                          {kPlayer + 1, "512/48000"}}) {
            auto& player = s.g.snapshot.streams[id];
            player.props["media.class"] = "Stream/Output/Audio";
            player.props["node.latency"] = latency;
        }
        EXPECT_EQ(playersQuantum(s.g.snapshot, {{kPlayback, true, "speakers"}}), 128u);
    }
    // With no proc of the cycle there is nothing to follow.
    Session s;
    s.g.snapshot.streams[kPlayer].props["media.class"] = "Stream/Output/Audio";
    s.g.snapshot.streams[kPlayer].props["node.latency"] = "128/48000";
    EXPECT_EQ(playersQuantum(s.g.snapshot, {}), 0u);
}

// An order link into a running playback changes only in the quiet part of its cycle: a new
// capture waits whole (its links from the device it hears too, or it would deliver
// unordered), an older one's order link stays until then, and links of neither wait.
TEST(PipeWireCycleLinks, OrderLinksIntoARunningPlaybackChangeOnlyWhenItsCycleIsQuiet) {
    Session s;
    const Ends hears{kVirtual, s.virtualMonitor[0], kCapture, s.captureIn[0]};
    const Ends order{kCapture, s.captureOrder, kPlayback, s.playbackOrder};
    const Ends older{kAggregate, s.aggregateOrder, kPlayback, s.playbackOrder};
    const Ends plays{kPlayback, s.playbackOut[0], kSpeakers, s.speakersIn[0]};
    constexpr std::int64_t kLoud = 5'000'000;
    struct Case {
        const char* what;
        std::set<Ends> wanted, made;
        std::int64_t wait;
        std::set<Ends> now;
    } cases[] = {
        {"quiet: made and removed as wanted",
         {hears, order, plays},
         {older},
         0,
         {hears, order, plays}},
        {"loud: the new capture waits whole, the older's order link stays",
         {hears, order, plays},
         {older},
         kLoud,
         {older, plays}},
        {"loud: what the capture already has stays, its order link waits",
         {hears, order},
         {hears},
         kLoud,
         {hears}},
        {"loud: links already made and wanted stay as they are",
         {hears, order, plays},
         {hears, order, plays},
         kLoud,
         {hears, order, plays}},
    };
    for (const auto& c : cases) {
        auto wanted = c.wanted;
        const auto until = holdLinksUntilQuiet(wanted, c.made, [&](const Ends& ends) {
            return ends == order || ends == older ? c.wait : std::int64_t(0);
        });
        EXPECT_EQ(wanted, c.now) << c.what;
        const bool waits = c.wanted != c.now || c.made != c.now;
        EXPECT_EQ(until, waits ? c.wait : 0) << c.what;
    }
    // The nearest of the waits is when to look again.
    std::set<Ends> wanted{hears, order};
    EXPECT_EQ(holdLinksUntilQuiet(wanted, {older},
                                  [&](const Ends& ends) {
                                      return ends == order   ? std::int64_t(7)
                                             : ends == older ? std::int64_t(3)
                                                             : std::int64_t(0);
                                  }),
              3);
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
