// Routing's mix devices on the real server: published slots are null sinks every
// application sees (read back with pw-dump), withdrawn ones are Tavrin's alone.
#include "platform/audio/pipewire/PipeWireMixSlots.h"

#include "PipeWirePeer.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace tavrin::platform::audio::pipewire {
namespace {

PropertyAddress global(std::uint32_t selector) {
    return {selector, kScopeGlobal, kElementMain};
}

/// The properties of the node named `nodeName` as every client sees them; nothing when
/// the daemon has no such node.
std::optional<QJsonObject> nodeSeenByOthers(const std::string& nodeName) {
    const auto dump = test::graphDump();
    if (!dump)
        return std::nullopt;
    for (const auto& entry : *dump) {
        const auto object = entry.toObject();
        if (object["type"].toString() != "PipeWire:Interface:Node")
            continue;
        const auto props = object["info"].toObject()["props"].toObject();
        if (props["node.name"].toString().toStdString() == nodeName)
            return props;
    }
    return std::nullopt;
}

/// Counts the notices of one address.
class Counted {
public:
    Counted(AudioServer& server, AudioObjectID object, PropertyAddress where)
        : server_(server)
        , object_(object)
        , where_(where)
        , queue_(std::make_shared<dispatch::SerialQueue>("test.pipewire.mix"))
        , block_(std::make_shared<const PropertyListenerFunction>(
              [this](std::uint32_t n, const PropertyAddress*) { count += n; })) {
        EXPECT_EQ(server_.addPropertyListener(object_, where_, queue_, block_), kStatusOK);
    }
    ~Counted() {
        server_.removePropertyListener(object_, where_, queue_, block_);
        queue_->drain();
    }
    std::atomic<int> count{0};

private:
    AudioServer& server_;
    AudioObjectID object_;
    PropertyAddress where_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
    PropertyListenerBlock block_;
};

/// A looped 400 Hz tone at 0.25 that a test player sends to Tavrin's virtual device.
TestClientDescription lowToneToTheVirtualDevice() {
    TestClientDescription sent;
    sent.name = "Tavrin Check Low";
    sent.bundleID = "com.quarrowhill.tavrin.selfcheck-low";
    sent.sampleRate = 48000;
    sent.loops = true;
    sent.deviceUID = kPluginDeviceUID;
    sent.isApplication = true;
    for (int f = 0; f < 48000; ++f) {
        const auto sample = 0.25f * float(std::sin(2 * M_PI * 400 * f / 48000.0));
        sent.frames.insert(sent.frames.end(), {sample, sample});
    }
    return sent;
}

OSStatus heardInto(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                   const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void* data) {
    auto& ring = *static_cast<MonitorRing*>(data);
    if (in->numberBuffers == 1 && in->buffers[0].data != nullptr)
        ring.push(static_cast<const float*>(in->buffers[0].data),
                  in->buffers[0].dataByteSize / (ring.channels() * sizeof(float)));
    return 0;
}

/// A proc that plays into the device it runs on: 300 Hz on the left, 750 Hz on the right,
/// at 0.3 (a routing bridge playing its mix into a slot).
struct TwoTones {
    double phase = 0;
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<TwoTones*>(data);
        if (out->numberBuffers != 1 || out->buffers[0].numberChannels != 2)
            return 0;
        auto* samples = static_cast<float*>(out->buffers[0].data);
        const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
        for (std::size_t f = 0; f < frames; ++f, self.phase += 1) {
            samples[2 * f] = 0.3f * float(std::sin(2 * M_PI * 300 * self.phase / 48000.0));
            samples[2 * f + 1] = 0.3f * float(std::sin(2 * M_PI * 750 * self.phase / 48000.0));
        }
        return 0;
    }
};

