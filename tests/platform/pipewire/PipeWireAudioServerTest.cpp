// The PipeWire audio server against a real daemon: the private session of
// cmake/tests/run-on-private-pipewire (null sinks "Tavrin Test Speakers" and "Tavrin Test
// Headset", a null source "Tavrin Test Microphone"), set and read from both sides with
// the desktop's own tools.
#include "platform/audio/pipewire/PipeWireAudioServer.h"

#include "PipeWirePeer.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/ReferencePath.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pipewire/thread-loop.h>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace audio = tavrin::platform::audio;
using audio::AudioObjectID;
using audio::PropertyAddress;
using audio::PropertyValue;
using audio::pipewire::PipeWireAudioServer;
using tavrin::platform::dispatch::SerialQueue;
using tavrin::test::PipeWirePeer;
using tavrin::test::runTool;

namespace {

// A bound on a notice that never comes, not a guess at how fast one does.
constexpr auto kNoticeTime = std::chrono::seconds(30);
const char* const kSpeakers = "tavrin-test-speakers";
const char* const kHeadset = "tavrin-test-headset";
const char* const kMicrophone = "tavrin-test-microphone";
const char* const kDuplex = "tavrin-test-duplex";

PropertyAddress address(std::uint32_t selector, std::uint32_t scope = audio::kScopeGlobal) {
    return {selector, scope, audio::kElementMain};
}

// Every notice one listener registration received, in order.
class Notices {
public:
    Notices(audio::AudioServer& server, AudioObjectID object, PropertyAddress where)
        : server_(server)
        , object_(object)
        , where_(where)
        , queue_(std::make_shared<SerialQueue>("test.pipewire.notices"))
        , block_(std::make_shared<const audio::PropertyListenerFunction>(
              [this](std::uint32_t count, const PropertyAddress* addresses) {
                  std::lock_guard lock(mutex_);
                  received_.insert(received_.end(), addresses, addresses + count);
                  changed_.notify_all();
              })) {
        registered_ = server_.addPropertyListener(object_, where_, queue_, block_) == 0;
    }
    ~Notices() {
        server_.removePropertyListener(object_, where_, queue_, block_);
        queue_->drain();
    }

    bool registered() const { return registered_; }
    std::size_t count(std::uint32_t selector) {
        std::lock_guard lock(mutex_);
        return std::size_t(std::count_if(received_.begin(), received_.end(),
                                         [&](const auto& a) { return a.selector == selector; }));
    }
    std::size_t count(std::uint32_t selector, std::uint32_t scope) {
        std::lock_guard lock(mutex_);
        return std::size_t(std::count_if(received_.begin(), received_.end(), [&](const auto& a) {
            return a.selector == selector && a.scope == scope;
        }));
    }
    std::size_t total() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }
    /// Waits until at least `n` notices of the selector arrived.
    bool waitFor(std::uint32_t selector, std::size_t n = 1,
                 std::chrono::milliseconds timeout = kNoticeTime) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::size_t(
                       std::count_if(received_.begin(), received_.end(),
                                     [&](const auto& a) { return a.selector == selector; })) >= n;
        });
    }

private:
    audio::AudioServer& server_;
    AudioObjectID object_;
    PropertyAddress where_;
    std::shared_ptr<SerialQueue> queue_;
    audio::PropertyListenerBlock block_;
    bool registered_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PropertyAddress> received_;
};

// Polls until `predicate` holds (tools of another process answer in their own time; a
// busy machine's in longer).
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

class PipeWireAudioServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = PipeWireAudioServer::connect(error);
        ASSERT_TRUE(server) << error;
        server->makeOwnDevices();
        speakers = server->deviceForNodeName(kSpeakers);
        headset = server->deviceForNodeName(kHeadset);
        microphone = server->deviceForNodeName(kMicrophone);
        ASSERT_NE(speakers, 0u);
        ASSERT_NE(headset, 0u);
        ASSERT_NE(microphone, 0u);
    }

    // Each test leaves the session as it found it: speakers the default, full volume.
    void TearDown() override {
        if (!server)
            return;
        for (const auto device : {speakers, headset}) {
            server->setProperty(device, address(audio::kPropertyMute, audio::kScopeOutput),
                                PropertyValue::u32(0));
            server->setProperty(device, address(audio::kPropertyVolumeScalar, audio::kScopeOutput),
                                PropertyValue::f32(1.0f));
        }
        server->setProperty(audio::kSystemObject, address(audio::kPropertyDefaultOutputDevice),
                            PropertyValue::u32(speakers));
        // The session manager has taken the configured default before the next test.
        const bool restored = eventually([] {
            const auto out = runTool("pw-metadata", {"-n", "default", "0", "default.audio.sink"});
            return out && out->find(kSpeakers) != std::string::npos;
        });
        EXPECT_TRUE(restored) << "the speakers were not made the default again; the session's "
                                 "defaults: "
                              << sessionDefaults();
    }

    // What the session manager's metadata says of the defaults now, for a failure's message.
    static std::string sessionDefaults() {
        return runTool("pw-metadata", {"-n", "default"}).value_or("(pw-metadata did not answer)");
    }

    std::uint32_t u32(AudioObjectID object, PropertyAddress where) {
        PropertyValue v;
        EXPECT_EQ(server->getProperty(object, where, v), 0);
        return v.asU32().value_or(0xFFFFFFFF);
    }
    float f32(AudioObjectID object, PropertyAddress where) {
        PropertyValue v;
        EXPECT_EQ(server->getProperty(object, where, v), 0);
        return v.asF32().value_or(-1.0f);
    }
    std::string text(AudioObjectID object, std::uint32_t selector) {
        PropertyValue v;
        server->getProperty(object, address(selector), v);
        return v.asString().value_or("<none>");
    }
    std::vector<AudioObjectID> devices() {
        PropertyValue v;
        server->getProperty(audio::kSystemObject, address(audio::kPropertyDevices), v);
        return v.asIDList().value_or(std::vector<AudioObjectID>{});
    }
    std::string globalID(AudioObjectID device) {
        const auto node = server->deviceNode(device);
        return node ? std::to_string(node->globalID) : "none";
    }

    std::shared_ptr<PipeWireAudioServer> server;
    AudioObjectID speakers = 0;
    AudioObjectID headset = 0;
    AudioObjectID microphone = 0;
};

