// The server's IO procs and machine control, through the server itself.
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireConnection.h"
#include "platform/audio/pipewire/PipeWireDefaultMetadata.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/log/Log.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <sstream>
#include <string>
#include <thread>

namespace tavrin::platform::audio::pipewire {
namespace {

/// 500 Hz left, 1250 Hz right, at the session's rate.
OSStatus serverTone(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                    const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                    void* data) {
    auto& played = *static_cast<std::atomic<std::uint64_t>*>(data);
    auto* samples = static_cast<float*>(out->buffers[0].data);
    const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
    std::uint64_t phase = played.load(std::memory_order_relaxed);
    for (std::size_t f = 0; f < frames; ++f, ++phase) {
        samples[2 * f] = 0.25f * float(std::sin(2 * M_PI * 500 * double(phase) / 48000));
        samples[2 * f + 1] = 0.25f * float(std::sin(2 * M_PI * 1250 * double(phase) / 48000));
    }
    played.store(phase, std::memory_order_relaxed);
    return 0;
}

class PipeWireAudioServerIOTest : public test::PipeWireServerTest {
protected:
};

TEST_F(PipeWireAudioServerIOTest, AnIOProcOnTheSpeakersIsHeardOnBothChannels) {
    const auto speakers = server_->deviceForNodeName(test::kSpeakersNode);
    ASSERT_NE(speakers, kUnknownObject);
    auto& machine = server_->machineControl();
    ASSERT_TRUE(machine.monitorOutput(speakers));
    EXPECT_EQ(machine.monitoredChannels(speakers), 2u);

    std::atomic<std::uint64_t> phase{0};
    IOProcID id = 0;
    const test::IOProcGuard guard(*server_, speakers, id);
    ASSERT_EQ(server_->createIOProc(speakers, &serverTone, &phase, id), kStatusOK);
    ASSERT_EQ(server_->startIOProc(speakers, id), kStatusOK);
    ASSERT_TRUE(test::waitFor([&] { return phase > 24000; }));
    // Judged against the reference path: a stretch the machine broke is heard again.
    const auto heard = test::hearOnceSounding(machine, speakers, 24000);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 500, 48000), 0.25, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 1250, 48000), 0.25, 0.03);

    EXPECT_EQ(server_->stopIOProc(speakers, id), kStatusOK);
    const auto stoppedAt = phase.load();
    const auto count = machine.monitoredFrameCount(speakers);
    ASSERT_TRUE(
        test::waitFor([&] { return machine.monitoredFrameCount(speakers) > count + 4096; }));
    EXPECT_EQ(phase.load(), stoppedAt) << "the proc ran after stop returned";
    EXPECT_EQ(server_->destroyIOProc(speakers, id), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(speakers, id), kStatusIllegalOperation);
}

/// Ends itself through the server from inside its own call once armed, and counts its
/// calls after that.
struct SelfEndingServerProc {
    AudioServer* server = nullptr;
    IOProcID id = 0;
    bool destroy = false;
    std::atomic<bool> armed{false};
    std::atomic<OSStatus> status{-1};
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> callsAfter{0};
    static OSStatus proc(AudioObjectID device, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<SelfEndingServerProc*>(data);
        self.calls.fetch_add(1);
        if (self.status.load() != -1)
            self.callsAfter.fetch_add(1);
        else if (self.armed.load())
            self.status = self.destroy ? self.server->destroyIOProc(device, self.id)
                                       : self.server->stopIOProc(device, self.id);
        return 0;
    }
};