class PipeWireMixSlotsTest : public test::PipeWireServerTest {
protected:
    AudioObjectID slot(int index) const {
        return server_->deviceForNodeName(kPluginMixDeviceUIDs[index]);
    }
    std::string text(AudioObjectID device, std::uint32_t selector) const {
        PropertyValue v;
        if (server_->getProperty(device, global(selector), v) != kStatusOK)
            return "<none>";
        return v.asString().value_or("<null>");
    }
    std::uint32_t outputChannels(AudioObjectID device) const {
        PropertyValue v;
        server_->getProperty(device, {kPropertyStreamConfiguration, kScopeOutput, kElementMain}, v);
        return v.asStreamConfiguration().value_or(StreamConfiguration{}).totalChannels();
    }
    OSStatus write(AudioObjectID device, std::uint32_t selector, const std::string& value) {
        return server_->setProperty(device, global(selector), PropertyValue::string(value));
    }
    bool visibleToClients(AudioObjectID device) {
        const auto ids = server_->machineControl().clientVisibleDeviceIDs();
        return std::find(ids.begin(), ids.end(), device) != ids.end();
    }
    IOProcID startProc(AudioObjectID device, AudioDeviceIOProc proc, void* data) {
        IOProcID id = 0;
        EXPECT_EQ(server_->createIOProc(device, proc, data, id), kStatusOK);
        EXPECT_EQ(server_->startIOProc(device, id), kStatusOK);
        return id;
    }
    void endProc(AudioObjectID device, IOProcID id) {
        EXPECT_EQ(server_->stopIOProc(device, id), kStatusOK);
        EXPECT_EQ(server_->destroyIOProc(device, id), kStatusOK);
    }
    /// What the ring hears from now on carries both tones of TwoTones on their own
    /// channels.
    void hearsTwoTones(MonitorRing& ring, const char* when) {
        SCOPED_TRACE(when);
        ring.take();
        const auto heard = test::recordOnceHeard(ring, 4800, 24000);
        EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 300, 48000), 0.3, 0.03);
        EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 750, 48000), 0.3, 0.03);
        EXPECT_LT(test::toneAmplitude(heard, 2, 0, 750, 48000), 0.01) << "the channels are crossed";
    }
    /// TwoTones played into a device by one proc and heard back from it by another, both
    /// gone with it; the capture started first when `captureFirst` (as routing starts it).
    class TwoTonesThrough {
    public:
        TwoTonesThrough(PipeWireMixSlotsTest& test, AudioObjectID device, bool captureFirst)
            : test_(test)
            , playing_(*test.server_, device, player_)
            , listening_(*test.server_, device, listener_) {
            if (captureFirst)
                listener_ = test.startProc(device, &heardInto, &ring_);
            player_ = test.startProc(device, &TwoTones::proc, &tones_);
            if (!captureFirst)
                listener_ = test.startProc(device, &heardInto, &ring_);
        }
        void hears(const char* when) { test_.hearsTwoTones(ring_, when); }

    private:
        PipeWireMixSlotsTest& test_;
        MonitorRing ring_{2, 48000 * 10};
        TwoTones tones_;
        IOProcID player_ = 0, listener_ = 0;
        // Declared last: the procs stop before the ring and the tones they use go.
        const test::IOProcGuard playing_, listening_;
    };
};

/// Tavrin's server as it connects, before processing first asked for its devices.
class BeforeProcessingTest : public PipeWireMixSlotsTest {
protected:
    void SetUp() override {
        makesOwnDevices = false;
        PipeWireMixSlotsTest::SetUp();
    }
    /// Tavrin's nodes as another client lists them (`pw-cli ls Node`).
    static std::string tavrinNodesListed() {
        const auto listed = test::runTool("pw-cli", {"ls", "Node"}).value_or("<pw-cli failed>");
        std::string found;
        for (const char* uid : {kPluginDeviceUID, kPluginMixDeviceUIDs[0], kPluginMixDeviceUIDs[1],
                                kPluginMixDeviceUIDs[2], kPluginMixDeviceUIDs[3]})
            if (listed.find(std::string("\"") + uid + "\"") != std::string::npos)
                found += std::string(found.empty() ? "" : " ") + uid;
        return found;
    }
};