TEST_F(PipeWireAudioServerTest, ListsTheSessionsDevicesWithTheirProperties) {
    // The daemon's own version, whichever release runs.
    const auto kind = server->kindName();
    EXPECT_EQ(kind.rfind("PipeWire ", 0), 0u) << kind;
    EXPECT_EQ(kind.find_first_not_of("0123456789.", 9), std::string::npos) << kind;
    EXPECT_EQ(std::count(kind.begin(), kind.end(), '.'), 2) << kind;
    const auto list = devices();
    for (const auto id : {speakers, headset, microphone})
        EXPECT_NE(std::find(list.begin(), list.end(), id), list.end());
    EXPECT_EQ(u32(audio::kSystemObject, address(audio::kPropertyDefaultOutputDevice)), speakers);
    EXPECT_EQ(u32(audio::kSystemObject, address(audio::kPropertyDefaultInputDevice)), microphone);

    EXPECT_EQ(text(speakers, audio::kPropertyName), "Tavrin Test Speakers");
    EXPECT_EQ(text(speakers, audio::kPropertyDeviceUID), kSpeakers);
    EXPECT_EQ(text(microphone, audio::kPropertyName), "Tavrin Test Microphone");
    // The session's speakers, headset and microphone stand for ALSA PCMs (built in, the
    // headset on USB); a node without a card that is no ALSA PCM (the duplex node) is
    // virtual.
    const auto duplex = server->deviceForNodeName(kDuplex);
    ASSERT_NE(duplex, 0u);
    for (const auto& [device, transport] :
         {std::pair{speakers, audio::kTransportBuiltIn}, std::pair{headset, audio::kTransportUSB},
          std::pair{microphone, audio::kTransportBuiltIn},
          std::pair{duplex, audio::kTransportVirtual}})
        EXPECT_EQ(u32(device, address(audio::kPropertyTransportType)), transport)
            << text(device, audio::kPropertyName);
    // Procs on an output and on the virtual device join Tavrin's node group and run in one
    // cycle of its driver; a source's and a mix device's run on that node's own driver.
    const auto virtualDevice = server->deviceForNodeName(audio::kPluginDeviceUID);
    const auto mixDevice = server->deviceForNodeName(audio::kPluginMixDeviceUIDs[0]);
    ASSERT_NE(virtualDevice, 0u);
    ASSERT_NE(mixDevice, 0u);
    for (const auto& [device, domain] :
         {std::pair{speakers, audio::pipewire::kTavrinClockDomain},
          std::pair{headset, audio::pipewire::kTavrinClockDomain},
          std::pair{duplex, audio::pipewire::kTavrinClockDomain},
          std::pair{virtualDevice, audio::pipewire::kTavrinClockDomain}, std::pair{microphone, 0u},
          std::pair{mixDevice, 0u}})
        EXPECT_EQ(u32(device, address(audio::kPropertyClockDomain)), domain)
            << text(device, audio::kPropertyName);

    const auto channels = [&](AudioObjectID device, std::uint32_t scope) {
        PropertyValue v;
        server->getProperty(device, address(audio::kPropertyStreamConfiguration, scope), v);
        return v.asStreamConfiguration().value_or(audio::StreamConfiguration{}).totalChannels();
    };
    EXPECT_EQ(channels(speakers, audio::kScopeOutput), 2u);
    EXPECT_EQ(channels(speakers, audio::kScopeInput), 0u);
    EXPECT_EQ(channels(microphone, audio::kScopeInput), 1u);
    EXPECT_EQ(channels(microphone, audio::kScopeOutput), 0u);

    // The graph's clock as the session's settings state it.
    PropertyValue rate;
    server->getProperty(speakers, address(audio::kPropertyNominalSampleRate), rate);
    EXPECT_EQ(rate.asF64(), 48000.0);
    PropertyValue rates;
    server->getProperty(speakers, address(audio::kPropertyAvailableNominalSampleRates), rates);
    EXPECT_EQ(rates.asRangeList(),
              (std::vector<audio::ValueRange>{{44100, 44100}, {48000, 48000}, {96000, 96000}}));
    EXPECT_EQ(u32(speakers, address(audio::kPropertyBufferFrameSize)), 1024u);
    PropertyValue sizes;
    server->getProperty(speakers, address(audio::kPropertyBufferFrameSizeRange), sizes);
    EXPECT_EQ(sizes.asRangeList(), (std::vector<audio::ValueRange>{{32, 2048}}));

    PropertyValue translated = PropertyValue::string(kHeadset);
    server->getProperty(audio::kSystemObject, address(audio::kPropertyTranslateUIDToDevice),
                        translated);
    EXPECT_EQ(translated.asU32(), headset);
}