TEST_F(PipeWireAudioServerIOTest, AProcEndsItselfThroughTheServerWithoutWaitingOnTheLoop) {
    // Another proc keeps the speakers' graph running once the tested one has ended.
    std::atomic<std::uint64_t> clock{0};
    IOProcID clockID = 0;
    const test::IOProcGuard clockGuard(*server_, speakers_, clockID);
    ASSERT_EQ(server_->createIOProc(speakers_, &serverTone, &clock, clockID), kStatusOK);
    ASSERT_EQ(server_->startIOProc(speakers_, clockID), kStatusOK);
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "stop");
        SelfEndingServerProc self;
        self.server = server_.get();
        self.destroy = destroy;
        const test::IOProcGuard guard(*server_, speakers_, self.id);
        ASSERT_EQ(server_->createIOProc(speakers_, &SelfEndingServerProc::proc, &self, self.id),
                  kStatusOK);
        ASSERT_EQ(server_->startIOProc(speakers_, self.id), kStatusOK);
        ASSERT_TRUE(test::waitFor(
            "the proc to run", [&] { return self.calls.load() > 2; }, std::chrono::seconds(20)));
        {
            // The thread loop held elsewhere, as a caller of the server may hold it: the
            // data thread's call must not wait for it (nor for any other lock).
            PipeWireConnection::Lock held(server_->connection());
            self.armed = true;
            EXPECT_TRUE(test::waitFor(
                "the proc's own call to end it to return while the loop "
                "is held elsewhere",
                [&] { return self.status.load() != -1; }, std::chrono::seconds(20)));
        }
        ASSERT_TRUE(test::waitFor(
            "the proc's own call to end it to return", [&] { return self.status.load() != -1; },
            std::chrono::seconds(20)));
        EXPECT_EQ(self.status.load(), kStatusOK);
        const auto clockNow = clock.load();
        ASSERT_TRUE(test::waitFor(
            "the speakers to run on", [&] { return clock.load() > clockNow + 9600; },
            std::chrono::seconds(20)));
        EXPECT_EQ(self.callsAfter.load(), 0u) << "the proc ran after it ended itself";
        if (destroy) {
            // Its id is gone from outside at once, and the server hands out the next one.
            EXPECT_EQ(server_->startIOProc(speakers_, self.id), kStatusIllegalOperation);
            EXPECT_EQ(server_->destroyIOProc(speakers_, self.id), kStatusIllegalOperation);
            self.id = 0;
        } else {
            EXPECT_EQ(server_->destroyIOProc(speakers_, self.id), kStatusOK);
            self.id = 0;
        }
    }
}

/// The frames of the last cycle a proc was handed.
OSStatus cycleFrames(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                     const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                     void* data) {
    static_cast<std::atomic<std::uint32_t>*>(data)->store(
        out->buffers[0].dataByteSize / (2 * sizeof(float)), std::memory_order_relaxed);
    return 0;
}

TEST_F(PipeWireAudioServerIOTest, ABufferSizeAskedForADeviceIsTheQuantumItsProcsRunAt) {
    const auto speakers = server_->deviceForNodeName(test::kSpeakersNode);
    ASSERT_NE(speakers, kUnknownObject);
    const PropertyAddress size{kPropertyBufferFrameSize, kScopeGlobal, kElementMain};
    const auto read = [&] {
        PropertyValue v;
        server_->getProperty(speakers, size, v);
        return v.asU32().value_or(0);
    };
    ASSERT_EQ(read(), 1024u);
    // Outside clock.min-quantum ... clock.max-quantum: refused.
    EXPECT_EQ(server_->setProperty(speakers, size, PropertyValue::u32(16)),
              kStatusIllegalOperation);
    EXPECT_EQ(server_->setProperty(speakers, size, PropertyValue::u32(4096)),
              kStatusIllegalOperation);

    ASSERT_EQ(server_->setProperty(speakers, size, PropertyValue::u32(256)), kStatusOK);
    EXPECT_EQ(read(), 256u);
    std::atomic<std::uint32_t> frames{0};
    IOProcID id = 0;
    const test::IOProcGuard guard(*server_, speakers, id);
    ASSERT_EQ(server_->createIOProc(speakers, &cycleFrames, &frames, id), kStatusOK);
    ASSERT_EQ(server_->startIOProc(speakers, id), kStatusOK);
    EXPECT_TRUE(test::waitFor([&] { return frames.load() == 256; }))
        << "the proc runs at " << frames.load() << " frames";
    EXPECT_EQ(server_->destroyIOProc(speakers, id), kStatusOK);

    // The graph's own quantum withdraws the request.
    ASSERT_EQ(server_->setProperty(speakers, size, PropertyValue::u32(1024)), kStatusOK);
    EXPECT_EQ(read(), 1024u);
}

