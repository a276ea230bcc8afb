#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct pw_thread_loop;
struct pw_core;

namespace tavrin::platform::audio::pipewire {

class DefaultMetadata;
class PipeWireDefaultMetadata;

/// A sink Tavrin makes for itself: the plug-in's virtual device or a mix device.
struct VirtualSink {
    std::string uid;  ///< node.name
    std::string name; ///< Tavrin's name for it; node.description when `description` is empty
    std::uint32_t channels = 2;
    std::uint32_t rate = 48000;
    /// What the desktop's lists show (node.description), where it says more than the name.
    std::string description;

    const std::string& shownName() const { return description.empty() ? name : description; }
};

/// The plug-in's devices on PipeWire: null-audio-sink nodes made over Tavrin's own
/// connection, not lingering, so they vanish with the connection (quit or crash) and the
/// session manager moves every application back to a real output. What is played into
/// one is heard on its monitor, which stands for the device's loopback input.
///
/// The default output: whenever the `default` metadata's configured sink names a sink
/// that is not one of ours (the user's choice, in Tavrin or in the desktop's settings),
/// it is kept in `stateFile` (empty: nowhere). The engine takes the default and gives it
/// back through the server's default-output property. After a crash the node is gone and
/// the session manager falls back by priority at once (our sinks carry the lowest
/// priority, so it never picks one); the next start (recoverDefaultOutput(), before any
/// sink is made again) finds the configured sink still naming ours and writes the kept
/// choice back, so a virtual sink that returns does not take the default by itself.
/// PipeWireDefaultOutputGuard runs the same recovery as soon as Tavrin dies, so the
/// session manager never keeps our sink as the saved choice. The metadata is read and
/// written through the core's one proxy of it (the server's graph), or through one of
/// this object's own where nothing else mirrors the daemon (the guard, tests).
///
/// Threading: any thread but a real-time one; not with the thread loop's lock held.
class PipeWireVirtualDevices {
public:
    /// Both optional and asked with the loop's lock held. `coreAlive` says whether
    /// something may be made on `core` now (connected, its daemon not known gone);
    /// `coreExists` whether the core has not been dropped yet. Once the core is dropped,
    /// the proxies made on it are freed without reaching it (dropping it removed them),
    /// so an object made while the daemon goes away is harmless and leaves nothing behind.
    /// Without `coreExists`, `coreAlive` answers both. `metadata` is the core's `default`
    /// metadata, which outlives this object.
    PipeWireVirtualDevices(pw_thread_loop* loop, pw_core* core, DefaultMetadata& metadata,
                           std::string stateFile, std::function<bool()> coreAlive = {},
                           std::function<bool()> coreExists = {});
    /// On a core nothing else mirrors: with a `default` metadata proxy of its own.
    PipeWireVirtualDevices(pw_thread_loop* loop, pw_core* core, std::string stateFile);
    ~PipeWireVirtualDevices();
    PipeWireVirtualDevices(const PipeWireVirtualDevices&) = delete;
    PipeWireVirtualDevices& operator=(const PipeWireVirtualDevices&) = delete;

    /// The graph's quantum, which Tavrin's own streams ask for unless told otherwise, in
    /// frames at the graph's rate (0: none), read as each sink is made: every sink asks for
    /// it too (setOwnSinkQuantum()).
    struct Quantum {
        std::uint32_t frames = 0;
        std::uint32_t rate = 0;
    };
    void setQuantumSource(std::function<Quantum()> source) { quantum_ = std::move(source); }

    /// Makes the sink; true once the server has made the node (waits up to `timeoutMs`).
    /// True at once when this object already made one of that UID. The node is named by
    /// the UID unless another node holds that name (another client's, a second Tavrin's):
    /// then by the first free `<uid>.<n>` (heldName()). The `default` metadata and a
    /// stream's target name a node by that name.
    bool create(const VirtualSink& sink, int timeoutMs = 5000);
    /// The node.name of the sink made here under that UID; empty when none.
    std::string heldName(const std::string& uid) const;
    /// Gives a sink made here a new name or channel count (a mix slot's 'tnam' and
    /// 'tchn'): a null sink cannot change them live, so the node is made again (a new
    /// node, which PipeWire may give the old id; streams on the old one end). True at once when
    /// nothing changed; false when this object made no sink of that UID. The new node holds
    /// the old one's name.
    bool reconfigure(const VirtualSink& sink, int timeoutMs = 5000);
    /// The sink as last made, when this object made one of that UID.
    std::optional<VirtualSink> sink(const std::string& uid) const;
    /// Removes a sink this object made. False when it made none of that UID. Returns once
    /// the daemon has removed the node (at most a second), so the name is free for the
    /// next one made.
    bool remove(const std::string& uid);
    bool created(const std::string& uid) const;
    /// The server's id of the sink's node, 0 when not (yet) known.
    std::uint32_t nodeID(const std::string& uid) const;

    /// The configured default sink's node.name as the metadata says now (empty when
    /// unset). Waits for the metadata to be known (up to `timeoutMs`).
    std::string configuredDefaultOutput(int timeoutMs = 5000) const;
    /// At start: when the configured default still names a sink of ours (a run that
    /// did not give it back) and no live Tavrin holds that sink as a node, the kept
    /// choice is written back (the key removed when none was kept). Returns true when it
    /// wrote. Right after a crash (the guard) it also waits a moment for the dead run's
    /// node to go and writes again if the session manager republishes the stale value;
    /// at a later start it neither waits nor sleeps.
    enum class Recovery { AtStart, RightAfterACrash };
    bool recoverDefaultOutput(Recovery when = Recovery::AtStart);

    /// The core is about to be disconnected (the daemon went away): every proxy made
    /// on it goes now, while it still exists, and nothing is asked of it again (the
    /// sinks vanished with the daemon; writes answer false). [loop thread, or with the
    /// loop's lock held]
    void abandonLocked();

    struct State;

private:
    void start();
    /// create() under `name` when not empty (a name this object held a moment ago), else
    /// under the first free one.
    bool createHolding(const VirtualSink& sink, const std::string& name, int timeoutMs);
    bool writeConfiguredDefault(const std::optional<std::string>& nodeName);
    /// Whether a sink made here holds that node.name.
    bool holdsName(const std::string& nodeName) const;
    /// Whether a node of that name is in the graph and not ours (another Tavrin's, live);
    /// with `waitForADyingNode`, one that stays there for 200 ms.
    bool heldByLiveTavrin(const std::string& nodeName, bool waitForADyingNode) const;
    /// With the loop's lock held: false when the core went before the metadata was known.
    bool waitForMetadata(int timeoutMs) const;
    /// Lets go of everything made on the core: through it while it exists, else only
    /// freed. [loop lock]
    void forgetLocked(bool coreExists);
    /// With the loop's lock held: false once the core is gone, everything made on it
    /// forgotten without being destroyed.
    bool coreUsableLocked() const;

    std::function<bool()> coreAlive_;
    std::function<Quantum()> quantum_;
    std::function<bool()> coreExists_;
    /// The metadata made for this object alone, when no other was given.
    std::unique_ptr<PipeWireDefaultMetadata> ownMetadata_;
    DefaultMetadata* metadata_;
    pw_thread_loop* loop_;
    pw_core* core_;
    std::string stateFile_;
    State* state_;
};

} // namespace tavrin::platform::audio::pipewire
