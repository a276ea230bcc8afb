#pragma once

#include "platform/audio/pipewire/PipeWireGraph.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The processes of the PipeWire graph: the daemon's clients that play or record, read
/// from the mirror. Plain functions: any thread.
namespace tavrin::platform::audio::pipewire {

/// What the kernel says of a process; each answer empty (or nothing) when it cannot
/// say. Swapped in tests.
struct ProcessFacts {
    /// The program's path (/proc/<pid>/exe).
    std::function<std::string(std::int32_t)> executable;
    /// The name the process was started by (/proc/<pid>/comm: the file name given to exec,
    /// a link's own name or a script's, cut to 15 bytes), or the name it gave itself since.
    std::function<std::string(std::int32_t)> command;
    /// The parent's pid (/proc/<pid>/stat).
    std::function<std::optional<std::int32_t>(std::int32_t)> parent;
    /// When the process started, in the kernel's ticks since boot; 0 when unknown.
    std::function<std::uint64_t(std::int32_t)> startTime;
    /// How many of process `client`'s local sockets are connected to sockets of process
    /// `server`, leaving out those of PipeWire's own protocol (a socket named
    /// `pipewire-…`): a PulseAudio application's connections to the PulseAudio server,
    /// wherever that runs. 0 when the kernel cannot say.
    std::function<int(std::int32_t client, std::int32_t server)> connections;

    static ProcessFacts kernel();
};

/// `inner`'s answers remembered per (pid, start time): a process's program and parent
/// are read once for its life, not on every change of the graph. Within one round (until
/// endRound()) each pid's start time is read once; endRound() forgets the processes not
/// asked about in the round, so the cache holds no more than the graph's processes.
/// `connections` is passed through (its answers change as sockets come and go).
///
/// Threading: one reading at a time (the caller's lock).
class CachedProcessFacts {
public:
    explicit CachedProcessFacts(ProcessFacts inner);
    /// Facts that answer from this cache; valid while it lives.
    const ProcessFacts& facts() const { return facts_; }
    void endRound();
    std::size_t size() const { return known_.size(); }

private:
    struct Known {
        std::optional<std::string> executable;
        std::optional<std::string> command;
        std::optional<std::optional<std::int32_t>> parent;
    };
    std::uint64_t startTime(std::int32_t pid);
    Known& known(std::int32_t pid);

    ProcessFacts inner_;
    ProcessFacts facts_;
    std::map<std::int32_t, std::uint64_t> roundStartTimes_;
    std::map<std::pair<std::int32_t, std::uint64_t>, Known> known_;
};

/// What was decided of each PulseAudio client's claim to a process, kept for as long as
/// the client lives: a claim is judged once (judging asks the kernel of every local
/// socket), and a later claim to a process is matched against the claims to it already
/// believed. readProcesses() forgets the clients that are gone.
///
/// Threading: one reading at a time (the caller's lock).
class ClaimVerdicts {
public:
    /// The verdict on `client`'s claim as it stands, if one was made.
    std::optional<bool> find(const GraphClient& client, std::int32_t claimed) const;
    void remember(const GraphClient& client, std::int32_t claimed, bool believed);
    /// Forgets the clients `snapshot` no longer has.
    void keepOnly(const GraphSnapshot& snapshot);
    std::size_t size() const { return verdicts_.size(); }

private:
    /// By client serial (ids are given again): the pid claimed and whether it was
    /// believed. One verdict a client: a client that changes what it says of itself is
    /// judged again.
    std::map<std::uint64_t, std::pair<std::int32_t, bool>> verdicts_;
};

/// One process of the graph: every client of one pid that has an audio stream, and
/// those streams.
struct ProcessReading {
    std::int32_t pid = 0;
    std::int32_t parentPID = 1;
    /// Tells a pid the kernel gave again apart from the process that had it before.
    std::uint64_t startTime = 0;
    /// The program's path, followed by "//" and the command when the process was started
    /// under a name of its own (programKey()); a helper's is its application's. "pipewire:"
    /// and the client's application id (else its binary, else its name), cleaned and cut to
    /// kClaimedIDMaxCharacters, when the path cannot be read or the client is an
    /// application of its own.
    std::string bundleID;
    std::string name;
    /// A name in the icon theme (isIconName()), empty when the client gave none.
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

/// The key of what the user started: the program's path, and, when the process was
/// started under another name than the program's (`paplay`, a link to `pacat`; `pw-play`,
/// a link to `pw-cat`; a script run by its interpreter; a program that names itself), "//"
/// and that name as the kernel keeps it (`command`), cleaned. The path comes from the
/// kernel, so a process is only ever keyed as one of the commands of the program it runs,
/// and a program's path never holds "//", so no key of one program is another's. Empty
/// when the path is.
std::string programKey(const std::string& executable, const std::string& command);

/// The pid the daemon vouches for (pipewire.sec.pid, from the socket's credentials), 0
/// when it states none. A client's own application.process.id is never used: any
/// client can claim any pid there.
std::int32_t vouchedPID(const GraphClient& client);

/// Clients of the PulseAudio server that cannot be tied to a process of their own are
/// applications of their own, each under a pid from here up: Linux never gives a pid
/// above 2^22, so these name no process.
inline constexpr std::int32_t kOwnApplicationPIDBase = 1 << 22;
/// The longest claimed application id kept in a bundle id, in characters.
inline constexpr std::size_t kClaimedIDMaxCharacters = 128;

/// The process a client's streams belong to: the daemon's word (vouchedPID), except for
/// a client the PulseAudio server made for one of its own clients. The daemon vouches
/// there only for the server, which stands for every PulseAudio application, and the
/// server passes on whatever pid its client claims. Such a client's
/// application.process.id is believed only as far as it can be tied to the client: the
/// vouched process runs the PipeWire program, the process named holds connections to
/// it, and the claims to that process already believed, this one included, are no more
/// than those connections (so a client claiming another application's pid finds that
/// application's own connections taken by its own claims). Otherwise the client is an
/// application of its own (ownApplicationPID()). Verdicts are remembered in `verdicts`.
std::int32_t applicationPID(const GraphClient& client, const GraphSnapshot& snapshot,
                            const ProcessFacts& facts, ClaimVerdicts& verdicts);

/// The pid standing for a client that is an application of its own.
std::int32_t ownApplicationPID(const GraphClient& client);

/// Whether `name` can be a name in the icon theme: a plain file name of letters, digits,
/// '.', '-', '_' and '+', no longer than 128 bytes, not starting with '.'. An icon name
/// is never a path.
bool isIconName(std::string_view name);

/// Whether a client with this pipewire.access may hear other applications: an
/// unrestricted desktop client may; one the daemon restricts (a sandbox, a portal
/// client) sees only what it was given, so the system-audio permission is refused. An
/// access nobody stated (Tavrin's own client not found) is a refusal too.
bool accessAllowsCapture(const std::string& access);

/// Every process with at least one audio stream, by pid (ascending), plus the process
/// `selfPID` even without streams. The streams of this connection's own client
/// (`snapshot.ownClient`) are `selfPID`'s whatever pid the daemon saw (a pid namespace). Names are
/// outside text, sanitized; an icon name that is not one (isIconName()) is left out.
std::vector<ProcessReading> readProcesses(const GraphSnapshot& snapshot, std::int32_t selfPID,
                                          const ProcessFacts& facts, ClaimVerdicts& verdicts);

} // namespace tavrin::platform::audio::pipewire