/// What a capture proc hears, mono.
OSStatus heardMono(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                   const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void* data) {
    auto& ring = *static_cast<MonitorRing*>(data);
    if (in->numberBuffers == 1 && in->buffers[0].data != nullptr)
        ring.push(static_cast<const float*>(in->buffers[0].data),
                  in->buffers[0].dataByteSize / sizeof(float));
    return 0;
}

// No session manager links a player into a microphone: a test client named after one is
// linked into it by machine control, and a mono input hears the mean of both sides.
TEST_F(PipeWireAudioServerIOTest, ATestClientNamedAfterAnInputIsHeardFromIt) {
    const auto microphone = server_->deviceForNodeName(test::kMicrophoneNode);
    ASSERT_NE(microphone, kUnknownObject);
    MonitorRing ring(1, 48000 * 10);
    IOProcID id = 0;
    const test::IOProcGuard guard(*server_, microphone, id);
    ASSERT_EQ(server_->createIOProc(microphone, &heardMono, &ring, id), kStatusOK);
    ASSERT_EQ(server_->startIOProc(microphone, id), kStatusOK);

    TestClientDescription talker;
    talker.name = "Talker";
    talker.loops = true;
    talker.deviceUID = test::kMicrophoneNode;
    for (int f = 0; f < 48000; ++f) {
        talker.frames.push_back(0.4f * float(std::sin(2 * M_PI * 300 * f / 48000.0)));
        talker.frames.push_back(0.2f * float(std::sin(2 * M_PI * 750 * f / 48000.0)));
    }
    auto& machine = server_->machineControl();
    const auto client = machine.playTestClient(talker);
    ASSERT_NE(client, 0u) << "no client could play into the microphone";
    const auto heard = test::recordOnceHeard(ring, 4800, 24000);
    EXPECT_NEAR(test::toneAmplitude(heard, 1, 0, 300, 48000), 0.2, 0.02);
    EXPECT_NEAR(test::toneAmplitude(heard, 1, 0, 750, 48000), 0.1, 0.01);

    // Stopped, it is gone from the microphone.
    ASSERT_TRUE(machine.stopTestClient(client));
    ring.take();
    const auto start = ring.totalFrames();
    ASSERT_TRUE(test::waitFor([&] { return ring.totalFrames() > start + 9600; }));
    ring.take(4800);
    const auto after = ring.take(4800);
    EXPECT_LT(test::toneAmplitude(after, 1, 0, 300, 48000), 0.001);
    EXPECT_EQ(server_->stopIOProc(microphone, id), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(microphone, id), kStatusOK);
}

TEST_F(PipeWireAudioServerIOTest,
       TheVirtualDeviceIsThereWhileConnectedAndProcsOnNothingAreRefused) {
    const auto device = server_->deviceForNodeName(kPluginDeviceUID);
    EXPECT_NE(device, kUnknownObject) << "no virtual device once connected";
    IOProcID id = 0;
    std::atomic<std::uint64_t> phase{0};
    EXPECT_EQ(server_->createIOProc(987654, &serverTone, &phase, id), kStatusBadObject);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(server_->createIOProc(device, nullptr, nullptr, id), kStatusIllegalOperation);
    EXPECT_EQ(server_->startIOProc(987654, 1), kStatusBadObject);

    server_.reset();
    EXPECT_TRUE(test::waitFor([] {
        return std::system("pw-cli ls Node | grep -q 'node.name = \"TavrinDevice_UID\"'") != 0;
    })) << "the virtual device outlived the server's connection";
}

