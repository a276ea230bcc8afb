#include "platform/audio/pipewire/PipeWireVirtualDevices.h"

#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/PipeWireDefaultMetadata.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"
#include "platform/audio/pipewire/PipeWireSessionManagerKeys.h"
#include "platform/audio/pipewire/PipeWireText.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/paths/Paths.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pipewire/pipewire.h>
#include <spa/param/audio/raw.h>
#include <thread>

namespace tavrin::platform::audio::pipewire {

namespace {

constexpr const char* kConfiguredDefaultSinkKey = "default.configured.audio.sink";

} // namespace

struct PipeWireVirtualDevices::State {
    struct Node {
        pw_proxy* proxy = nullptr;
        spa_hook hook{};
        VirtualSink sink;
        /// The node.name the server holds for it: the UID, unless another node had it.
        std::string heldName;
        std::uint32_t id = 0;
        bool failed = false;
        State* state = nullptr;
    };

    pw_thread_loop* loop = nullptr;
    pw_core* core = nullptr;
    spa_hook coreHook{};
    bool coreHooked = false;
    int doneSeq = -1;
    DefaultMetadata* metadata = nullptr;
    int watcher = 0;
    /// The configured default sink's node.name as last read.
    std::string configuredSink;
    std::map<std::string, std::unique_ptr<Node>> nodes;
    std::string stateFile;
    /// The latest configured default sink that was not one of ours.
    std::string userChoice;
    std::mutex keepMutex;
    std::optional<std::string> choiceToKeep; // guarded by keepMutex
    /// Writes the kept choice. Last: destroyed first, it finishes its writes while the
    /// rest still lives.
    std::unique_ptr<dispatch::SerialQueue> keeper;

    /// Destroys the sinks' proxies, with their listeners. [loop lock]
    void destroyNodes() {
        for (auto& [uid, node] : nodes) {
            spa_hook_remove(&node->hook);
            pw_proxy_destroy(node->proxy);
        }
        nodes.clear();
    }

    std::string configuredLocked() const {
        return defaultNodeNameFromJSON(metadata->valueLocked(kConfiguredDefaultSinkKey))
            .value_or("");
    }

    /// The configured default sink is `configured` now. [loop thread]
    void configuredChanged(const std::string& configured) {
        configuredSink = configured;
        // The user's (or the desktop's) latest choice, kept where a crashed run's next
        // start finds it.
        if (!configuredSink.empty() && !isTavrinSink(configuredSink) &&
            configuredSink != userChoice) {
            // The first choice learnt is on disk before Tavrin can take the default: a
            // crash right after the start must still find it.
            const bool first = userChoice.empty();
            userChoice = configuredSink;
            if (first && !stateFile.empty())
                paths::writeFileAtomically(QString::fromStdString(stateFile),
                                           QByteArray::fromStdString(userChoice));
            else
                keepChoice(userChoice);
        } else if (isTavrinSink(configuredSink) && keeper) {
            // Ours now: the user's latest choice is on disk before anything else happens.
            keeper->drain();
        }
    }

    /// The atomic write (two fsyncs) is the keeper's, never the loop's: another program
    /// switching the default back and forth must not stall Tavrin's connection. Writes
    /// that queue up collapse into the latest.
    void keepChoice(const std::string& choice) {
        if (stateFile.empty() || !keeper)
            return;
        {
            std::lock_guard lock(keepMutex);
            const bool queued = choiceToKeep.has_value();
            choiceToKeep = choice;
            if (queued)
                return;
        }
        keeper->async([this] {
            std::string latest;
            {
                std::lock_guard lock(keepMutex);
                latest = choiceToKeep.value_or("");
                choiceToKeep.reset();
            }
            paths::writeFileAtomically(QString::fromStdString(stateFile),
                                       QByteArray::fromStdString(latest));
        });
    }

    static void onDone(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<State*>(data);
        if (id != PW_ID_CORE)
            return;
        self->doneSeq = seq;
        pw_thread_loop_signal(self->loop, false);
    }