TEST_F(PipeWireAudioServerTest, ADuplexNodeIsBothAnOutputAndAnInput) {
    // The session's duplex node: four channels each way, its volume its own Props.
    const auto duplex = server->deviceForNodeName(kDuplex);
    ASSERT_NE(duplex, 0u);
    EXPECT_EQ(text(duplex, audio::kPropertyName), "Tavrin Test Duplex");
    for (const auto scope : {audio::kScopeOutput, audio::kScopeInput}) {
        SCOPED_TRACE(scope == audio::kScopeOutput ? "output" : "input");
        PropertyValue v;
        ASSERT_EQ(
            server->getProperty(duplex, address(audio::kPropertyStreamConfiguration, scope), v), 0);
        EXPECT_EQ(v.asStreamConfiguration().value_or(audio::StreamConfiguration{}).totalChannels(),
                  4u);
        ASSERT_EQ(server->getProperty(duplex, address(audio::kPropertyStreams, scope), v), 0);
        EXPECT_EQ(v.asIDList().value_or(std::vector<AudioObjectID>{}).size(), 1u);
        EXPECT_TRUE(server->hasProperty(duplex, address(audio::kPropertyLatency, scope)));
        EXPECT_NEAR(f32(duplex, address(audio::kPropertyVolumeScalar, scope)), 1.0f, 1e-6f);
        EXPECT_EQ(u32(duplex, address(audio::kPropertyMute, scope)), 0u);
    }
    PropertyValue rate;
    server->getProperty(duplex, address(audio::kPropertyNominalSampleRate), rate);
    EXPECT_EQ(rate.asF64(), 48000.0);

    // One volume for both sides, as the desktop shows it: a change from either side, or
    // from the desktop, shows on both and notifies both.
    Notices notices(*server, duplex, address(audio::kSelectorWildcard, audio::kScopeWildcard));
    const auto level = [&](std::uint32_t scope) {
        return f32(duplex, address(audio::kPropertyVolumeScalar, scope));
    };
    ASSERT_EQ(server->setProperty(duplex, address(audio::kPropertyVolumeScalar, audio::kScopeInput),
                                  PropertyValue::f32(0.5f)),
              0);
    EXPECT_TRUE(eventually([&] {
        const auto out = runTool("wpctl", {"get-volume", globalID(duplex)});
        return out && out->find("Volume: 0.50") != std::string::npos;
    }));
    ASSERT_TRUE(runTool("wpctl", {"set-volume", globalID(duplex), "0.3"}));
    EXPECT_TRUE(eventually([&] {
        return std::abs(level(audio::kScopeOutput) - 0.3f) < 0.005f &&
               std::abs(level(audio::kScopeInput) - 0.3f) < 0.005f;
    }));
    // Each change (0.5 from Tavrin, 0.3 from the desktop) is heard on both sides.
    for (const auto scope : {audio::kScopeOutput, audio::kScopeInput})
        EXPECT_TRUE(eventually([&] {
            return notices.count(audio::kPropertyVolumeScalar, scope) >= 2;
        })) << "scope "
            << scope << " heard " << notices.count(audio::kPropertyVolumeScalar, scope);
    server->setProperty(duplex, address(audio::kPropertyVolumeScalar, audio::kScopeOutput),
                        PropertyValue::f32(1.0f));

    // It can be the default output and the default input.
    for (const auto selector :
         {audio::kPropertyDefaultOutputDevice, audio::kPropertyDefaultInputDevice}) {
        ASSERT_EQ(server->setProperty(audio::kSystemObject, address(selector),
                                      PropertyValue::u32(duplex)),
                  0);
        EXPECT_EQ(u32(audio::kSystemObject, address(selector)), duplex);
    }
    // The write reaches the daemon on Tavrin's connection; another client reads it after.
    std::optional<std::string> configured;
    EXPECT_TRUE(eventually([&] {
        configured =
            runTool("pw-metadata", {"-n", "default", "0", "default.configured.audio.source"});
        return configured && configured->find(kDuplex) != std::string::npos;
    }));
    ASSERT_TRUE(configured);
    EXPECT_NE(configured->find(kDuplex), std::string::npos) << *configured;
    EXPECT_TRUE(eventually([] {
        const auto out = runTool("wpctl", {"inspect", "@DEFAULT_AUDIO_SOURCE@"});
        return out &&
               out->find(std::string("node.name = \"") + kDuplex + "\"") != std::string::npos;
    }));
    ASSERT_EQ(server->setProperty(audio::kSystemObject, address(audio::kPropertyDefaultInputDevice),
                                  PropertyValue::u32(microphone)),
              0);
}

TEST_F(PipeWireAudioServerTest, ASinkThatComesAndGoesIsNoticedWithinASecond) {
    Notices notices(*server, audio::kSystemObject, address(audio::kPropertyDevices));
    ASSERT_TRUE(notices.registered());
    PipeWirePeer peer;
    ASSERT_TRUE(peer.connected());
    const auto node = peer.createNode({{"node.name", "tavrin-test-hotplug"},
                                       {"node.description", "Hot-plugged Sink"},
                                       {"media.class", "Audio/Sink"},
                                       {"audio.position", "FL,FR"}});
    ASSERT_TRUE(node);
    ASSERT_TRUE(notices.waitFor(audio::kPropertyDevices, 1));
    const auto added = server->deviceForNodeName("tavrin-test-hotplug");
    ASSERT_NE(added, 0u);
    EXPECT_EQ(text(added, audio::kPropertyName), "Hot-plugged Sink");

    peer.destroyNode(*node);
    ASSERT_TRUE(notices.waitFor(audio::kPropertyDevices, 2));
    EXPECT_EQ(server->deviceForNodeName("tavrin-test-hotplug"), 0u);
    PropertyValue gone;
    EXPECT_EQ(server->getProperty(added, address(audio::kPropertyName), gone),
              audio::kStatusBadObject);

    // A node that comes back is another device: its old id is never reused.
    const auto again = peer.createNode({{"node.name", "tavrin-test-hotplug"},
                                        {"media.class", "Audio/Sink"},
                                        {"audio.position", "FL,FR"}});
    ASSERT_TRUE(again);
    ASSERT_TRUE(notices.waitFor(audio::kPropertyDevices, 3));
    const auto returned = server->deviceForNodeName("tavrin-test-hotplug");
    EXPECT_NE(returned, 0u);
    EXPECT_NE(returned, added);
}