// The desktop's sound settings list nothing of Tavrin's while setup is on screen, yet
// every feature finds its devices by UID; processing makes the virtual device, and only
// it, under the id it had (the listeners on it stay), and what is played into it is heard
// on it. Power off takes it out of the list again, under the same id, and the next power
// on brings it back; routing's slot 0 is no node while routing does not use it.
TEST_F(BeforeProcessingTest, OnlyProcessingMakesTheVirtualDeviceANodeAndTheIdsStay) {
    EXPECT_EQ(tavrinNodesListed(), "");
    const auto device = server_->deviceForNodeName(kPluginDeviceUID);
    const auto slot0 = slot(0);
    ASSERT_NE(device, kUnknownObject) << "the virtual device cannot be found by its UID";
    ASSERT_NE(slot0, kUnknownObject);
    EXPECT_EQ(text(slot0, kPropertyMixSlotActive), "1");
    EXPECT_FALSE(visibleToClients(device));
    EXPECT_FALSE(visibleToClients(slot0));
    EXPECT_EQ(tavrinNodesListed(), "") << "looking the devices up made a node";

    {
        // It returns once the device is its node, woken by the graph, not by its
        // patience running out.
        platform::log::CapturingSink log;
        server_->makeOwnDevices();
        const auto node = server_->deviceNode(device);
        ASSERT_TRUE(node);
        EXPECT_NE(node->serial, 0u) << node->nodeName << " is still its stand-in";
        for (const auto& message : log.messages("pipewire"))
            EXPECT_EQ(message.find("was not in the graph"), std::string::npos) << message;
    }
    EXPECT_EQ(server_->deviceForNodeName(kPluginDeviceUID), device);
    EXPECT_EQ(slot(0), slot0);
    EXPECT_TRUE(visibleToClients(device));
    EXPECT_FALSE(visibleToClients(slot0)) << "routing's slot is a node with the power alone";
    EXPECT_TRUE(test::waitFor([] { return tavrinNodesListed() == kPluginDeviceUID; }))
        << "listed: " << tavrinNodesListed();
    {
        TwoTonesThrough through(*this, device, false);
        through.hears("played into the virtual device");
        // A proc still on it keeps it through a power off.
        server_->releaseOwnDevices();
        EXPECT_TRUE(visibleToClients(device));
        // Asked again (processing on once more), nothing is made twice.
        server_->makeOwnDevices();
        EXPECT_EQ(server_->deviceForNodeName(kPluginDeviceUID), device);
    }
    // Power off with nothing of Tavrin's on it: out of the list, the same id.
    server_->releaseOwnDevices();
    EXPECT_TRUE(test::waitFor([] { return tavrinNodesListed().empty(); }))
        << "listed after power off: " << tavrinNodesListed();
    EXPECT_EQ(server_->deviceForNodeName(kPluginDeviceUID), device);
    EXPECT_FALSE(visibleToClients(device));
    server_->makeOwnDevices();
    EXPECT_EQ(server_->deviceForNodeName(kPluginDeviceUID), device);
    EXPECT_TRUE(visibleToClients(device));
    TwoTonesThrough(*this, device, false).hears("played into the virtual device made again");
}

// Before processing, what a feature uses becomes a node as it is used, and nothing more:
// routing's capture of slot 0 hears what its bridge plays into it, and an application
// sent to the virtual device plays into it rather than past it to the speakers.
TEST_F(BeforeProcessingTest, ADeviceAFeatureUsesIsMadeThenAndHeard) {
    const auto slot0 = slot(0);
    ASSERT_NE(slot0, kUnknownObject);
    {
        TwoTonesThrough(*this, slot0, true).hears("played into slot 0 before processing");
        EXPECT_EQ(tavrinNodesListed(), kPluginMixDeviceUIDs[0]);
    }
    // A withdrawn slot stays no node: only routing publishes it.
    IOProcID none = 0;
    EXPECT_EQ(server_->createIOProc(slot(2), &heardInto, nullptr, none), kStatusNotRunning);

    const auto device = server_->deviceForNodeName(kPluginDeviceUID);
    ASSERT_NE(device, kUnknownObject);
    const TestClientDescription sent = lowToneToTheVirtualDevice();
    auto& machine = server_->machineControl();
    ASSERT_TRUE(machine.monitorOutput(speakers_));
    const auto client = machine.playTestClient(sent);
    ASSERT_NE(client, 0u);
    // The device is its node before the player looks for it: else the session manager
    // sends the player to the default output (the speakers), past Tavrin.
    EXPECT_EQ(server_->deviceForNodeName(kPluginDeviceUID), device);
    EXPECT_NE(tavrinNodesListed().find(kPluginDeviceUID), std::string::npos)
        << "the player's device is no node: listed " << tavrinNodesListed();
    MonitorRing ring(2, 48000 * 10);
    IOProcID listener = 0;
    const test::IOProcGuard listening(*server_, device, listener);
    listener = startProc(device, &heardInto, &ring);
    const auto heard = test::recordOnceHeard(ring, 4800, 24000);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 400, 48000), 0.25, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 400, 48000), 0.25, 0.03);
    // Never on the speakers, not even before the device was there.
    const auto speakers = machine.takeMonitoredFrames(speakers_);
    EXPECT_LT(test::toneAmplitude(speakers, machine.monitoredChannels(speakers_), 0, 400, 48000),
              0.01);
    EXPECT_TRUE(machine.stopTestClient(client));
}

