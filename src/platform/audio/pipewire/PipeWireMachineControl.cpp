#include "platform/audio/pipewire/PipeWireMachineControl.h"

#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tavrin::platform::audio::pipewire {

namespace {

/// Seconds of audio a monitor keeps.
constexpr std::size_t kMonitorSeconds = 10;

} // namespace

struct PipeWireMachineControl::TestClient {
    std::vector<float> frames; ///< interleaved stereo, never resized once playing
    bool loops = false;
    std::atomic<std::size_t> position{0};
    std::atomic<bool> finished{false};
    std::unique_ptr<PipeWireStream> stream;

    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<TestClient*>(data);
        if (output->numberBuffers != 1 || output->buffers[0].data == nullptr)
            return 0;
        auto* out = static_cast<float*>(output->buffers[0].data);
        const std::size_t wanted = output->buffers[0].dataByteSize / (2 * sizeof(float));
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
            std::memcpy(out + written * 2, self.frames.data() + at * 2, n * 2 * sizeof(float));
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
    for (auto& [id, client] : clients)
        client->stream.reset();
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
    StreamTarget target;
    target.kind = StreamTarget::Kind::playback;
    target.nodeName = description.deviceUID;
    target.channels = 2;
    target.rate = std::uint32_t(description.sampleRate);
    target.followsDefault = description.deviceUID.empty();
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
    std::lock_guard lock(mutex_);
    clients_.emplace(id, std::move(client));
    return id;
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