/// Tells the server the room a node stands in, as the test room does (nothing: takes it
/// back); true when the metadata took it.
bool tellRoom(std::uint32_t node, const std::string& room) {
    const std::string command =
        "pw-metadata -n default " +
        (room.empty() ? "-d " + std::to_string(node) + " " + kAcousticPathMetadataKey
                      : std::to_string(node) + " " + kAcousticPathMetadataKey + " '" + room +
                            "' Spa:String:JSON") +
        " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A microphone nobody described has no room; one the room was told for has it, read as a
// machine file's "hears"; what is told is another program's text, and text that is no
// room gives none and is logged. Told for an output, it is nobody's room.
TEST_F(PipeWireAudioServerIOTest, TheRoomToldForAnInputIsItsAcousticPath) {
    auto& machine = server_->machineControl();
    const auto microphone = server_->deviceNode(microphone_);
    const auto speakers = server_->deviceNode(speakers_);
    ASSERT_TRUE(microphone && microphone->globalID != 0 && speakers && speakers->globalID != 0);
    struct TakeBack {
        std::uint32_t microphone, speakers;
        ~TakeBack() {
            tellRoom(microphone, "");
            tellRoom(speakers, "");
        }
    } takeBack{microphone->globalID, speakers->globalID};
    EXPECT_FALSE(machine.acousticPath(microphone_)) << "a room nobody told";

    const std::string told = R"({"output": "tavrin-test-speakers", "gain": 0.8,
                                 "reflections": [{"delayMs": 2.5, "gain": 0.25}]})";
    const AcousticPath room{test::kSpeakersNode, {{0.0, 0.8f}, {0.0025, 0.25f}}};
    ASSERT_TRUE(tellRoom(microphone->globalID, told));
    EXPECT_TRUE(test::waitFor([&] { return machine.acousticPath(microphone_) == room; }));

    const struct {
        std::string text;
        std::string logged;
    } notRooms[] = {
        {R"({"output": "tavrin-test-speakers", "gain": 3})",
         "The room told for tavrin-test-microphone: \"gain\" must be a number from 0 to 1. It "
         "is not used."},
        {"a room", "The room told for tavrin-test-microphone: the room is not a JSON object. It "
                   "is not used."},
    };
    ASSERT_TRUE(tellRoom(speakers->globalID, told));
    for (const auto& c : notRooms) {
        platform::log::CapturingSink log;
        ASSERT_TRUE(tellRoom(microphone->globalID, c.text));
        EXPECT_TRUE(test::waitFor([&] {
            return !machine.acousticPath(microphone_) && log.contains("pipewire-machine", c.logged);
        })) << c.text;
    }
    // The speakers' room was told before the last text, so the mirror holds it by now.
    EXPECT_FALSE(machine.acousticPath(speakers_));

    ASSERT_TRUE(tellRoom(microphone->globalID, told));
    EXPECT_TRUE(test::waitFor([&] { return machine.acousticPath(microphone_) == room; }));
    ASSERT_TRUE(tellRoom(microphone->globalID, ""));
    EXPECT_TRUE(test::waitFor([&] { return !machine.acousticPath(microphone_); }))
        << "the room outlived its taking back";
}