// Another client's nodes wear the virtual device's and slot 0's UIDs before Tavrin makes
// them: Tavrin's nodes take free names of their own, are found by their UIDs, are what a
// player sent to the device and routing's procs reach, and are what the default names.
TEST_F(BeforeProcessingTest, AnotherClientsNodesWearingTheUIDsLeaveTavrinsDevicesTheirOwn) {
    test::PipeWirePeer peer;
    ASSERT_TRUE(peer.connected());
    const auto sink = [](const std::string& name) {
        return std::map<std::string, std::string>{{"node.name", name},
                                                  {"node.description", "Not Tavrin"},
                                                  {"media.class", "Audio/Sink"},
                                                  {"audio.position", "FL,FR"}};
    };
    const auto wearer = peer.createNode(sink(kPluginDeviceUID));
    ASSERT_TRUE(wearer);
    ASSERT_TRUE(peer.createNode(sink(kPluginMixDeviceUIDs[0])));
    // Made after them: once Tavrin lists it, its mirror has seen the two before it.
    ASSERT_TRUE(peer.createNode(sink("tavrin-test-after-the-wearers")));
    ASSERT_TRUE(test::waitFor(
        [&] { return server_->deviceForNodeName("tavrin-test-after-the-wearers") != 0; }));
    const auto wearerID = peer.globalID(*wearer).value_or(0);
    ASSERT_NE(wearerID, 0u);

    const auto device = server_->deviceForNodeName(kPluginDeviceUID);
    ASSERT_NE(device, kUnknownObject);
    const std::string held = std::string(kPluginDeviceUID) + ".2";
    // Made twice, with the power off between: the name it let go is free again.
    for (int power = 0; power < 2; ++power) {
        SCOPED_TRACE(power == 0 ? "first made" : "made again after a power off");
        if (power == 1) {
            server_->releaseOwnDevices();
            ASSERT_TRUE(test::waitFor([&] { return !nodeSeenByOthers(held).has_value(); }));
        }
        server_->makeOwnDevices();
        EXPECT_EQ(server_->deviceForNodeName(kPluginDeviceUID), device);
        const auto node = server_->deviceNode(device);
        ASSERT_TRUE(node);
        EXPECT_NE(node->globalID, wearerID) << "another client's node taken for Tavrin's";
        EXPECT_EQ(node->heldName, held);
        const auto seen = nodeSeenByOthers(held);
        ASSERT_TRUE(seen.has_value()) << "no node of Tavrin's named " << held;
        EXPECT_EQ((*seen)["node.description"].toString(), "Tavrin (sound before processing)");
    }
    EXPECT_EQ((*nodeSeenByOthers(kPluginDeviceUID))["node.description"].toString(), "Not Tavrin");

    // A player sent to the device plays into Tavrin's node, never into the other one nor
    // past it to the speakers.
    const TestClientDescription sent = lowToneToTheVirtualDevice();
    auto& machine = server_->machineControl();
    ASSERT_TRUE(machine.monitorOutput(speakers_));
    const auto client = machine.playTestClient(sent);
    ASSERT_NE(client, 0u);
    {
        MonitorRing ring(2, 48000 * 10);
        IOProcID listener = 0;
        const test::IOProcGuard listening(*server_, device, listener);
        listener = startProc(device, &heardInto, &ring);
        const auto heard = test::recordOnceHeard(ring, 4800, 24000);
        EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 400, 48000), 0.25, 0.03);
        const auto speakers = machine.takeMonitoredFrames(speakers_);
        EXPECT_LT(
            test::toneAmplitude(speakers, machine.monitoredChannels(speakers_), 0, 400, 48000),
            0.01);
    }
    EXPECT_TRUE(machine.stopTestClient(client));

    // Routing's slot 0 is reached by name: its own.
    {
        const auto slot0 = slot(0);
        TwoTonesThrough through(*this, slot0, true);
        through.hears("played into slot 0");
        const auto node = server_->deviceNode(slot0);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->heldName, std::string(kPluginMixDeviceUIDs[0]) + ".2");
    }

    // The default output names Tavrin's node, as the desktop's settings then show, and
    // reads back as Tavrin's device.
    const auto dOut = global(kPropertyDefaultOutputDevice);
    ASSERT_EQ(server_->setProperty(kSystemObject, dOut, PropertyValue::u32(device)), kStatusOK);
    std::optional<std::string> configured;
    EXPECT_TRUE(test::waitFor([&] {
        configured =
            test::runTool("pw-metadata", {"-n", "default", "0", "default.configured.audio.sink"});
        return configured && configured->find("\"" + held + "\"") != std::string::npos;
    })) << configured.value_or("<pw-metadata failed>");
    EXPECT_TRUE(test::waitFor([] {
        const auto out = test::runTool("wpctl", {"inspect", "@DEFAULT_AUDIO_SINK@"});
        return out && out->find("node.name = \"" + std::string(kPluginDeviceUID) + ".2\"") !=
                          std::string::npos;
    }));
    EXPECT_TRUE(test::waitFor([&] {
        PropertyValue v;
        return server_->getProperty(kSystemObject, dOut, v) == kStatusOK &&
               v.asU32() == std::optional<std::uint32_t>(device);
    }));
    EXPECT_EQ(server_->setProperty(kSystemObject, dOut, PropertyValue::u32(speakers_)), kStatusOK);
    EXPECT_TRUE(test::waitFor([] {
        const auto out = test::runTool("wpctl", {"inspect", "@DEFAULT_AUDIO_SINK@"});
        return out && out->find("node.name = \"tavrin-test-speakers\"") != std::string::npos;
    }));
}

