#include "platform/audio/pipewire/PipeWireMachineControl.h"

#include "platform/audio/MachineDescription.h"
#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/audio/pipewire/PipeWireTestPlayer.h"
#include "platform/audio/pipewire/PipeWireText.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <pipewire/pipewire.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tavrin::platform::audio::pipewire {

namespace {

/// Seconds of audio a monitor keeps.
constexpr std::size_t kMonitorSeconds = 10;

const auto& machineLog() {
    static const auto logger = log::makeLogger("pipewire-machine");
    return logger;
}

} // namespace

struct PipeWireMachineControl::TestClient {
    pid_t pid = 0;
    std::string nodeName;
    /// The player's channels: 2, or a source's own when it plays into one.
    std::uint32_t channels = 2;
    /// Reaped: it ended by itself (a one-shot sound ran out) or was ended.
    bool reaped = false;
    /// Links into a source, made here (the thread loop's lock guards them).
    std::vector<pw_proxy*> links;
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
                                               NodeLookup lookup, DeviceList visibleDevices,
                                               ProcessLookup processes, NodeMaker makeNode,
                                               PortLookup ports)
    : loop_(loop)
    , core_(core)
    , lookup_(std::move(lookup))
    , visibleDevices_(std::move(visibleDevices))
    , processes_(std::move(processes))
    , makeNode_(std::move(makeNode))
    , ports_(std::move(ports)) {}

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
        end(*client);
    for (auto& [id, monitor] : monitors)
        monitor->stream.reset();
}

pw_core* PipeWireMachineControl::core() const {
    std::lock_guard lock(mutex_);
    return core_;
}

bool PipeWireMachineControl::coreAliveLocked(pw_core* core) const {
    std::function<bool()> alive;
    {
        std::lock_guard lock(mutex_);
        if (core_ == nullptr || core_ != core)
            return false;
        alive = coreAlive_;
    }
    return !alive || alive();
}

void PipeWireMachineControl::rebind(pw_core* core, std::function<bool()> coreAlive) {
    std::map<TestClientID, std::shared_ptr<TestClient>> clients;
    std::map<AudioObjectID, std::shared_ptr<Monitor>> monitors;
    {
        std::lock_guard lock(mutex_);
        core_ = core;
        coreAlive_ = std::move(coreAlive);
        clients.swap(clients_);
        monitors.swap(monitors_);
    }
    // The players lost their daemon too; their links went with the old core.
    for (auto& [id, client] : clients) {
        client->links.clear();
        end(*client);
    }
    for (auto& [id, monitor] : monitors)
        monitor->stream.reset();
}

namespace {

/// A folder of the session's runtime folder for the players' programs, made private.
std::string playersFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return {};
    const std::string folder = std::string(runtime) + "/tavrin-test-players";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return folder;
}

/// The program a test client of `bundleID` runs. A process is keyed on its program's path,
/// so each bundle id gets a path of its own (a link to, or a copy of, the player) and two
/// clients of different ids are two applications, as two applications would be.
std::string playerProgramFor(const std::string& program, const std::string& bundleID) {
    const std::string folder = bundleID.empty() ? std::string() : playersFolder();
    if (folder.empty())
        return program;
    std::string name;
    for (const char c : bundleID)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    const std::string dir = folder + "/" + name;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return program;
    const std::string path = dir + "/TavrinTestPlayer";
    // One made for an earlier build of the player (the runtime folder outlives an
    // update) is made again: it may not speak this one's command line.
    struct stat made{}, original{};
    if (::stat(program.c_str(), &original) != 0)
        return program;
    if (::stat(path.c_str(), &made) == 0) {
        const bool same =
            (made.st_dev == original.st_dev && made.st_ino == original.st_ino) ||
            (made.st_size == original.st_size && made.st_mtim.tv_sec >= original.st_mtim.tv_sec);
        if (same && ::access(path.c_str(), X_OK) == 0)
            return path;
        ::unlink(path.c_str());
    }
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_hard_link(program, path, error);
    if (error) {
        // Another file system: a copy of its own, made under a temporary name so that
        // no half-written program is ever started.
        const std::string partial = path + ".partial";
        fs::copy_file(program, partial, fs::copy_options::overwrite_existing, error);
        if (!error)
            fs::rename(partial, path, error);
        if (error)
            return program;
    }
    return path;
}

