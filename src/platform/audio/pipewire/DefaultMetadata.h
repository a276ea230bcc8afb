#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavrin::platform::audio::pipewire {

/// The `default` metadata's keys of subject 0 (the defaults), as Tavrin's own sinks read
/// and write them. A core has one proxy of that metadata: the graph's in the server
/// (`PipeWireGraph`), a bare one where nothing else mirrors the daemon (the default
/// output's guard, `PipeWireDefaultMetadata`).
///
/// Threading: the `Locked` methods with the loop's lock held (a watcher runs on the loop
/// thread); write() from any thread but the loop's, without holding its lock.
class DefaultMetadata {
public:
    /// Hears a key change (no value: removed; an empty key: every key removed), after
    /// valueLocked() shows it. [loop thread]
    using Watcher =
        std::function<void(const std::string& key, const std::optional<std::string>& value)>;

    virtual ~DefaultMetadata() = default;

    /// Every key the daemon held when the metadata was bound has arrived.
    virtual bool knownLocked() const = 0;
    /// Binds the metadata again and waits (up to `timeoutMs`) until the daemon's whole
    /// state has arrived, telling the watchers what differs from what was held: the
    /// `default` metadata is WirePlumber's, exported through the daemon, and PipeWire
    /// 0.3.65 passes a change made while another client binds it to that client alone, so
    /// a proxy that stays bound can miss one for good. False when no metadata could be
    /// read; where a mirror cannot bind again, what it holds (knownLocked()).
    virtual bool refreshLocked(int timeoutMs) = 0;
    /// The key's value; empty when unset.
    virtual std::string valueLocked(const std::string& key) const = 0;
    /// Sets the key with its type, or removes it (no value). False when no metadata is
    /// bound or the daemon refused the call.
    virtual bool write(const std::string& key, const std::string& type,
                       const std::optional<std::string>& value) = 0;
    /// Whether a node of that name is in the graph now.
    virtual bool nodeExistsLocked(const std::string& nodeName) const = 0;
    /// Adds a watcher; the number removes it.
    virtual int addWatcherLocked(Watcher watcher) = 0;
    virtual void removeWatcherLocked(int watcher) = 0;
};

} // namespace tavrin::platform::audio::pipewire