TEST_F(PipeWireMixSlotsTest, SlotZeroIsPublishedAndTheOthersAreTavrinsAlone) {
    // With the power on and routing idle no slot is a node; slot 0 is one once used.
    for (const bool used : {false, true}) {
        MonitorRing ring(2, 48000);
        IOProcID listener = 0;
        const test::IOProcGuard listening(*server_, slot(0), listener);
        if (used)
            listener = startProc(slot(0), &heardInto, &ring);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("slot " + std::to_string(i) + (used ? ", slot 0 used" : ""));
            const auto device = slot(i);
            ASSERT_NE(device, kUnknownObject) << "slot " << i << " cannot be found by its UID";
            EXPECT_EQ(text(device, kPropertyName), kPluginMixDeviceNames[i]);
            EXPECT_EQ(text(device, kPropertyMixSlotActive), i == 0 ? "1" : "0");
            EXPECT_EQ(outputChannels(device), 2u);
            EXPECT_EQ(visibleToClients(device), used && i == 0);
            EXPECT_EQ(nodeSeenByOthers(kPluginMixDeviceUIDs[i]).has_value(), used && i == 0);
        }
        // The desktop's lists say what it is for; Tavrin shows the name.
        if (const auto seen = nodeSeenByOthers(kPluginMixDeviceUIDs[0]); used && seen) {
            EXPECT_EQ((*seen)["node.description"].toString(),
                      "Tavrin Mix (Tavrin routing, to record)");
        }
    }
    const auto device = server_->deviceForNodeName(kPluginDeviceUID);
    EXPECT_EQ(text(device, kPropertyName), "Tavrin");
    const auto seen = nodeSeenByOthers(kPluginDeviceUID);
    ASSERT_TRUE(seen.has_value()) << "processing made no virtual device";
    EXPECT_EQ((*seen)["node.description"].toString(), "Tavrin (sound before processing)");
    // Nothing plays into a slot that is no node.
    IOProcID id = 0;
    EXPECT_EQ(server_->createIOProc(slot(2), &heardInto, nullptr, id), kStatusNotRunning);
    EXPECT_EQ(id, 0u);
}

TEST_F(PipeWireMixSlotsTest, PublishingNamingAndSizingMakeTheNodeOthersSee) {
    const auto device = slot(1);
    ASSERT_NE(device, kUnknownObject);
    Counted widths(*server_, device, global(kPropertyStreamConfiguration));

    ASSERT_EQ(write(device, kPropertyMixSlotActive, "1"), kStatusOK);
    ASSERT_EQ(write(device, kPropertyMixSlotName, "Studio Monitors"), kStatusOK);
    ASSERT_EQ(write(device, kPropertyMixSlotChannels, "4"), kStatusOK);
    // One device throughout: routing's listeners on it stay.
    EXPECT_EQ(slot(1), device);
    EXPECT_EQ(text(device, kPropertyMixSlotActive), "1");
    EXPECT_EQ(text(device, kPropertyMixSlotName), "Studio Monitors");
    EXPECT_EQ(text(device, kPropertyMixSlotChannels), "4");
    EXPECT_EQ(text(device, kPropertyName), "Studio Monitors");
    EXPECT_EQ(outputChannels(device), 4u);
    EXPECT_TRUE(test::waitFor([&] { return widths.count.load() >= 1; }))
        << "no notice of the new width on the global scope";
    EXPECT_TRUE(visibleToClients(device));
    std::optional<QJsonObject> seen;
    EXPECT_TRUE(test::waitFor([&] {
        seen = nodeSeenByOthers(kPluginMixDeviceUIDs[1]);
        return seen &&
               (*seen)["node.description"].toString() ==
                   QString::fromStdString(PipeWireMixSlots::describedName("Studio Monitors"));
    }));
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["audio.channels"].toInt(), 4);
    EXPECT_EQ((*seen)["media.class"].toString(), "Audio/Sink");

    // The empty name gives back the slot's own; withdrawing removes the node.
    ASSERT_EQ(write(device, kPropertyMixSlotName, ""), kStatusOK);
    EXPECT_EQ(text(device, kPropertyName), kPluginMixDeviceNames[1]);
    ASSERT_EQ(write(device, kPropertyMixSlotActive, "0"), kStatusOK);
    EXPECT_EQ(slot(1), device);
    EXPECT_FALSE(visibleToClients(device));
    EXPECT_TRUE(test::waitFor([&] {
        return !nodeSeenByOthers(kPluginMixDeviceUIDs[1]).has_value();
    })) << "a withdrawn slot is still a node";
    EXPECT_EQ(outputChannels(device), 4u) << "a withdrawn slot keeps its width";
}