    static void onBound(void* data, std::uint32_t id) {
        auto* node = static_cast<Node*>(data);
        node->id = id;
        pw_thread_loop_signal(node->state->loop, false);
    }
    static void onError(void* data, int, int, const char*) {
        auto* node = static_cast<Node*>(data);
        node->failed = true;
        pw_thread_loop_signal(node->state->loop, false);
    }
};

PipeWireVirtualDevices::PipeWireVirtualDevices(pw_thread_loop* loop, pw_core* core,
                                               DefaultMetadata& metadata, std::string stateFile,
                                               std::function<bool()> coreAlive,
                                               std::function<bool()> coreExists)
    : coreAlive_(std::move(coreAlive))
    , coreExists_(coreExists ? std::move(coreExists) : coreAlive_)
    , metadata_(&metadata)
    , loop_(loop)
    , core_(core)
    , stateFile_(std::move(stateFile))
    , state_(new State) {
    start();
}

PipeWireVirtualDevices::PipeWireVirtualDevices(pw_thread_loop* loop, pw_core* core,
                                               std::string stateFile)
    : ownMetadata_(std::make_unique<PipeWireDefaultMetadata>(loop, core))
    , metadata_(ownMetadata_.get())
    , loop_(loop)
    , core_(core)
    , stateFile_(std::move(stateFile))
    , state_(new State) {
    start();
}

void PipeWireVirtualDevices::start() {
    state_->loop = loop_;
    state_->core = core_;
    state_->stateFile = stateFile_;
    state_->metadata = metadata_;
    if (!stateFile_.empty())
        state_->keeper = std::make_unique<dispatch::SerialQueue>("pipewire-default-keeper");
    if (core_ == nullptr)
        return;
    PipeWireLoopLock lock(loop_);
    if (coreAlive_ && !coreAlive_()) {
        core_ = nullptr;
        state_->core = nullptr;
        return;
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &State::onDone;
        return e;
    }();
    pw_core_add_listener(core_, &state_->coreHook, &coreEvents, state_);
    state_->coreHooked = true;
    state_->watcher = metadata_->addWatcherLocked(
        [this](const std::string& key, const std::optional<std::string>& value) {
            // Another core's metadata, once this one's daemon went, is none of ours.
            if (coreAlive_ && !coreAlive_())
                return;
            if (key.empty())
                state_->configuredChanged({});
            else if (key == kConfiguredDefaultSinkKey)
                state_->configuredChanged(value ? defaultNodeNameFromJSON(*value).value_or("")
                                                : std::string());
        });
    // The configured default as it is now is the user's choice to keep: it must be seen
    // before anything of ours can take its place. Read, not only heard: the graph knew it
    // long before this object was made, and tells a watcher only of later changes.
    if (waitForMetadata(2000) && coreUsableLocked())
        state_->configuredChanged(state_->configuredLocked());
}

PipeWireVirtualDevices::~PipeWireVirtualDevices() {
    {
        PipeWireLoopLock lock(loop_);
        abandonLocked();
    }
    delete state_;
}

void PipeWireVirtualDevices::forgetLocked(bool coreExists) {
    state_->destroyNodes();
    if (state_->watcher != 0) {
        metadata_->removeWatcherLocked(state_->watcher);
        state_->watcher = 0;
    }
    if (ownMetadata_)
        ownMetadata_->releaseLocked(coreExists);
    // A dropped core's listener list went with it.
    if (coreExists && state_->coreHooked)
        spa_hook_remove(&state_->coreHook);
    state_->coreHooked = false;
    core_ = nullptr;
    state_->core = nullptr;
}

bool PipeWireVirtualDevices::coreUsableLocked() const {
    if (core_ == nullptr)
        return false;
    if (!coreAlive_ || coreAlive_())
        return true;
    // Its daemon is gone but the core is still there: what was made on it is destroyed
    // through it (abandonLocked(), from the drop handler); nothing new is made.
    if (coreExists_ && coreExists_())
        return false;
    // The core was dropped before this object could be torn down through it (made while
    // the daemon went, before the drop handler could see it). Dropping it only removed the
    // proxies made on it, which no longer reach it and are still ours to free.
    const_cast<PipeWireVirtualDevices*>(this)->forgetLocked(false);
    return false;
}

void PipeWireVirtualDevices::abandonLocked() {
    // Torn down while the core exists, whether or not its daemon still answers; after a
    // core was dropped, the check frees what is left without reaching it.
    coreUsableLocked();
    if (core_ == nullptr)
        return;
    forgetLocked(true);
}

bool PipeWireVirtualDevices::create(const VirtualSink& sink, int timeoutMs) {
    return createHolding(sink, {}, timeoutMs);
}

bool PipeWireVirtualDevices::createHolding(const VirtualSink& sink, const std::string& name,
                                           int timeoutMs) {
    if (sink.uid.empty())
        return false;
    PipeWireLoopLock lock(loop_);
    if (!coreUsableLocked())
        return false;
    auto& slot = state_->nodes[sink.uid];
    if (!slot) {
        // PipeWire lets two nodes share a name, and whatever names a node by it (the
        // `default` metadata, a stream's target, the desktop's tools) then finds either.
        // The graph's view (or this object's own) is as fresh as the last round trip: a
        // node another client makes in this very moment can still share it.
        std::string heldName = name.empty() ? sink.uid : name;
        for (int n = 2; name.empty() && metadata_->nodeExistsLocked(heldName) && n < 100; ++n)
            heldName = tavrinSinkAlternateName(sink.uid, n);
        pw_properties* props = pw_properties_new(
            "factory.name", "support.null-audio-sink", PW_KEY_MEDIA_CLASS, "Audio/Sink",
            PW_KEY_NODE_NAME, heldName.c_str(), PW_KEY_NODE_DESCRIPTION, sink.shownName().c_str(),
            PW_KEY_NODE_VIRTUAL, "true", PW_KEY_OBJECT_LINGER, "false", "monitor.channel-volumes",
            "true", nullptr);
        // No node.group: a group member joins the running graph before the session
        // manager has set up its ports, and PipeWire 0.3.65 then runs it without a
        // converter and crashes. The streams that read and play it carry Tavrin's group,
        // and their links put the sink on the same driver.
        // Any real device drives the group before it, and the session manager never
        // picks it as the default by itself.
        pw_properties_set(props, PW_KEY_PRIORITY_DRIVER, "1");
        pw_properties_set(props, PW_KEY_PRIORITY_SESSION, kOwnSessionPriority);
        setOwnSinkProperties(props);
        pw_properties_setf(props, PW_KEY_AUDIO_CHANNELS, "%u", sink.channels);
        pw_properties_setf(props, PW_KEY_AUDIO_RATE, "%u", sink.rate);
        const auto quantum = quantum_ ? quantum_() : Quantum{};
        setOwnSinkQuantum(props, quantum.frames, quantum.rate);
        pw_properties_set(props, SPA_KEY_AUDIO_POSITION,
                          sink.channels == 2 ? "FL,FR" : (sink.channels == 1 ? "MONO" : nullptr));
        auto node = std::make_unique<State::Node>();
        node->state = state_;
        node->sink = sink;
        node->heldName = heldName;
        node->proxy = static_cast<pw_proxy*>(pw_core_create_object(
            core_, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
        if (node->proxy == nullptr) {
            state_->nodes.erase(sink.uid);
            return false;
        }
        static const pw_proxy_events events = [] {
            pw_proxy_events e{};
            e.version = PW_VERSION_PROXY_EVENTS;
            e.bound = &State::onBound;
            e.error = &State::onError;
            return e;
        }();
        pw_proxy_add_listener(node->proxy, &node->hook, &events, node.get());
        slot = std::move(node);
    }
    // The wait lets the loop run: the node may be abandoned meanwhile (the daemon went
    // away), so it is looked up again each time. Anything on the loop may wake it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto it = state_->nodes.find(sink.uid);
        if (it == state_->nodes.end() || it->second->failed)
            return false;
        if (it->second->id != 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pw_thread_loop_timed_wait(loop_, 1);
        if (!coreUsableLocked())
            return false;
    }
}

bool PipeWireVirtualDevices::reconfigure(const VirtualSink& sink, int timeoutMs) {
    const auto current = this->sink(sink.uid);
    if (!current)
        return false;
    if (current->shownName() == sink.shownName() && current->channels == sink.channels &&
        current->rate == sink.rate)
        return true;
    // Made again under the name it held, at once: the streams that target it by name find
    // the new node in place of the old one, and the session manager never sees them
    // without a target (it tells a stream it finds none by an error sent to the client).
    const auto name = heldName(sink.uid);
    {
        PipeWireLoopLock lock(loop_);
        if (!coreUsableLocked())
            return false;
        if (const auto it = state_->nodes.find(sink.uid); it != state_->nodes.end()) {
            spa_hook_remove(&it->second->hook);
            pw_proxy_destroy(it->second->proxy);
            state_->nodes.erase(it);
        }
    }
    return createHolding(sink, name, timeoutMs);
}

std::optional<VirtualSink> PipeWireVirtualDevices::sink(const std::string& uid) const {
    PipeWireLoopLock lock(loop_);
    const auto it = state_->nodes.find(uid);
    if (it == state_->nodes.end())
        return std::nullopt;
    return it->second->sink;
}

bool PipeWireVirtualDevices::remove(const std::string& uid) {
    PipeWireLoopLock lock(loop_);
    if (!coreUsableLocked())
        return false;
    const auto it = state_->nodes.find(uid);
    if (it == state_->nodes.end())
        return false;
    spa_hook_remove(&it->second->hook);
    pw_proxy_destroy(it->second->proxy);
    state_->nodes.erase(it);
    // The daemon removes the node before it answers the round trip, and the graph hears
    // of the removal before the answer: the next sink made sees the name free.
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (state_->doneSeq < seq && std::chrono::steady_clock::now() < deadline) {
        pw_thread_loop_timed_wait(loop_, 1);
        if (!coreUsableLocked())
            break;
    }
    return true;
}

std::string PipeWireVirtualDevices::heldName(const std::string& uid) const {
    PipeWireLoopLock lock(loop_);
    const auto it = state_->nodes.find(uid);
    return it == state_->nodes.end() ? std::string() : it->second->heldName;
}

bool PipeWireVirtualDevices::holdsName(const std::string& nodeName) const {
    PipeWireLoopLock lock(loop_);
    for (const auto& [uid, node] : state_->nodes)
        if (node->heldName == nodeName && !node->failed && node->id != 0)
            return true;
    return false;
}

bool PipeWireVirtualDevices::created(const std::string& uid) const {
    return nodeID(uid) != 0;
}

std::uint32_t PipeWireVirtualDevices::nodeID(const std::string& uid) const {
    PipeWireLoopLock lock(loop_);
    const auto it = state_->nodes.find(uid);
    return it == state_->nodes.end() || it->second->failed ? 0 : it->second->id;
}

bool PipeWireVirtualDevices::waitForMetadata(int timeoutMs) const {
    // Called with the loop locked.
    int waited = 0;
    while (core_ != nullptr && !metadata_->knownLocked() && waited < timeoutMs) {
        pw_thread_loop_timed_wait(loop_, 1);
        waited += 1000;
    }
    return core_ != nullptr && metadata_->knownLocked();
}

std::string PipeWireVirtualDevices::configuredDefaultOutput(int timeoutMs) const {
    PipeWireLoopLock lock(loop_);
    if (coreUsableLocked() && waitForMetadata(timeoutMs) && coreUsableLocked()) {
        // A round trip, so what the daemon was told before has passed it; then read
        // afresh where the metadata can be bound again: the proxy held can have missed a
        // change (another client binding the metadata as it came), and the session
        // manager, whose metadata it is, answers a write after the daemon does.
        const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
        for (int waited = 0; state_->doneSeq < seq && waited < timeoutMs; waited += 1000)
            pw_thread_loop_timed_wait(loop_, 1);
        const bool read = coreUsableLocked() && metadata_->refreshLocked(timeoutMs);
        if (read && coreUsableLocked())
            state_->configuredSink = state_->configuredLocked();
    }
    return state_->configuredSink;
}

bool PipeWireVirtualDevices::writeConfiguredDefault(const std::optional<std::string>& nodeName) {
    {
        PipeWireLoopLock lock(loop_);
        if (!coreUsableLocked() || !waitForMetadata(5000) || !coreUsableLocked())
            return false;
    }
    // Through the core's one proxy of the metadata, which takes the loop's lock itself.
    return metadata_->write(kConfiguredDefaultSinkKey, "Spa:String:JSON",
                            nodeName ? std::optional(defaultNodeJSON(*nodeName)) : std::nullopt);
}

bool PipeWireVirtualDevices::heldByLiveTavrin(const std::string& nodeName,
                                              bool waitForADyingNode) const {
    // A Tavrin started again right after a crash has made its node and taken the default:
    // that is no leftover to give back. The node of the one that died goes with its
    // connection: right after the crash, give the daemon a moment to remove it before
    // believing a node is live.
    if (holdsName(nodeName))
        return false;
    const int looks = waitForADyingNode ? 10 : 1;
    for (int look = 0; look < looks; ++look) {
        if (look > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PipeWireLoopLock lock(loop_);
        if (!metadata_->nodeExistsLocked(nodeName))
            return false;
    }
    return true;
}

bool PipeWireVirtualDevices::recoverDefaultOutput(Recovery when) {
    const bool rightAfterACrash = when == Recovery::RightAfterACrash;
    const std::string current = configuredDefaultOutput();
    if (!isTavrinSink(current) || heldByLiveTavrin(current, rightAfterACrash))
        return false;
    std::string kept;
    if (state_->keeper)
        state_->keeper->drain();
    if (!stateFile_.empty()) {
        QFile file(QString::fromStdString(stateFile_));
        if (file.open(QIODevice::ReadOnly))
            kept = file.read(4096).trimmed().toStdString();
    }
    // Without a kept choice the key goes, and the session manager chooses by priority.
    const auto choice =
        !isOutsideIdentifier(kept) || isTavrinSink(kept) ? std::nullopt : std::optional(kept);
    if (!writeConfiguredDefault(choice))
        return false;
    // Soon after a crash the session manager may still publish the configured value it
    // held for the vanished node: look again for a moment and write again if so, unless
    // a Tavrin started again meanwhile holds it with a node of its own. A later start
    // (on the main thread) writes once: the guard of the run that died did the looking.
    for (int look = 0; rightAfterACrash && look < 10; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = configuredDefaultOutput();
        bool live = false;
        {
            PipeWireLoopLock lock(loop_);
            live = metadata_->nodeExistsLocked(now);
        }
        live = live && !holdsName(now);
        if (isTavrinSink(now) && !live)
            writeConfiguredDefault(choice);
    }
    return true;
}

} // namespace tavrin::platform::audio::pipewire