/// The frames in a memory file the player reads as its descriptor 3; -1 when refused.
int framesFile(const std::vector<float>& frames) {
    const int fd = ::memfd_create("tavrin-test-client", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    const auto* bytes = reinterpret_cast<const char*>(frames.data());
    std::size_t left = frames.size() * sizeof(float);
    while (left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        bytes += n;
        left -= std::size_t(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

/// Starts `argv` with `frames` on descriptor 3, nothing else of this process's descriptors,
/// default signal handling and no signal blocked. Its pid, 0 when refused.
pid_t spawnPlayer(const std::vector<std::string>& argv, int frames) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, frames, testplayer::kFramesDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, testplayer::kFramesDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal :
         {SIGTERM, SIGINT, SIGPIPE, testplayer::kPauseSignal, testplayer::kResumeSignal})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        pid = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

TestClientID PipeWireMachineControl::playTestClient(const TestClientDescription& description) {
    pw_core* const core = this->core();
    if (core == nullptr || description.frames.size() < 2 || description.sampleRate < 8000 ||
        description.sampleRate > 384000)
        return 0;
    static const std::string player = testplayer::program();
    if (player.empty())
        return 0;

    TestClientID id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextClient_++;
    }
    // A player sent to one of Tavrin's sinks plays into its node, not past it to the
    // default.
    if (!description.deviceUID.empty() && makeNode_)
        makeNode_(description.deviceUID);
    // An input it plays into: a source of the server's (a sink with the same name wins).
    std::optional<MonitoredNode> source;
    std::string targetName = description.deviceUID;
    if (!description.deviceUID.empty() && lookup_ && visibleDevices_)
        for (const auto device : visibleDevices_()) {
            auto node = lookup_(device);
            if (!node || node->nodeName != description.deviceUID)
                continue;
            if (node->isSink)
                targetName = node->pipewireName();
            else if (node->inputChannels > 0 && node->globalID != 0)
                source = std::move(node);
        }
    testplayer::Arguments arguments;
    arguments.parent = ::getpid();
    arguments.nodeName =
        "tavrin-test-client-" + std::to_string(::getpid()) + "-" + std::to_string(id);
    arguments.name = description.name;
    arguments.bundleID = description.bundleID;
    arguments.rate = std::uint32_t(description.sampleRate);
    arguments.channels = source ? std::min<std::uint32_t>(source->inputChannels, 32) : 2;
    arguments.loops = description.loops;
    arguments.target = source ? std::string() : targetName;
    arguments.linkedByHand = source.has_value();

    auto client = std::make_shared<TestClient>();
    client->nodeName = arguments.nodeName;
    client->channels = arguments.channels;
    std::vector<float> frames = description.frames;
    frames.resize(frames.size() / 2 * 2);
    const int file = framesFile(frames);
    if (file < 0)
        return 0;
    client->pid =
        spawnPlayer(arguments.toCommandLine(playerProgramFor(player, description.bundleID)), file);
    ::close(file);
    if (client->pid == 0)
        return 0;
    if (source && !linkIntoSource(*client, source->globalID)) {
        end(*client);
        return 0;
    }
    std::lock_guard lock(mutex_);
    clients_.emplace(id, std::move(client));
    return id;
}

bool PipeWireMachineControl::linkIntoSource(TestClient& client, std::uint32_t source) {
    pw_core* const core = this->core();
    if (core == nullptr || !ports_)
        return false;
    // The player's node and ports appear once it has started and connected.
    PlayerPorts ports;
    const auto listed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        ports = ports_(client.nodeName, source);
        if (ports.outputs.size() >= client.channels && !ports.inputs.empty())
            break;
        {
            PipeWireLoopLock lock(loop_);
            if (!coreAliveLocked(core))
                return false;
        }
        if (std::chrono::steady_clock::now() >= listed)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The mirror showed the graph of the connection's current core: still this one?
    PipeWireLoopLock lock(loop_);
    if (!coreAliveLocked(core))
        return false;
    // The client's channels meet the source's in order (the client has as many).
    std::size_t c = 0;
    for (const auto output : ports.outputs) {
        if (c >= ports.inputs.size())
            break;
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", ports.playerNode);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", output);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", source);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", ports.inputs[c++]);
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

void PipeWireMachineControl::end(TestClient& client) {
    unlink(client);
    if (client.pid > 0 && !client.reaped) {
        // At once: its sound stops now, and it has nothing of its own to put away.
        ::kill(client.pid, SIGKILL);
        while (::waitpid(client.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        client.reaped = true;
    }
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
    end(*client);
    return true;
}

bool PipeWireMachineControl::testClientIsPlaying(TestClientID id) const {
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(id);
    if (it == clients_.end())
        return false;
    auto& client = *it->second;
    // A one-shot player leaves once its sound ran out: reaped here, kept as a client.
    if (!client.reaped && ::waitpid(client.pid, nullptr, WNOHANG) == client.pid)
        client.reaped = true;
    return !client.reaped;
}

pid_t PipeWireMachineControl::testClientPID(TestClientID id) const {
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(id);
    return it == clients_.end() ? 0 : it->second->pid;
}

AudioObjectID PipeWireMachineControl::testClientProcessObject(TestClientID id) const {
    const pid_t pid = testClientPID(id);
    return pid > 0 && processes_ ? processes_(pid) : kUnknownObject;
}

bool PipeWireMachineControl::monitorOutput(AudioObjectID device) {
    {
        std::lock_guard lock(mutex_);
        if (monitors_.count(device) > 0)
            return true;
    }
    auto node = lookup_ ? lookup_(device) : std::nullopt;
    // A sink of Tavrin's own is heard through its node's monitor.
    if (node && node->globalID == 0 && makeNode_) {
        makeNode_(node->nodeName);
        node = lookup_(device);
    }
    pw_core* const core = this->core();
    if (!node || !node->isSink || node->nodeName.empty() || core == nullptr)
        return false;
    auto monitor = std::make_shared<Monitor>(std::max<std::uint32_t>(node->channels, 1),
                                             std::max<std::uint32_t>(node->rate, 8000));
    StreamTarget target;
    target.kind = StreamTarget::Kind::captureMonitor;
    target.nodeName = node->pipewireName();
    target.channels = monitor->ring.channels();
    target.rate = node->rate;
    monitor->stream = std::make_unique<PipeWireStream>(
        loop_, core, device, target, &Monitor::proc, monitor.get(),
        std::map<std::string, std::string>{{"node.name", "tavrin-monitor-" + node->nodeName}},
        [this, core] { return coreAliveLocked(core); });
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

std::optional<AcousticPath> PipeWireMachineControl::acousticPath(AudioObjectID input) const {
    const auto node = lookup_ ? lookup_(input) : std::nullopt;
    if (!node || node->inputChannels == 0 || node->acousticPath.empty())
        return std::nullopt;
    std::string error;
    auto path = acousticPathFromJson(
        node->acousticPath, "The room told for " + sanitizeOutsideText(node->nodeName), error);
    if (!path)
        machineLog().error("{} It is not used.", error);
    return path;
}

} // namespace tavrin::platform::audio::pipewire