TEST_F(PipeWireMixSlotsTest, WidthsItCannotMakeAreRefusedAndChangeNothing) {
    const auto device = slot(0);
    for (const char* bad : {"", "0", "33", "-2", "two", "2.0", "0002"}) {
        EXPECT_EQ(write(device, kPropertyMixSlotChannels, bad), kStatusUnsupportedFormat) << bad;
        EXPECT_EQ(text(device, kPropertyMixSlotChannels), "2") << bad;
    }
    EXPECT_EQ(server_->setProperty(device, global(kPropertyMixSlotName), PropertyValue::u32(3)),
              kStatusBadPropertySize);
    EXPECT_EQ(PipeWireMixSlots::channelCount("32"), 32u);
    EXPECT_EQ(PipeWireMixSlots::channelCount("1"), 1u);
}

TEST_F(PipeWireMixSlotsTest, WhatAnApplicationPlaysIntoAPublishedSlotReachesItsProcs) {
    const auto device = slot(2);
    ASSERT_EQ(write(device, kPropertyMixSlotActive, "1"), kStatusOK);

    // A proc starts at once, as routing starts one once the slot is published.
    MonitorRing ring(2, 48000 * 10);
    IOProcID id = 0;
    const test::IOProcGuard guard(*server_, device, id);
    ASSERT_EQ(server_->createIOProc(device, &heardInto, &ring, id), kStatusOK);
    ASSERT_EQ(server_->startIOProc(device, id), kStatusOK);

    TestClientDescription player;
    player.name = "Player";
    player.loops = true;
    player.deviceUID = kPluginMixDeviceUIDs[2];
    for (int f = 0; f < 48000; ++f) {
        player.frames.push_back(0.3f * float(std::sin(2 * M_PI * 300 * f / 48000.0)));
        player.frames.push_back(0.3f * float(std::sin(2 * M_PI * 750 * f / 48000.0)));
    }
    const auto client = server_->machineControl().playTestClient(player);
    ASSERT_NE(client, 0u);
    const auto heard = test::recordOnceHeard(ring, 4800, 24000);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 300, 48000), 0.3, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 750, 48000), 0.3, 0.03);
    EXPECT_LT(test::toneAmplitude(heard, 2, 0, 750, 48000), 0.01) << "the channels are crossed";

    server_->machineControl().stopTestClient(client);
    EXPECT_EQ(server_->stopIOProc(device, id), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(device, id), kStatusOK);
    EXPECT_EQ(write(device, kPropertyMixSlotActive, "0"), kStatusOK);
}

// A player at 44.1 kHz alone on a published slot runs it at its own rate (the session allows
// that rate, as a desktop may be set to); a proc that then starts on the slot reads it at the
// slot's rate, the one it is told, so its tones are at their pitch.
TEST_F(PipeWireMixSlotsTest, AProcReadsASlotAtTheSlotsRateWhateverRateAPlayerStartedItAt) {
    const auto device = slot(2);
    ASSERT_EQ(write(device, kPropertyMixSlotActive, "1"), kStatusOK);
    PropertyValue rate;
    ASSERT_EQ(server_->getProperty(device, global(kPropertyNominalSampleRate), rate), kStatusOK);
    ASSERT_EQ(rate.asF64(), std::optional<double>(48000.0));

    constexpr std::uint32_t kPlayerRate = 44100;
    std::vector<float> tones;
    for (std::size_t f = 0; f < std::size_t(kPlayerRate) * 30; ++f) {
        tones.push_back(0.25f * float(std::sin(2 * M_PI * 300 * double(f) / kPlayerRate)));
        tones.push_back(0.25f * float(std::sin(2 * M_PI * 750 * double(f) / kPlayerRate)));
    }
    const std::string wav = std::string(std::getenv("TAVRIN_HOME")) + "/slot-44k.wav";
    test::writeStereoWav(wav, tones, kPlayerRate);
    // pw-cat asks the graph for its file's rate.
    test::ChildProcess player({"pw-cat", "--playback", "--target", kPluginMixDeviceUIDs[2], "-P",
                               "{ node.name = tavrin-test-44k }", wav});
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(test::waitFor([] {
        return std::system("pw-link -l | grep -q 'tavrin-test-44k:output_FL'") == 0;
    })) << "the player never played into the slot";

    MonitorRing ring(2, 48000 * 10);
    const auto recorder = startProc(device, &heardInto, &ring);
    const test::IOProcGuard guard(*server_, device, recorder);
    const auto heard = test::recordOnceHeard(ring, 4800, 24000);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 300, 48000), 0.25, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 750, 48000), 0.25, 0.03);

    endProc(device, recorder);
    EXPECT_EQ(write(device, kPropertyMixSlotActive, "0"), kStatusOK);
}