// A node another program makes and removes within milliseconds (a desktop churning them)
// is never bound: neither it nor its ports ever show in the mirror, it makes no device and
// no notice, and nothing of it is left once it would have been due.
TEST_F(PipeWireAudioServerTest, ANodeGoneWithinMillisecondsIsNeverBoundAndLeavesNothing) {
    const std::string name = "tavrin-test-fleeting";
    Notices notices(*server, audio::kSystemObject, address(audio::kPropertyDevices));
    ASSERT_TRUE(notices.registered());
    std::mutex madeMutex;
    std::set<std::string> made;
    server->setDeviceMadeHookForTest([&](const std::string& nodeName) {
        std::lock_guard lock(madeMutex);
        made.insert(nodeName);
    });
    const std::shared_ptr<void> unhook(
        nullptr, [this](void*) { server->setDeviceMadeHookForTest(nullptr); });
    PipeWirePeer peer;
    ASSERT_TRUE(peer.connected());

    // The mirror is looked at every millisecond from before the node is made until well
    // after it would have been bound. A take in which the machine held the other program
    // so long that its node stood for the best part of the delay proves nothing: it is
    // taken again (three takes at most).
    std::atomic<bool> nodeSeen{false};
    std::atomic<bool> portSeen{false};
    std::chrono::steady_clock::duration lived{};
    std::size_t noticesBefore = 0;
    for (int take = 0; take < 3; ++take) {
        std::atomic<bool> watching{true};
        std::atomic<std::uint32_t> nodeID{0};
        nodeSeen = false;
        portSeen = false;
        noticesBefore = notices.total();
        {
            std::lock_guard lock(madeMutex);
            made.clear();
        }
        std::thread watcher([&] {
            while (watching) {
                const auto graph = server->graph().snapshot();
                for (const auto& [id, node] : graph.nodes)
                    if (node.property("node.name") == name)
                        nodeSeen = true;
                for (const auto& [id, port] : graph.ports)
                    if (nodeID != 0 && port.node == nodeID)
                        portSeen = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto createdAt = std::chrono::steady_clock::now();
        const auto node = peer.createNode(
            {{"node.name", name}, {"media.class", "Audio/Sink"}, {"audio.position", "FL,FR"}});
        if (node)
            nodeID = peer.globalID(*node).value_or(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (node)
            peer.destroyNode(*node);
        lived = std::chrono::steady_clock::now() - createdAt;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        watching = false;
        watcher.join();
        ASSERT_TRUE(node);
        ASSERT_NE(nodeID, 0u);
        if (lived < std::chrono::milliseconds(100))
            break;
    }
    ASSERT_LT(lived, std::chrono::milliseconds(100))
        << "the machine kept the other program's node for "
        << std::chrono::duration_cast<std::chrono::milliseconds>(lived).count()
        << " ms in every take";

    EXPECT_FALSE(nodeSeen);
    EXPECT_FALSE(portSeen);
    EXPECT_EQ(server->deviceForNodeName(name), 0u);
    EXPECT_EQ(notices.total(), noticesBefore);
    {
        std::lock_guard lock(madeMutex);
        EXPECT_EQ(made.count(name), 0u);
    }
    audio::pipewire::PipeWireConnection::Lock lock(server->connection());
    EXPECT_FALSE(server->graph().nodeExistsLocked(name));
}

// Whether a node of a name exists (what the default output's recovery asks before it takes
// the default back from a Tavrin that seems gone) counts a node from the moment its global
// arrives, before the mirror binds it.
TEST_F(PipeWireAudioServerTest, ANodeExistsForTheDefaultsRecoveryBeforeItIsBound) {
    const std::string name = "tavrin-test-early";
    PipeWirePeer peer;
    ASSERT_TRUE(peer.connected());
    std::set<std::uint32_t> portsBefore;
    for (const auto& [id, port] : server->graph().snapshot().ports)
        portsBefore.insert(id);
    ASSERT_TRUE(peer.createNode(
        {{"node.name", name}, {"media.class", "Audio/Sink"}, {"audio.position", "FL,FR"}}));
    // The registry sends globals in order, and a filter's port shows at once: once the port
    // of a filter made after the node is in the mirror, so is the node's global.
    ASSERT_TRUE(peer.createFilter("tavrin-test-early-marker"));
    ASSERT_TRUE(eventually([&] {
        for (const auto& [id, port] : server->graph().snapshot().ports)
            if (portsBefore.count(id) == 0 && port.name == "in_0")
                return true;
        return false;
    }));
    audio::pipewire::PipeWireConnection::Lock lock(server->connection());
    EXPECT_TRUE(server->graph().nodeExistsLocked(name));
}

// A device another program adds is listed within the device self-check's bound of a
// second, as it is by then: its description, its channels and a volume set before Tavrin
// looked at it.
TEST_F(PipeWireAudioServerTest, ADeviceThatStaysIsListedWithItsFormatAndVolumeWithinASecond) {
    const std::string name = "tavrin-test-stays";
    PipeWirePeer peer;
    ASSERT_TRUE(peer.connected());
    const auto made = std::chrono::steady_clock::now();
    const auto node = peer.createNode({{"node.name", name},
                                       {"node.description", "Sink That Stays"},
                                       {"media.class", "Audio/Sink"},
                                       {"audio.position", "FL,FR"}});
    ASSERT_TRUE(node);
    // Linear 0.125 on each channel is 0.5 on the scale the desktop shows.
    ASSERT_TRUE(peer.setVolume(*node, 0.125f, 2));
    const auto volume = address(audio::kPropertyVolumeScalar, audio::kScopeOutput);
    AudioObjectID device = 0;
    const bool listed = eventually(
        [&] {
            device = server->deviceForNodeName(name);
            PropertyValue level;
            return device != 0 && server->getProperty(device, volume, level) == 0 &&
                   std::abs(level.asF32().value_or(-1.0f) - 0.5f) < 0.005f;
        },
        std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - made;
    ASSERT_TRUE(listed);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(text(device, audio::kPropertyName), "Sink That Stays");
    PropertyValue configuration;
    server->getProperty(device, address(audio::kPropertyStreamConfiguration, audio::kScopeOutput),
                        configuration);
    EXPECT_EQ(configuration.asStreamConfiguration()
                  .value_or(audio::StreamConfiguration{})
                  .totalChannels(),
              2u);
}

// A change of the graph remakes the devices of the nodes it touched and no other: an
// unchanged device keeps its object and hears nothing, however busy the graph is.
TEST_F(PipeWireAudioServerTest, AChangeRemakesOnlyTheDevicesOfWhatItTouched) {
    const auto wildcard = address(audio::kSelectorWildcard, audio::kScopeWildcard);
    const auto volume = address(audio::kPropertyVolumeScalar, audio::kScopeOutput);
    const auto sink = [](const std::string& name) {
        return std::map<std::string, std::string>{
            {"node.name", name}, {"media.class", "Audio/Sink"}, {"audio.position", "FL,FR"}};
    };
    PipeWirePeer peer;
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.createNode(sink("tavrin-test-changed")));
    ASSERT_TRUE(peer.createNode(sink("tavrin-test-marker")));
    const auto removed = peer.createNode(sink("tavrin-test-removed"));
    ASSERT_TRUE(removed);
    // Known by its name: the session's own clients (the session manager's) may come
    // meanwhile on a busy machine.
    constexpr const char* kLeavingName = "Tavrin Test Peer that leaves";
    std::optional<PipeWirePeer> leaving(std::in_place, kLeavingName);
    ASSERT_TRUE(leaving->connected() && leaving->roundTrip());
    const auto leavingID = [&]() -> std::uint32_t {
        for (const auto& [id, client] : server->graph().snapshot().clients)
            if (client.property("application.name") == kLeavingName)
                return id;
        return 0;
    };
    ASSERT_TRUE(eventually([&] {
        return server->deviceForNodeName("tavrin-test-changed") != 0 &&
               server->deviceForNodeName("tavrin-test-marker") != 0 &&
               server->deviceForNodeName("tavrin-test-removed") != 0 && leavingID() != 0;
    }));
    const std::uint32_t leavingClient = leavingID();
    const auto changed = server->deviceForNodeName("tavrin-test-changed");
    // The changed sink plays all along: PipeWire 1.4 applies a volume to a device only once
    // it has run, and a device that stops running is suspended seconds later, which would
    // remake it in the middle of the cases. It runs before the cases start (its running
    // format in the mirror), and a write of the marker's takes that in before they do.
    std::atomic<int> cycles{0};
    const audio::AudioDeviceIOProc count =
        [](AudioObjectID, const audio::AudioTimeStamp*, const audio::AudioBufferList*,
           const audio::AudioTimeStamp*, audio::AudioBufferList*, const audio::AudioTimeStamp*,
           void* data) -> audio::OSStatus {
        static_cast<std::atomic<int>*>(data)->fetch_add(1, std::memory_order_relaxed);
        return 0;
    };
    audio::IOProcID playing = 0;
    ASSERT_EQ(server->createIOProc(changed, count, &cycles, playing), 0);
    tavrin::test::IOProcGuard stillPlaying(*server, changed, playing);
    ASSERT_EQ(server->startIOProc(changed, playing), 0);
    ASSERT_TRUE(eventually([&] {
        if (cycles.load(std::memory_order_relaxed) < 4)
            return false;
        for (const auto& [id, node] : server->graph().snapshot().nodes)
            if (node.property("node.name") == "tavrin-test-changed")
                return node.runningFormat.has_value();
        return false;
    }));
    const auto marker = server->deviceForNodeName("tavrin-test-marker");
    // Every device but the marker, Tavrin's own among them, is one a change elsewhere
    // must leave alone.
    std::set<std::string> bystanders;
    for (const auto device : devices())
        if (const auto node = server->deviceNode(device); node && device != marker)
            bystanders.insert(node->nodeName);
    ASSERT_GE(bystanders.count(kSpeakers), 1u);

    std::mutex madeMutex;
    std::set<std::string> made;
    server->setDeviceMadeHookForTest([&](const std::string& nodeName) {
        std::lock_guard lock(madeMutex);
        made.insert(nodeName);
    });
    // The hook goes before what it writes to, however the test ends.
    const std::shared_ptr<void> unhook(
        nullptr, [this](void*) { server->setDeviceMadeHookForTest(nullptr); });
    Notices speakersHeard(*server, speakers, wildcard);
    Notices headsetHeard(*server, headset, wildcard);
    Notices changedHeard(*server, changed, wildcard);
    // By port, node and name: the daemon gives the ids of gone ones to the next ones.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::string>> portsBefore;
    const auto newPortOfNoDevice = [&] {
        const auto graph = server->graph().snapshot();
        for (const auto& [id, port] : graph.ports)
            if (portsBefore.count({id, port.node, port.name}) == 0 &&
                graph.nodes.count(port.node) == 0 && graph.streams.count(port.node) == 0)
                return true;
        return false;
    };

    struct Case {
        const char* change;
        std::function<bool()> make;
        // Until the change is in Tavrin's table, or in the mirror where the table shows
        // nothing of it.
        std::function<bool()> shows;
        std::set<std::string> remade;
    };
    const std::vector<Case> cases = {
        {"a node added",
         [&] { return peer.createNode(sink("tavrin-test-added")).has_value(); },
         [&] { return server->deviceForNodeName("tavrin-test-added") != 0; },
         {"tavrin-test-added"}},
        {"a node removed",
         [&] {
             peer.destroyNode(*removed);
             return true;
         },
         [&] { return server->deviceForNodeName("tavrin-test-removed") == 0; },
         {}},
        {"a property changed",
         [&] { return runTool("wpctl", {"set-volume", globalID(changed), "0.4"}).has_value(); },
         [&] { return std::abs(f32(changed, volume) - 0.4f) < 0.005f; },
         {"tavrin-test-changed"}},
        {"a port added",
         [&] { return peer.createFilter("tavrin-test-ports"); },
         newPortOfNoDevice,
         {}},
        {"a client gone",
         [&] {
             leaving.reset();
             return true;
         },
         [&] { return server->graph().snapshot().clients.count(leavingClient) == 0; },
         {}},
    };
    float markerLevel = 0.95f;
    ASSERT_EQ(server->setProperty(marker, volume, PropertyValue::f32(markerLevel)), 0);
    for (const auto& c : cases) {
        for (const auto& [id, port] : server->graph().snapshot().ports)
            portsBefore.insert({id, port.node, port.name});
        {
            std::lock_guard lock(madeMutex);
            made.clear();
        }
        ASSERT_TRUE(c.make()) << c.change;
        ASSERT_TRUE(eventually(c.shows)) << c.change;
        // A write of Tavrin's own rebuilds before it returns, with every change the mirror
        // held: the change above is applied once the marker's level is.
        markerLevel -= 0.1f;
        ASSERT_EQ(server->setProperty(marker, volume, PropertyValue::f32(markerLevel)), 0);
        std::set<std::string> remade;
        {
            std::lock_guard lock(madeMutex);
            remade = made;
        }
        for (const auto& name : c.remade)
            EXPECT_EQ(remade.count(name), 1u) << c.change << ": " << name << " was not made again";
        for (const auto& name : bystanders) {
            if (c.remade.count(name) == 0) {
                EXPECT_EQ(remade.count(name), 0u) << c.change << ": " << name << " was made again";
            }
        }
    }
    EXPECT_TRUE(changedHeard.waitFor(audio::kPropertyVolumeScalar));
    EXPECT_EQ(speakersHeard.total(), 0u);
    EXPECT_EQ(headsetHeard.total(), 0u);
}

TEST_F(PipeWireAudioServerTest, DefaultOutputChosenInTavrinIsTheDesktopsChoice) {
    Notices notices(*server, audio::kSystemObject, address(audio::kPropertyDefaultOutputDevice));
    ASSERT_EQ(server->setProperty(audio::kSystemObject,
                                  address(audio::kPropertyDefaultOutputDevice),
                                  PropertyValue::u32(headset)),
              0);
    EXPECT_EQ(u32(audio::kSystemObject, address(audio::kPropertyDefaultOutputDevice)), headset);
    EXPECT_TRUE(notices.waitFor(audio::kPropertyDefaultOutputDevice));

    // Written where the desktop's settings write it, and taken by the session manager.
    const auto configured =
        runTool("pw-metadata", {"-n", "default", "0", "default.configured.audio.sink"});
    ASSERT_TRUE(configured);
    EXPECT_NE(configured->find(kHeadset), std::string::npos) << *configured;
    EXPECT_TRUE(eventually([] {
        const auto out = runTool("wpctl", {"inspect", "@DEFAULT_AUDIO_SINK@"});
        return out &&
               out->find(std::string("node.name = \"") + kHeadset + "\"") != std::string::npos;
    }));
    // Once: the session manager's own write of the same choice is no change.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(notices.count(audio::kPropertyDefaultOutputDevice), 1u);

    // An input is no output.
    EXPECT_EQ(server->setProperty(audio::kSystemObject,
                                  address(audio::kPropertyDefaultOutputDevice),
                                  PropertyValue::u32(microphone)),
              audio::kStatusIllegalOperation);
}

// The stream side's graph observer locks the loop (the cycle's links ask the streams for
// their nodes). A default written from this thread changes the graph on this thread: the
// observer hears it with the loop's lock already held, as on the loop thread. Heard
// without it, the observer waited for the loop while the loop thread, in its next change,
// waited for the observer: Tavrin hung after a daemon restart.
TEST_F(PipeWireAudioServerTest, AChangeMadeOffTheLoopReachesTheGraphObserverWithTheLoopLocked) {
    auto* loop = server->connection().threadLoop();
    std::atomic<int> heardOffTheLoop{0};
    std::atomic<bool> otherTookTheLoop{false};
    std::atomic<bool> otherTookItWhileHeard{false};
    std::optional<std::thread> other;
    server->setGraphObserver([&](const audio::pipewire::GraphSnapshot&) {
        if (pw_thread_loop_in_thread(loop) || heardOffTheLoop++ != 0)
            return;
        // Another thread that locks the loop gets it only once this call is over.
        other.emplace([&] {
            pw_thread_loop_lock(loop);
            otherTookTheLoop = true;
            pw_thread_loop_unlock(loop);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        otherTookItWhileHeard = otherTookTheLoop.load();
    });
    ASSERT_EQ(server->setProperty(audio::kSystemObject,
                                  address(audio::kPropertyDefaultOutputDevice),
                                  PropertyValue::u32(headset)),
              0);
    server->setGraphObserver(nullptr);
    ASSERT_GE(heardOffTheLoop.load(), 1) << "the write was not heard on this thread";
    ASSERT_TRUE(other);
    other->join();
    EXPECT_TRUE(otherTookTheLoop);
    EXPECT_FALSE(otherTookItWhileHeard) << "the observer heard the change without the loop's lock";
}

TEST_F(PipeWireAudioServerTest, DefaultOutputChosenOnTheDesktopIsNoticed) {
    Notices notices(*server, audio::kSystemObject, address(audio::kPropertyDefaultOutputDevice));
    ASSERT_TRUE(runTool("wpctl", {"set-default", globalID(headset)}));
    ASSERT_TRUE(notices.waitFor(audio::kPropertyDefaultOutputDevice))
        << "the session's defaults: " << sessionDefaults();
    EXPECT_EQ(u32(audio::kSystemObject, address(audio::kPropertyDefaultOutputDevice)), headset);
}

TEST_F(PipeWireAudioServerTest, VolumeAndMuteGoBothWays) {
    const auto volume = address(audio::kPropertyVolumeScalar, audio::kScopeOutput);
    const auto mute = address(audio::kPropertyMute, audio::kScopeOutput);
    Notices notices(*server, headset, address(audio::kSelectorWildcard, audio::kScopeWildcard));

    // Tavrin's level is the one the desktop shows.
    ASSERT_EQ(server->setProperty(headset, volume, PropertyValue::f32(0.5f)), 0);
    EXPECT_TRUE(eventually([&] {
        const auto out = runTool("wpctl", {"get-volume", globalID(headset)});
        return out && out->find("Volume: 0.50") != std::string::npos;
    }));
    ASSERT_TRUE(notices.waitFor(audio::kPropertyVolumeScalar, 1));

    ASSERT_TRUE(runTool("wpctl", {"set-volume", globalID(headset), "0.3"}));
    ASSERT_TRUE(notices.waitFor(audio::kPropertyVolumeScalar, 2));
    EXPECT_NEAR(f32(headset, volume), 0.3f, 0.005f);

    ASSERT_EQ(server->setProperty(headset, mute, PropertyValue::u32(1)), 0);
    EXPECT_TRUE(eventually([&] {
        const auto out = runTool("wpctl", {"get-volume", globalID(headset)});
        return out && out->find("[MUTED]") != std::string::npos;
    }));
    ASSERT_TRUE(notices.waitFor(audio::kPropertyMute, 1));
    ASSERT_TRUE(runTool("wpctl", {"set-mute", globalID(headset), "0"}));
    ASSERT_TRUE(notices.waitFor(audio::kPropertyMute, 2));
    EXPECT_EQ(u32(headset, mute), 0u);
    // The other device heard nothing of it.
    EXPECT_NEAR(f32(speakers, volume), 1.0f, 1e-6f);
}

// PipeWire lets no client hold a device on its own: the owner cannot be set, so the engine
// and the settings can say so instead of taking it and being refused.
TEST_F(PipeWireAudioServerTest, ExclusiveAccessIsNeitherOfferedNorTaken) {
    const auto owner = address(audio::kPropertyHogMode, audio::kScopeGlobal);
    for (const auto device : {speakers, headset}) {
        bool settable = true;
        ASSERT_EQ(server->isPropertySettable(device, owner, settable), audio::kStatusOK);
        EXPECT_FALSE(settable);
        EXPECT_NE(server->setProperty(device, owner, PropertyValue::i32(std::int32_t(getpid()))),
                  audio::kStatusOK);
        PropertyValue value;
        ASSERT_EQ(server->getProperty(device, owner, value), audio::kStatusOK);
        EXPECT_EQ(value.asI32(), -1) << "nobody holds it";
        EXPECT_EQ(server->setProperty(device, owner, PropertyValue::i32(-1)), audio::kStatusOK)
            << "giving it back always succeeds";
    }
}

TEST_F(PipeWireAudioServerTest, AWriteThatChangesNothingNotifiesNothing) {
    const auto volume = address(audio::kPropertyVolumeScalar, audio::kScopeOutput);
    const auto mute = address(audio::kPropertyMute, audio::kScopeOutput);
    Notices device(*server, speakers, address(audio::kSelectorWildcard, audio::kScopeWildcard));
    Notices system(*server, audio::kSystemObject,
                   address(audio::kSelectorWildcard, audio::kScopeWildcard));

    EXPECT_EQ(server->setProperty(speakers, volume, PropertyValue::f32(f32(speakers, volume))), 0);
    EXPECT_EQ(server->setProperty(speakers, mute, PropertyValue::u32(0)), 0);
    EXPECT_EQ(server->setProperty(audio::kSystemObject,
                                  address(audio::kPropertyDefaultOutputDevice),
                                  PropertyValue::u32(speakers)),
              0);
    // A real change on each object after them: any notice of the writes above would have
    // been delivered before these.
    ASSERT_EQ(server->setProperty(speakers, mute, PropertyValue::u32(1)), 0);
    ASSERT_EQ(server->setProperty(audio::kSystemObject,
                                  address(audio::kPropertyDefaultSystemOutputDevice),
                                  PropertyValue::u32(headset)),
              0);
    ASSERT_TRUE(device.waitFor(audio::kPropertyMute));
    ASSERT_TRUE(system.waitFor(audio::kPropertyDefaultSystemOutputDevice));
    EXPECT_EQ(device.total(), 1u);
    EXPECT_EQ(system.total(), 1u);
    server->setProperty(audio::kSystemObject, address(audio::kPropertyDefaultSystemOutputDevice),
                        PropertyValue::u32(speakers));
}

TEST_F(PipeWireAudioServerTest, NodesTavrinCannotUseAreRefusedAndTheRestGoesOn) {
    Notices notices(*server, audio::kSystemObject, address(audio::kPropertyDevices));
    PipeWirePeer peer;
    ASSERT_TRUE(peer.connected());
    const std::vector<std::map<std::string, std::string>> refused = {
        {{"audio.channels", "0"}},
        {{"audio.channels", "64"}},
        {{"audio.rate", "768000"}},
        {{"audio.rate", "0"}},
    };
    int index = 0;
    for (auto props : refused) {
        props["node.name"] = "tavrin-test-refused-" + std::to_string(index++);
        props["media.class"] = "Audio/Sink";
        ASSERT_TRUE(peer.createNode(props));
    }
    // A usable node made after them, with a name from outside that needs cleaning.
    ASSERT_TRUE(peer.createNode({{"node.name", "tavrin-test-after"},
                                 {"node.description", "Odd\x01\x1b Name\xff\u202e"},
                                 {"media.class", "Audio/Sink"},
                                 {"audio.position", "FL,FR"}}));
    ASSERT_TRUE(eventually([&] { return server->deviceForNodeName("tavrin-test-after") != 0; }));
    for (int i = 0; i < index; ++i)
        EXPECT_EQ(server->deviceForNodeName("tavrin-test-refused-" + std::to_string(i)), 0u) << i;
    EXPECT_EQ(text(server->deviceForNodeName("tavrin-test-after"), audio::kPropertyName),
              "Odd Name\uFFFD");
}

TEST_F(PipeWireAudioServerTest, ADaemonThatRestartsIsFoundAgainWithNewDeviceIds) {
    Notices notices(*server, audio::kSystemObject, address(audio::kPropertyDevices));
    const auto before = speakers;
    std::uint64_t session = 0;
    ASSERT_TRUE(tavrin::test::requestSessionRestart(session));

    // While the daemon is gone its devices are too, and reads of them fail at once. The
    // runner stops the daemon before it starts another.
    ASSERT_TRUE(eventually([&] { return server->deviceForNodeName(kSpeakers) == 0; },
                           tavrin::test::sessionStartBound()))
        << "Tavrin's server still lists the speakers of the daemon that went";
    PropertyValue gone;
    EXPECT_EQ(server->getProperty(before, address(audio::kPropertyName), gone),
              audio::kStatusBadObject);
    EXPECT_EQ(server->setProperty(audio::kSystemObject,
                                  address(audio::kPropertyDefaultOutputDevice),
                                  PropertyValue::u32(before)),
              audio::kStatusBadObject);

    // Back without anyone's help: the same nodes, as new devices, once the session is.
    ASSERT_TRUE(tavrin::test::waitForSessionAfter(session));
    ASSERT_TRUE(eventually(
        [&] {
            return server->deviceForNodeName(kSpeakers) != 0 &&
                   server->deviceForNodeName(kHeadset) != 0 &&
                   u32(audio::kSystemObject, address(audio::kPropertyDefaultOutputDevice)) != 0;
        },
        std::chrono::seconds(60)))
        << "Tavrin's server did not see the speakers, the headset and a default output on the "
           "restarted session within 60 s";
    speakers = server->deviceForNodeName(kSpeakers);
    headset = server->deviceForNodeName(kHeadset);
    EXPECT_NE(speakers, before);
    // Notices arrive on the listener's queue, after the change.
    EXPECT_TRUE(eventually([&] { return notices.count(audio::kPropertyDevices) >= 2; }))
        << notices.count(audio::kPropertyDevices);
    EXPECT_EQ(text(speakers, audio::kPropertyName), "Tavrin Test Speakers");
}

// The choice of server at start, in this process's environment (the private session).
class AudioServerSelectionTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = audio::AudioServer::install(nullptr); }
    void TearDown() override {
        audio::AudioServer::install(previous_);
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void setEnvironment(const std::string& name, const char* value) {
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::shared_ptr<audio::AudioServer> previous_;
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(AudioServerSelectionTest, ADaemonThatAnswersIsChosenUnlessSomethingElseIsAsked) {
    struct Case {
        const char* server;
        const char* machine;
        const char* kind;
    };
    const Case cases[] = {{nullptr, nullptr, "PipeWire"},
                          {"pipewire", nullptr, "PipeWire"},
                          {"simulated", nullptr, "simulated machine"},
                          {nullptr, "/nonexistent/machine.json", "simulated machine"}};
    for (const auto& c : cases) {
        setEnvironment("TAVRIN_AUDIO_SERVER", c.server);
        setEnvironment("TAVRIN_AUDIO_MACHINE", c.machine);
        audio::AudioServer::install(nullptr);
        std::string error;
        ASSERT_TRUE(audio::AudioServer::select(&error)) << error;
        EXPECT_EQ(audio::AudioServer::current().kindName().rfind(c.kind, 0), 0u)
            << (c.server ? c.server : "-") << " " << (c.machine ? c.machine : "-") << ": "
            << audio::AudioServer::current().kindName();
    }
}

TEST_F(AudioServerSelectionTest, AForcedDaemonThatDoesNotAnswerIsAnErrorNamingItsSocket) {
    setEnvironment("TAVRIN_AUDIO_SERVER", "pipewire");
    setEnvironment("TAVRIN_AUDIO_MACHINE", nullptr);
    setEnvironment("PIPEWIRE_REMOTE", "/nonexistent/tavrin-no-daemon");
    std::string error;
    EXPECT_FALSE(audio::AudioServer::select(&error));
    EXPECT_NE(error.find("/nonexistent/tavrin-no-daemon"), std::string::npos) << error;
    // Without a forced choice the same absence means the simulated machine.
    setEnvironment("TAVRIN_AUDIO_SERVER", nullptr);
    ASSERT_TRUE(audio::AudioServer::select(&error));
    EXPECT_EQ(audio::AudioServer::current().kindName(), "simulated machine");
}

} // namespace
