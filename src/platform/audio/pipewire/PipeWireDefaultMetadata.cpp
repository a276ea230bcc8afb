#include "platform/audio/pipewire/PipeWireDefaultMetadata.h"

#include "platform/audio/pipewire/PipeWireLoopLock.h"

#include <cstring>
#include <map>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

namespace tavrin::platform::audio::pipewire {

struct PipeWireDefaultMetadata::State {
    pw_thread_loop* loop = nullptr;
    pw_core* core = nullptr;
    spa_hook coreHook{};
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
    pw_metadata* metadata = nullptr;
    spa_hook metadataHook{};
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
        self->metadata = static_cast<pw_metadata*>(
            pw_registry_bind(self->registry, id, type, PW_VERSION_METADATA, 0));
        if (self->metadata == nullptr)
            return;
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = &State::onProperty;
            return e;
        }();
        pw_metadata_add_listener(self->metadata, &self->metadataHook, &events, self);
        self->known = false;
        self->syncSeq = pw_core_sync(self->core, PW_ID_CORE, 0);
    }

    static void onGlobalRemove(void* data, std::uint32_t id) {
        static_cast<State*>(data)->nodes.erase(id);
    }

    static int onProperty(void* data, std::uint32_t subject, const char* key, const char*,
                          const char* value) {
        auto* self = static_cast<State*>(data);
        if (subject != PW_ID_CORE)
            return 0;
        if (key == nullptr) {
            self->values.clear();
            self->tell({}, std::nullopt);
        } else if (value == nullptr) {
            self->values.erase(key);
            self->tell(key, std::nullopt);
        } else {
            self->values[key] = value;
            self->tell(key, std::string(value));
        }
        return 0;
    }

    static void onDone(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<State*>(data);
        if (id != PW_ID_CORE)
            return;
        if (seq == self->syncSeq && self->metadata != nullptr)
            self->known = true;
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
    if (s.metadata != nullptr) {
        spa_hook_remove(&s.metadataHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.metadata));
        s.metadata = nullptr;
    }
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