/// The default metadata bound on a connection of its own, as the server's graph binds it.
struct MetadataBinder {
    pw_registry* registry = nullptr;
    spa_hook hook{};
    pw_proxy* metadata = nullptr;
    // Whether it binds the metadata or only sees its global.
    bool binds = true;
    bool seen = false;

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                         std::uint32_t, const spa_dict* props) {
        auto* self = static_cast<MetadataBinder*>(data);
        const char* name =
            props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
        if (self->seen || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || name == nullptr ||
            std::strcmp(name, "default") != 0)
            return;
        self->seen = true;
        if (self->binds)
            self->metadata = static_cast<pw_proxy*>(
                pw_registry_bind(self->registry, id, type, PW_VERSION_METADATA, 0));
    }
    void start(pw_core* core) {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = &MetadataBinder::onGlobal;
            return e;
        }();
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry, &hook, &events, this);
    }
    void stop() {
        if (metadata != nullptr)
            pw_proxy_destroy(metadata);
        spa_hook_remove(&hook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
};

// Until the session manager answers a client's bind of its metadata, the daemon passes the
// metadata's changes to that client alone, and for good if the client goes first: a
// Tavrin that closes its connection then (quitting just after the session manager came
// back, a start or a guard that gave up on it) would leave every other program deaf to
// the session's defaults. Letting go of the metadata waits for the answer, both where the
// server's graph bound it (its connection) and where the guard's own reader did.
TEST_F(PipeWireAudioServerIOTest, ABindLetGoBeforeTheSessionManagerAnswersLeavesTheOthersHearing) {
    auto& machine = server_->machineControl();
    const auto microphone = server_->deviceNode(microphone_);
    ASSERT_TRUE(microphone && microphone->globalID != 0);
    struct TakeBack {
        std::uint32_t microphone;
        ~TakeBack() { tellRoom(microphone, ""); }
    } takeBack{microphone->globalID};
    const auto manager = test::sessionManagerPid();
    ASSERT_TRUE(manager) << "no session manager among the daemon's clients";
    const test::ResumedAtTheEnd resume{*manager};

    // Each binds the metadata on a connection of its own and returns what lets it go.
    using LetGo = std::function<void()>;
    struct Binding {
        const char* name;
        std::function<LetGo(std::unique_ptr<PipeWireConnection>&)> bind;
    };
    const Binding bindings[] = {
        {"the connection closed",
         [](std::unique_ptr<PipeWireConnection>& connection) -> LetGo {
             auto binder = std::make_shared<MetadataBinder>();
             {
                 PipeWireConnection::Lock lock(*connection);
                 binder->start(connection->core());
             }
             // The registry is the daemon's own: its globals come while the manager sleeps.
             EXPECT_TRUE(test::waitFor([&] {
                 PipeWireConnection::Lock lock(*connection);
                 return binder->metadata != nullptr;
             }));
             return [&connection, binder] {
                 {
                     PipeWireConnection::Lock lock(*connection);
                     binder->stop();
                 }
                 connection.reset();
             };
         }},
        {"the guard's reader destroyed",
         [](std::unique_ptr<PipeWireConnection>& connection) -> LetGo {
             // The daemon reads nothing more of the connection once the reader has bound,
             // so a round trip would wait for the manager: a registry asked for with the
             // reader's, the loop held (its lock is recursive), gets its globals after the
             // reader's, and sees the metadata once the reader has bound it.
             auto seer = std::make_shared<MetadataBinder>();
             seer->binds = false;
             std::shared_ptr<std::unique_ptr<PipeWireDefaultMetadata>> reader;
             {
                 PipeWireConnection::Lock lock(*connection);
                 reader = std::make_shared<std::unique_ptr<PipeWireDefaultMetadata>>(
                     std::make_unique<PipeWireDefaultMetadata>(connection->threadLoop(),
                                                               connection->core()));
                 seer->start(connection->core());
             }
             EXPECT_TRUE(test::waitFor([&] {
                 PipeWireConnection::Lock lock(*connection);
                 return seer->seen;
             }));
             return [&connection, reader, seer] {
                 reader->reset();
                 PipeWireConnection::Lock lock(*connection);
                 seer->stop();
             };
         }},
    };
    const std::string told = R"({"output": "tavrin-test-speakers", "gain": 0.8,
                                 "reflections": [{"delayMs": 2.5, "gain": 0.25}]})";
    const AcousticPath room{test::kSpeakersNode, {{0.0, 0.8f}, {0.0025, 0.25f}}};
    for (const auto& b : bindings) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(::kill(*manager, SIGSTOP), 0);
        std::string error;
        auto connection = PipeWireConnection::open("Tavrin", 10, error);
        ASSERT_TRUE(connection) << error;
        const auto letGo = b.bind(connection);
        std::atomic<bool> lettingGo{false};
        std::atomic<bool> resumed{false};
        std::thread resumer([&] {
            while (!lettingGo.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            resumed = true;
            ::kill(*manager, SIGCONT);
        });
        lettingGo = true;
        letGo();
        const bool afterTheAnswer = resumed.load();
        resumer.join();
        connection.reset();
        EXPECT_TRUE(afterTheAnswer) << "let go before the session manager answered the bind";

        ASSERT_TRUE(tellRoom(microphone->globalID, told));
        EXPECT_TRUE(test::waitFor([&] { return machine.acousticPath(microphone_) == room; }))
            << "the metadata's changes no longer reach the other clients"
            << (server_->deviceForNodeName(test::kMicrophoneNode) != microphone_
                    ? " (the server's connection was made again meanwhile: its devices' ids "
                      "are new)"
                    : "");
        ASSERT_TRUE(tellRoom(microphone->globalID, ""));
        EXPECT_TRUE(test::waitFor([&] { return !machine.acousticPath(microphone_); }));
    }
}

