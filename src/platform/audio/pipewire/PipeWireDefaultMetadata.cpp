#include "platform/audio/pipewire/PipeWireDefaultMetadata.h"

#include "platform/audio/pipewire/PipeWireLoopLock.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

namespace tavrin::platform::audio::pipewire {

namespace {
// How long letting go of the metadata waits for the answer to a bind of it.
constexpr int kBindAnswerMs = 2000;
} // namespace

struct PipeWireDefaultMetadata::State {
    pw_thread_loop* loop = nullptr;
    pw_core* core = nullptr;
    spa_hook coreHook{};
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
    pw_metadata* metadata = nullptr;
    spa_hook metadataHook{};
    std::uint32_t metadataId = SPA_ID_INVALID;
    // While bound again: the keys held before, told to the watchers only where the
    // daemon's state differs once it has all arrived.
    std::optional<std::map<std::string, std::string>> before;
    // The round trip after the bind: every key held then has arrived when it returns.
    int syncSeq = -1;
    bool known = false;
    std::map<std::string, std::string> values;
    // Every node's name by its global id.
    std::map<std::uint32_t, std::string> nodes;
    std::map<int, Watcher> watchers;
    int nextWatcher = 1;

    void tell(const std::string& key, const std::optional<std::string>& value) {
        // A watcher may remove itself.
        const auto watching = watchers;
        for (const auto& [id, watcher] : watching)
            watcher(key, value);
    }

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                         std::uint32_t, const spa_dict* props) {
        auto* self = static_cast<State*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char* node =
                props == nullptr ? nullptr : spa_dict_lookup(props, PW_KEY_NODE_NAME);
            self->nodes[id] = node == nullptr ? std::string() : std::string(node);
            return;
        }
        if (self->metadata != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0)
            return;
        const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
        if (name == nullptr || std::strcmp(name, "default") != 0)
            return;
        self->metadataId = id;
        self->bind();
    }

    /// Binds the metadata `metadataId` names; its keys arrive before the round trip's
    /// answer (the daemon reads nothing more of a client binding an exported object
    /// until its owner has sent them).
    void bind() {
        metadata = static_cast<pw_metadata*>(pw_registry_bind(
            registry, metadataId, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (metadata == nullptr)
            return;
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = &State::onProperty;
            return e;
        }();
        pw_metadata_add_listener(metadata, &metadataHook, &events, this);
        known = false;
        syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    }

    /// Waits, up to `timeoutMs`, for the round trip after a bind not yet answered: until
    /// the session manager answers it, the daemon passes the metadata's changes to this
    /// client alone, and for good if this client goes first (PipeWire 0.3.65).
    void awaitBindAnswer(int timeoutMs) {
        if (metadata == nullptr || known || core == nullptr || pw_thread_loop_in_thread(loop))
            return;
        timespec deadline{};
        pw_thread_loop_get_time(loop, &deadline, std::int64_t(timeoutMs) * 1000000);
        while (!known && metadata != nullptr && core != nullptr)
            if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0)
                break;
    }

    void unbind() {
        if (metadata == nullptr)
            return;
        spa_hook_remove(&metadataHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
        metadata = nullptr;
        known = false;
    }

    /// The state bound again has all arrived: the watchers hear what differs.
    void settleRefresh() {
        const auto held = std::move(*before);
        before.reset();
        for (const auto& [key, value] : held)
            if (values.count(key) == 0)
                tell(key, std::nullopt);
        for (const auto& [key, value] : values) {
            const auto it = held.find(key);
            if (it == held.end() || it->second != value)
                tell(key, value);
        }
    }

    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<State*>(data);
        self->nodes.erase(id);
        // The session manager went: its metadata with it, and the next one is bound.
        if (id == self->metadataId) {
            self->unbind();
            self->metadataId = SPA_ID_INVALID;
            self->before.reset();
            self->values.clear();
            self->tell({}, std::nullopt);
        }
    }

    static int onProperty(void* data, std::uint32_t subject, const char* key, const char*,
                          const char* value) {
        auto* self = static_cast<State*>(data);
        if (subject != PW_ID_CORE)
            return 0;
        // Bound again, the keys are told once all have arrived (settleRefresh()).
        const bool telling = !self->before.has_value();
        if (key == nullptr) {
            self->values.clear();
            if (telling)
                self->tell({}, std::nullopt);
        } else if (value == nullptr) {
            self->values.erase(key);
            if (telling)
                self->tell(key, std::nullopt);
        } else {
            self->values[key] = value;
            if (telling)
                self->tell(key, std::string(value));
        }
        return 0;
    }

    static void onDone(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<State*>(data);
        if (id != PW_ID_CORE)
            return;
        if (seq == self->syncSeq && self->metadata != nullptr) {
            self->known = true;
            if (self->before)
                self->settleRefresh();
        }
        pw_thread_loop_signal(self->loop, false);
    }
};