// Routing names slot 0 after the user's device when it arms: the name is the node's, so
// the node is made again, and what plays into the slot and what records it must carry on
// with the new one, as on a device that is only renamed.
TEST_F(PipeWireMixSlotsTest, ProcsOnASlotCarryOnAcrossARename) {
    const auto device = slot(0);
    TwoTones tones;
    MonitorRing ring(2, 48000 * 10);
    const auto player = startProc(device, &TwoTones::proc, &tones);
    const test::IOProcGuard playerGuard(*server_, device, player);
    const auto recorder = startProc(device, &heardInto, &ring);
    const test::IOProcGuard recorderGuard(*server_, device, recorder);
    hearsTwoTones(ring, "before the rename");

    ASSERT_EQ(write(device, kPropertyMixSlotName, "Podcast Mix"), kStatusOK);
    ASSERT_TRUE(test::waitFor([&] {
        const auto seen = nodeSeenByOthers(kPluginMixDeviceUIDs[0]);
        return seen && (*seen)["node.description"].toString() ==
                           QString::fromStdString(PipeWireMixSlots::describedName("Podcast Mix"));
    }));
    EXPECT_EQ(slot(0), device);
    hearsTwoTones(ring, "after the rename");

    endProc(device, recorder);
    endProc(device, player);
    EXPECT_EQ(write(device, kPropertyMixSlotName, ""), kStatusOK);
}

// Routing gives slot 0 its default name back when it stops (routing off): the desktop's
// lists then show it no longer, unless Tavrin still reads or plays it; under the same id,
// a use makes it again.
TEST_F(PipeWireMixSlotsTest, RoutingLettingGoOfSlotZeroTakesItOutOfTheDesktopsLists) {
    const auto device = slot(0);
    ASSERT_EQ(write(device, kPropertyMixSlotName, "Podcast Mix"), kStatusOK);
    ASSERT_TRUE(visibleToClients(device));
    {
        MonitorRing ring(2, 48000);
        const auto recorder = startProc(device, &heardInto, &ring);
        const test::IOProcGuard recorderGuard(*server_, device, recorder);
        ASSERT_EQ(write(device, kPropertyMixSlotName, ""), kStatusOK);
        EXPECT_TRUE(visibleToClients(device)) << "a slot Tavrin reads left the desktop's lists";
        ASSERT_EQ(write(device, kPropertyMixSlotName, "Podcast Mix"), kStatusOK);
        endProc(device, recorder);
    }
    ASSERT_EQ(write(device, kPropertyMixSlotName, ""), kStatusOK);
    EXPECT_EQ(slot(0), device);
    EXPECT_FALSE(visibleToClients(device));
    EXPECT_TRUE(test::waitFor([&] {
        return !nodeSeenByOthers(kPluginMixDeviceUIDs[0]).has_value();
    })) << "routing let go of slot 0 and the desktop still lists it";
    EXPECT_EQ(text(device, kPropertyMixSlotActive), "1") << "slot 0 is always published";

    TwoTones tones;
    MonitorRing ring(2, 48000 * 10);
    const auto recorder = startProc(device, &heardInto, &ring);
    const test::IOProcGuard recorderGuard(*server_, device, recorder);
    const auto player = startProc(device, &TwoTones::proc, &tones);
    const test::IOProcGuard playerGuard(*server_, device, player);
    EXPECT_EQ(slot(0), device);
    EXPECT_TRUE(visibleToClients(device));
    hearsTwoTones(ring, "used again");
}

