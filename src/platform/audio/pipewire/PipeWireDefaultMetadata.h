#pragma once

#include "platform/audio/pipewire/DefaultMetadata.h"

#include <memory>

struct pw_thread_loop;
struct pw_core;

namespace tavrin::platform::audio::pipewire {

/// The `default` metadata on a core nothing else mirrors: a registry that binds that one
/// global and keeps its keys of subject 0. The default output's guard (a process of its
/// own, with a connection of its own) and the tests of Tavrin's sinks use it; the server
/// reads the metadata through its graph instead, so its core has one registry.
///
/// Threading: as DefaultMetadata; made and destroyed with the loop's lock not held.
class PipeWireDefaultMetadata final : public DefaultMetadata {
public:
    PipeWireDefaultMetadata(pw_thread_loop* loop, pw_core* core);
    ~PipeWireDefaultMetadata() override;
    PipeWireDefaultMetadata(const PipeWireDefaultMetadata&) = delete;
    PipeWireDefaultMetadata& operator=(const PipeWireDefaultMetadata&) = delete;

    bool knownLocked() const override;
    bool refreshLocked(int timeoutMs) override;
    std::string valueLocked(const std::string& key) const override;
    bool nodeExistsLocked(const std::string& nodeName) const override;
    bool write(const std::string& key, const std::string& type,
               const std::optional<std::string>& value) override;
    int addWatcherLocked(Watcher watcher) override;
    void removeWatcherLocked(int watcher) override;

    /// Lets go of the proxies made on the core, which is not asked anything again. While
    /// the core exists they go through it; once it was dropped (`coreExists` false) they
    /// are only freed, and its listener list, gone with it, is left alone. [loop lock]
    void releaseLocked(bool coreExists);

    struct State;

private:
    pw_thread_loop* loop_;
    std::unique_ptr<State> state_;
};

} // namespace tavrin::platform::audio::pipewire
