#include "platform/audio/pipewire/PipeWireMachineControl.h"

#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"
#include "platform/audio/pipewire/PipeWireStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <pipewire/pipewire.h>
#include <thread>

namespace tavrin::platform::audio::pipewire {

namespace {

/// Seconds of audio a monitor keeps.
constexpr std::size_t kMonitorSeconds = 10;

} // namespace

struct PipeWireMachineControl::TestClient {
    std::vector<float> frames; ///< interleaved stereo, never resized once playing
    bool loops = false;
    /// The stream's channels: 2, or a source's own when it plays into one.
    std::uint32_t channels = 2;
    std::atomic<std::size_t> position{0};
    std::atomic<bool> finished{false};
    std::unique_ptr<PipeWireStream> stream;
    /// Links into a source, made here (the thread loop's lock guards them).
    std::vector<pw_proxy*> links;

    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<TestClient*>(data);
        if (output->numberBuffers != 1 || output->buffers[0].data == nullptr)
            return 0;
        auto* out = static_cast<float*>(output->buffers[0].data);
        const std::size_t channels = self.channels;
        const std::size_t wanted = output->buffers[0].dataByteSize / (channels * sizeof(float));
        const std::size_t total = self.frames.size() / 2;
        std::size_t at = self.position.load(std::memory_order_relaxed);
        std::size_t written = 0;
        while (written < wanted && total > 0) {
            if (at >= total) {
                if (!self.loops) {
                    self.finished.store(true, std::memory_order_release);
                    break;
                }
                at = 0;
            }
            const std::size_t n = std::min(wanted - written, total - at);
            if (channels == 2) {
                std::memcpy(out + written * 2, self.frames.data() + at * 2, n * 2 * sizeof(float));
            } else {
                // The output was zeroed: channels past the second stay silent.
                for (std::size_t f = 0; f < n; ++f) {
                    const float left = self.frames[(at + f) * 2];
                    const float right = self.frames[(at + f) * 2 + 1];
                    float* frame = out + (written + f) * channels;
                    if (channels == 1) {
                        frame[0] = 0.5f * (left + right);
                    } else {
                        frame[0] = left;
                        frame[1] = right;
                    }
                }
            }
            written += n;
            at += n;
        }
        if (!self.loops && at >= total)
            self.finished.store(true, std::memory_order_release);
        self.position.store(at, std::memory_order_relaxed);
        return 0;
    }
};

struct PipeWireMachineControl::Monitor {
    explicit Monitor(std::uint32_t channels, std::uint32_t rate)
        : ring(channels, std::size_t(rate) * kMonitorSeconds) {}
    MonitorRing ring;
    std::unique_ptr<PipeWireStream> stream;

    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<Monitor*>(data);
        if (input->numberBuffers != 1 || input->buffers[0].data == nullptr)
            return 0;
        self.ring.push(static_cast<const float*>(input->buffers[0].data),
                       input->buffers[0].dataByteSize / (self.ring.channels() * sizeof(float)));
        return 0;
    }
};

PipeWireMachineControl::PipeWireMachineControl(pw_thread_loop* loop, pw_core* core,
                                               NodeLookup lookup, DeviceList visibleDevices)
    : loop_(loop)
    , core_(core)
    , lookup_(std::move(lookup))
    , visibleDevices_(std::move(visibleDevices)) {}

PipeWireMachineControl::~PipeWireMachineControl() {
    std::map<TestClientID, std::shared_ptr<TestClient>> clients;
    std::map<AudioObjectID, std::shared_ptr<Monitor>> monitors;
    {
        std::lock_guard lock(mutex_);
        clients.swap(clients_);
        monitors.swap(monitors_);
    }
    // Each stream ends (and its proc with it) before the data the proc reads.
    for (auto& [id, client] : clients) {
        unlink(*client);
        client->stream.reset();
    }
    for (auto& [id, monitor] : monitors)
        monitor->stream.reset();
}

pw_core* PipeWireMachineControl::core() const {
    std::lock_guard lock(mutex_);
    return core_;
}

