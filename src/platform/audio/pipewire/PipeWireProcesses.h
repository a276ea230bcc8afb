#pragma once

#include "platform/audio/pipewire/PipeWireGraph.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// The processes of the PipeWire graph: the daemon's clients that play or record, read
/// from the mirror. Plain functions: any thread.
namespace tavrin::platform::audio::pipewire {

/// What the kernel says of a process; each answer empty (or nothing) when it cannot
/// say. Swapped in tests.
struct ProcessFacts {
    /// The program's path (/proc/<pid>/exe).
    std::function<std::string(std::int32_t)> executable;
    /// The parent's pid (/proc/<pid>/stat).
    std::function<std::optional<std::int32_t>(std::int32_t)> parent;
    /// When the process started, in the kernel's ticks since boot; 0 when unknown.
    std::function<std::uint64_t(std::int32_t)> startTime;
    /// Whether process `client` holds a local socket connected to one of process
    /// `server`'s (false when the kernel cannot say).
    std::function<bool(std::int32_t client, std::int32_t server)> connectedTo;

    static ProcessFacts kernel();
};

/// One process of the graph: every client of one pid that has an audio stream, and
/// those streams.
struct ProcessReading {
    std::int32_t pid = 0;
    std::int32_t parentPID = 1;
    /// Tells a pid the kernel gave again apart from the process that had it before.
    std::uint64_t startTime = 0;
    /// The program's path; "pipewire:" and the client's application id (else its
    /// binary, else its name) when the path cannot be read.
    std::string bundleID;
    std::string name;
    std::string iconName;
    /// false for a child of a process of the same program (a browser's audio helper):
    /// its audio belongs to that parent.
    bool isApplication = true;
    bool runningOutput = false;
    bool runningInput = false;
    std::vector<std::uint32_t> clients;
    /// Its stream nodes that play (global ids).
    std::vector<std::uint32_t> outputStreams;

    bool operator==(const ProcessReading&) const = default;
};

/// The pid the daemon vouches for (pipewire.sec.pid, from the socket's credentials), 0
/// when it states none. A client's own application.process.id is never used: any
/// client can claim any pid there.
std::int32_t vouchedPID(const GraphClient& client);

/// The process a client's streams belong to. The daemon's word (vouchedPID), except for
/// a client the PulseAudio bridge (`pipewire-pulse`) made for one of its own clients:
/// the daemon vouches there for the bridge, which stands for every PulseAudio
/// application. Such a client's application.process.id is taken only when the vouched
/// process runs the PipeWire program and the process it names is connected to it;
/// otherwise it stays the bridge's.
std::int32_t applicationPID(const GraphClient& client, const ProcessFacts& facts);

/// Whether a client with this pipewire.access may hear other applications: an
/// unrestricted desktop client may; one the daemon restricts (a sandbox, a portal
/// client) sees only what it was given, so the system-audio permission is refused.
bool accessAllowsCapture(const std::string& access);

/// Every process with at least one audio stream, by pid (ascending), plus the process
/// `selfPID` even without streams. Names and icons are outside text, sanitized.
std::vector<ProcessReading> readProcesses(const GraphSnapshot& snapshot, std::int32_t selfPID,
                                          const ProcessFacts& facts);

} // namespace tavrin::platform::audio::pipewire