// A program killed while it binds the session manager's metadata leaves the daemon passing
// that metadata's changes to no client already bound (PipeWire 0.3.65 and 1.4): the desktop's
// next choice of output reaches nobody. Tavrin reads the defaults again when a client comes
// or goes, so the choice made with the desktop's tool is still Tavrin's default output.
TEST_F(PipeWireAudioServerIOTest, ADefaultChosenWhileTheDaemonTellsNobodyIsReadAgain) {
    const auto manager = test::sessionManagerPid();
    ASSERT_TRUE(manager) << "no session manager among the daemon's clients";
    const test::ResumedAtTheEnd resume{*manager};
    const auto defaultOutput = [&] {
        PropertyValue value;
        server_->getProperty(kSystemObject,
                             {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}, value);
        return value.asU32().value_or(kUnknownObject);
    };
    const auto before = defaultOutput();
    const auto chosen = before == headset_ ? speakers_ : headset_;
    const auto beforeNode = server_->deviceNode(before);
    const auto chosenNode = server_->deviceNode(chosen);
    ASSERT_TRUE(beforeNode && chosenNode);

    // The killed program: it binds the metadata while the session manager sleeps, and its
    // connection closes with no round trip.
    ASSERT_EQ(::kill(*manager, SIGSTOP), 0);
    {
        pw_thread_loop* loop = pw_thread_loop_new("tavrin-test-killed", nullptr);
        pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        ASSERT_EQ(pw_thread_loop_start(loop), 0);
        MetadataBinder binder;
        pw_thread_loop_lock(loop);
        pw_core* core = pw_context_connect(context, nullptr, 0);
        if (core != nullptr)
            binder.start(core);
        pw_thread_loop_unlock(loop);
        EXPECT_NE(core, nullptr);
        EXPECT_TRUE(test::waitFor([&] {
            pw_thread_loop_lock(loop);
            const bool bound = binder.metadata != nullptr;
            pw_thread_loop_unlock(loop);
            return bound;
        }));
        // The loop sends the bind before it next waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pw_thread_loop_lock(loop);
        if (core != nullptr) {
            binder.stop();
            pw_core_disconnect(core);
        }
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(*manager, SIGCONT), 0);

    // Healed for the tests after this one: the session manager's metadata made anew, the
    // default as it was.
    struct Heal {
        ~Heal() {
            (void)test::runTool("wpctl", {"set-default", std::to_string(before)});
            // Saved first: the session manager started again takes its saved choice.
            const char* folder = std::getenv("TAVRIN_PIPEWIRE_MANAGER_STATE");
            const std::string saved =
                std::string(folder != nullptr ? folder : "/nonexistent") + "/default-nodes";
            EXPECT_TRUE(test::waitFor(
                "the session manager to save the choice given back",
                [&] {
                    std::ifstream in(saved);
                    for (std::string line; std::getline(in, line);)
                        if (line.starts_with("default.configured.audio.sink=") &&
                            line.find(name) != std::string::npos)
                            return true;
                    return false;
                },
                std::chrono::seconds(10)));
            EXPECT_TRUE(test::restartSession());
        }
        std::uint32_t before;
        std::string name;
    };
    const Heal heal{beforeNode->globalID,
                    before == speakers_ ? test::kSpeakersNode : test::kHeadsetNode};

    ASSERT_TRUE(test::runTool("wpctl", {"set-default", std::to_string(chosenNode->globalID)}));
    EXPECT_TRUE(test::waitFor(
        "Tavrin's default output to be the one the desktop chose",
        [&] { return defaultOutput() == chosen; }, std::chrono::seconds(10)));
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