void PipeWireMachineControl::rebind(pw_core* core) {
    std::map<TestClientID, std::shared_ptr<TestClient>> clients;
    std::map<AudioObjectID, std::shared_ptr<Monitor>> monitors;
    {
        std::lock_guard lock(mutex_);
        core_ = core;
        clients.swap(clients_);
        monitors.swap(monitors_);
    }
    for (auto& [id, client] : clients)
        client->stream.reset();
    for (auto& [id, monitor] : monitors)
        monitor->stream.reset();
}

TestClientID PipeWireMachineControl::playTestClient(const TestClientDescription& description) {
    pw_core* const core = this->core();
    if (core == nullptr || description.frames.size() < 2 || description.sampleRate <= 0)
        return 0;
    auto client = std::make_shared<TestClient>();
    client->frames = description.frames;
    client->frames.resize(client->frames.size() / 2 * 2);
    client->loops = description.loops;

    TestClientID id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextClient_++;
    }
    // An input it plays into: a source of the server's (a sink with the same name wins).
    std::optional<MonitoredNode> source;
    if (!description.deviceUID.empty() && lookup_ && visibleDevices_)
        for (const auto device : visibleDevices_()) {
            auto node = lookup_(device);
            if (node && node->nodeName == description.deviceUID && !node->isSink &&
                node->inputChannels > 0 && node->globalID != 0)
                source = std::move(node);
        }
    StreamTarget target;
    target.kind = StreamTarget::Kind::playback;
    target.nodeName = source ? std::string() : description.deviceUID;
    target.channels = source ? source->inputChannels : 2;
    target.rate = std::uint32_t(description.sampleRate);
    target.followsDefault = description.deviceUID.empty();
    target.linkedByHand = source.has_value();
    client->channels = target.channels;
    const std::map<std::string, std::string> properties = {
        {"node.name", "tavrin-test-client-" + std::to_string(id)},
        {"node.description", description.name},
        {"application.name", description.name},
        {"application.id", description.bundleID},
    };
    client->stream = std::make_unique<PipeWireStream>(loop_, core, kUnknownObject, target,
                                                      &TestClient::proc, client.get(), properties);
    if (!client->stream->start())
        return 0;
    if (source && !linkIntoSource(*client, source->globalID)) {
        unlink(*client);
        return 0;
    }
    std::lock_guard lock(mutex_);
    clients_.emplace(id, std::move(client));
    return id;
}

namespace {

/// The ports of two nodes as the registry lists them, in each node's own order.
struct PortsOf {
    std::uint32_t outputNode = 0;
    std::uint32_t inputNode = 0;
    std::map<std::uint32_t, std::uint32_t> outputs; ///< port.id -> global id
    std::map<std::uint32_t, std::uint32_t> inputs;
    pw_thread_loop* loop = nullptr;

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                         std::uint32_t, const spa_dict* props) {
        auto& self = *static_cast<PortsOf*>(data);
        if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Port) != 0)
            return;
        const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
        const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
        const char* index = spa_dict_lookup(props, PW_KEY_PORT_ID);
        if (node == nullptr || direction == nullptr || index == nullptr)
            return;
        const auto owner = std::uint32_t(std::strtoul(node, nullptr, 10));
        const auto at = std::uint32_t(std::strtoul(index, nullptr, 10));
        if (owner == self.outputNode && std::strcmp(direction, "out") == 0)
            self.outputs[at] = id;
        else if (owner == self.inputNode && std::strcmp(direction, "in") == 0)
            self.inputs[at] = id;
        pw_thread_loop_signal(self.loop, false);
    }
};

} // namespace

bool PipeWireMachineControl::linkIntoSource(TestClient& client, std::uint32_t source) {
    // Its ports exist once the stream is connected.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!client.stream->ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto node = client.stream->nodeID();
    pw_core* const core = this->core();
    if (!client.stream->ready() || node == 0xFFFFFFFF || core == nullptr)
        return false;
    PipeWireLoopLock lock(loop_);
    PortsOf ports;
    ports.outputNode = node;
    ports.inputNode = source;
    ports.loop = loop_;
    auto* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    spa_hook hook{};
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &PortsOf::onGlobal;
        return e;
    }();
    pw_registry_add_listener(registry, &hook, &events, &ports);
    const auto listed = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((ports.outputs.size() < client.channels || ports.inputs.empty()) &&
           std::chrono::steady_clock::now() < listed)
        pw_thread_loop_timed_wait(loop_, 1);
    spa_hook_remove(&hook);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    if (ports.outputs.size() < client.channels || ports.inputs.empty())
        return false;
    // The client's channels meet the source's in order (the client has as many).
    std::vector<std::uint32_t> inputs;
    for (const auto& [index, id] : ports.inputs)
        inputs.push_back(id);
    std::size_t c = 0;
    for (const auto& [index, output] : ports.outputs) {
        if (c >= inputs.size())
            break;
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", node);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", output);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", source);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputs[c++]);
        pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
        auto* link = static_cast<pw_proxy*>(pw_core_create_object(
            core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        if (link == nullptr)
            return false;
        client.links.push_back(link);
    }
    return true;
}