// A sink joins Tavrin's running graph only once the session manager has set up its ports:
// a node started before that brings the daemon down (PipeWire 0.3.65 runs it without a
// converter), taking every application's sound with it.
TEST_F(PipeWireMixSlotsTest, SinksMadeWhileTavrinPlaysLeaveTheDaemonRunning) {
    const auto playing = slot(2);
    ASSERT_EQ(write(playing, kPropertyMixSlotActive, "1"), kStatusOK);
    MonitorRing ring(2, 48000 * 10);
    IOProcID id = 0;
    const test::IOProcGuard guard(*server_, playing, id);
    ASSERT_EQ(server_->createIOProc(playing, &heardInto, &ring, id), kStatusOK);
    ASSERT_EQ(server_->startIOProc(playing, id), kStatusOK);
    TestClientDescription player;
    player.name = "Player";
    player.loops = true;
    player.deviceUID = kPluginMixDeviceUIDs[2];
    for (int f = 0; f < 48000; ++f)
        for (int c = 0; c < 2; ++c)
            player.frames.push_back(0.3f * float(std::sin(2 * M_PI * 300 * f / 48000.0)));
    const auto client = server_->machineControl().playTestClient(player);
    ASSERT_NE(client, 0u);
    ASSERT_GT(test::toneAmplitude(test::recordOnceHeard(ring, 4800, 24000), 2, 0, 300, 48000), 0.2);

    // Each width is a new node while the graph runs.
    const auto made = slot(1);
    ASSERT_EQ(write(made, kPropertyMixSlotActive, "1"), kStatusOK);
    for (int round = 0; round < 12; ++round) {
        ASSERT_EQ(write(made, kPropertyMixSlotChannels, round % 2 == 0 ? "1" : "2"), kStatusOK);
        ASSERT_TRUE(test::waitFor([&] {
            const auto seen = nodeSeenByOthers(kPluginMixDeviceUIDs[1]);
            return seen && (*seen)["audio.channels"].toInt() == (round % 2 == 0 ? 1 : 2);
        })) << "round "
            << round << ": the daemon went away or the sink was never made";
    }
    ring.take();
    const auto heard = test::recordOnceHeard(ring, 4800, 24000);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 300, 48000), 0.3, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 300, 48000), 0.3, 0.03);

    server_->machineControl().stopTestClient(client);
    EXPECT_EQ(server_->stopIOProc(playing, id), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(playing, id), kStatusOK);
    EXPECT_EQ(write(made, kPropertyMixSlotActive, "0"), kStatusOK);
    EXPECT_EQ(write(playing, kPropertyMixSlotActive, "0"), kStatusOK);
}

TEST_F(PipeWireMixSlotsTest, SlotsComeBackAsTheyWereAfterTheDaemonRestarts) {
    ASSERT_EQ(write(slot(3), kPropertyMixSlotActive, "1"), kStatusOK);
    ASSERT_EQ(write(slot(3), kPropertyMixSlotName, "Kitchen"), kStatusOK);
    ASSERT_EQ(write(slot(3), kPropertyMixSlotChannels, "1"), kStatusOK);
    std::uint64_t session = 0;
    ASSERT_TRUE(test::requestSessionRestart(session));
    ASSERT_TRUE(test::waitFor(
        "the slots to go with the daemon", [&] { return slot(0) == kUnknownObject; },
        test::sessionStartBound()));
    ASSERT_TRUE(test::waitForSessionAfter(session));
    ASSERT_TRUE(test::waitFor(
        "Tavrin's server to see the speakers on the restarted session",
        [&] { return server_->deviceForNodeName(test::kSpeakersNode) != kUnknownObject; },
        std::chrono::seconds(60)));
    // The stream side starts again at its next use.
    server_->machineControl();
    std::optional<QJsonObject> seen;
    EXPECT_TRUE(test::waitFor([&] {
        seen = nodeSeenByOthers(kPluginMixDeviceUIDs[3]);
        return seen.has_value();
    })) << "a published slot did not come back";
    if (seen) {
        EXPECT_EQ((*seen)["node.description"].toString(),
                  QString::fromStdString(PipeWireMixSlots::describedName("Kitchen")));
        EXPECT_EQ((*seen)["audio.channels"].toInt(), 1);
    }
    EXPECT_EQ(text(slot(3), kPropertyMixSlotActive), "1");
    EXPECT_EQ(outputChannels(slot(3)), 1u);
    // Slot 0, published but unused before, is no node after either.
    EXPECT_FALSE(nodeSeenByOthers(kPluginMixDeviceUIDs[0]).has_value());
    EXPECT_FALSE(nodeSeenByOthers(kPluginMixDeviceUIDs[1]).has_value());
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