PipeWireDefaultMetadata::PipeWireDefaultMetadata(pw_thread_loop* loop, pw_core* core)
    : loop_(loop)
    , state_(std::make_unique<State>()) {
    state_->loop = loop;
    state_->core = core;
    if (core == nullptr)
        return;
    PipeWireLoopLock lock(loop_);
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &State::onDone;
        return e;
    }();
    pw_core_add_listener(core, &state_->coreHook, &coreEvents, state_.get());
    state_->registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &State::onGlobal;
        e.global_remove = &State::onGlobalRemove;
        return e;
    }();
    pw_registry_add_listener(state_->registry, &state_->registryHook, &events, state_.get());
}

PipeWireDefaultMetadata::~PipeWireDefaultMetadata() {
    PipeWireLoopLock lock(loop_);
    releaseLocked(true);
}

void PipeWireDefaultMetadata::releaseLocked(bool coreExists) {
    auto& s = *state_;
    if (s.core == nullptr)
        return;
    if (coreExists)
        s.awaitBindAnswer(kBindAnswerMs);
    s.unbind();
    s.before.reset();
    if (s.registry != nullptr) {
        spa_hook_remove(&s.registryHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
        s.registry = nullptr;
    }
    if (coreExists)
        spa_hook_remove(&s.coreHook);
    s.core = nullptr;
    s.known = false;
}

bool PipeWireDefaultMetadata::knownLocked() const {
    return state_->known;
}

bool PipeWireDefaultMetadata::refreshLocked(int timeoutMs) {
    auto& s = *state_;
    if (s.core == nullptr || s.registry == nullptr || s.metadataId == SPA_ID_INVALID)
        return s.known;
    if (!s.before)
        s.before = s.values;
    s.unbind();
    s.values.clear();
    s.bind();
    if (s.metadata == nullptr) {
        s.before.reset();
        return false;
    }
    for (int waited = 0; !s.known && s.core != nullptr && waited < timeoutMs; waited += 1000)
        pw_thread_loop_timed_wait(loop_, 1);
    return s.known;
}

std::string PipeWireDefaultMetadata::valueLocked(const std::string& key) const {
    const auto it = state_->values.find(key);
    return it == state_->values.end() ? std::string() : it->second;
}

bool PipeWireDefaultMetadata::nodeExistsLocked(const std::string& nodeName) const {
    for (const auto& [id, name] : state_->nodes)
        if (name == nodeName)
            return true;
    return false;
}

bool PipeWireDefaultMetadata::write(const std::string& key, const std::string& type,
                                    const std::optional<std::string>& value) {
    PipeWireLoopLock lock(loop_);
    if (state_->metadata == nullptr)
        return false;
    return pw_metadata_set_property(state_->metadata, PW_ID_CORE, key.c_str(),
                                    value ? type.c_str() : nullptr,
                                    value ? value->c_str() : nullptr) >= 0;
}

int PipeWireDefaultMetadata::addWatcherLocked(Watcher watcher) {
    const int id = state_->nextWatcher++;
    state_->watchers.emplace(id, std::move(watcher));
    return id;
}

void PipeWireDefaultMetadata::removeWatcherLocked(int watcher) {
    state_->watchers.erase(watcher);
}

} // namespace tavrin::platform::audio::pipewire