void PipeWireMachineControl::unlink(TestClient& client) {
    PipeWireLoopLock lock(loop_);
    for (auto* link : client.links)
        pw_proxy_destroy(link);
    client.links.clear();
}

bool PipeWireMachineControl::stopTestClient(TestClientID id) {
    std::shared_ptr<TestClient> client;
    {
        std::lock_guard lock(mutex_);
        const auto it = clients_.find(id);
        if (it == clients_.end())
            return false;
        client = std::move(it->second);
        clients_.erase(it);
    }
    unlink(*client);
    client->stream.reset();
    return true;
}

bool PipeWireMachineControl::testClientIsPlaying(TestClientID id) const {
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(id);
    return it != clients_.end() && !it->second->finished.load(std::memory_order_acquire);
}

AudioObjectID PipeWireMachineControl::testClientProcessObject(TestClientID) const {
    return kUnknownObject;
}

bool PipeWireMachineControl::monitorOutput(AudioObjectID device) {
    {
        std::lock_guard lock(mutex_);
        if (monitors_.count(device) > 0)
            return true;
    }
    const auto node = lookup_ ? lookup_(device) : std::nullopt;
    pw_core* const core = this->core();
    if (!node || !node->isSink || node->nodeName.empty() || core == nullptr)
        return false;
    auto monitor = std::make_shared<Monitor>(std::max<std::uint32_t>(node->channels, 1),
                                             std::max<std::uint32_t>(node->rate, 8000));
    StreamTarget target;
    target.kind = StreamTarget::Kind::captureMonitor;
    target.nodeName = node->nodeName;
    target.channels = monitor->ring.channels();
    target.rate = node->rate;
    monitor->stream = std::make_unique<PipeWireStream>(
        loop_, core, device, target, &Monitor::proc, monitor.get(),
        std::map<std::string, std::string>{{"node.name", "tavrin-monitor-" + node->nodeName}});
    if (!monitor->stream->start())
        return false;
    std::lock_guard lock(mutex_);
    monitors_.emplace(device, std::move(monitor));
    return true;
}

void PipeWireMachineControl::stopMonitoring(AudioObjectID device) {
    std::shared_ptr<Monitor> monitor;
    {
        std::lock_guard lock(mutex_);
        const auto it = monitors_.find(device);
        if (it == monitors_.end())
            return;
        monitor = std::move(it->second);
        monitors_.erase(it);
    }
    monitor->stream.reset();
}

std::vector<float> PipeWireMachineControl::takeMonitoredFrames(AudioObjectID device,
                                                               std::size_t maxFrames) {
    std::shared_ptr<Monitor> monitor;
    {
        std::lock_guard lock(mutex_);
        const auto it = monitors_.find(device);
        if (it == monitors_.end())
            return {};
        monitor = it->second;
    }
    return monitor->ring.take(maxFrames);
}

std::uint64_t PipeWireMachineControl::monitoredFrameCount(AudioObjectID device) const {
    std::lock_guard lock(mutex_);
    const auto it = monitors_.find(device);
    return it == monitors_.end() ? 0 : it->second->ring.totalFrames();
}

std::uint32_t PipeWireMachineControl::monitoredChannels(AudioObjectID device) const {
    std::lock_guard lock(mutex_);
    const auto it = monitors_.find(device);
    return it == monitors_.end() ? 0 : it->second->ring.channels();
}

std::vector<AudioObjectID> PipeWireMachineControl::clientVisibleDeviceIDs() const {
    return visibleDevices_ ? visibleDevices_() : std::vector<AudioObjectID>{};
}

} // namespace tavrin::platform::audio::pipewire
