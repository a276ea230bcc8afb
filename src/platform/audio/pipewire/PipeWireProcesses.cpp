#include "platform/audio/pipewire/PipeWireProcesses.h"

#include "platform/audio/pipewire/PipeWireText.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <map>
#include <memory>
#include <mutex>
#include <pipewire/keys.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace tavrin::platform::audio::pipewire {

namespace {

std::int32_t positivePID(const std::string& text) {
    if (text.empty())
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value > 0 && value <= INT32_MAX
               ? std::int32_t(value)
               : 0;
}

/// The fields of /proc/<pid>/stat after the command name (which may hold spaces and
/// parentheses): field 4 (the parent) is the first here.
std::vector<std::string> procStatFields(std::int32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return {};
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

std::string programBaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// PipeWire's ALSA plug-in names every program it plays for "PipeWire ALSA [<program>]":
/// such a row is named by its program, as every other row is.
std::string withoutALSAPluginName(const std::string& name) {
    const std::string prefix = "PipeWire ALSA [";
    if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.back() == ']')
        return name.substr(prefix.size(), name.size() - prefix.size() - 1);
    return name;
}

std::string firstProperty(const PropertyMap& props, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (const auto it = props.find(key); it != props.end() && !it->second.empty())
            return it->second;
    return {};
}

/// The inodes of the sockets a process holds (its /proc/<pid>/fd links "socket:[N]").
std::set<std::uint32_t> socketInodes(std::int32_t pid) {
    std::set<std::uint32_t> inodes;
    const auto folder = "/proc/" + std::to_string(pid) + "/fd";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return inodes;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return inodes;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char target[64];
        const auto length = ::readlinkat(fd, entry->d_name, target, sizeof(target) - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(std::uint32_t(inode));
    }
    ::closedir(dir);
    return inodes;
}

/// Every local socket the kernel's socket diagnostics tell of: its peer and its bound
/// name, by inode (an accepted socket carries its listener's name). Empty when they
/// cannot be asked.
struct LocalSockets {
    std::map<std::uint32_t, std::uint32_t> peers;
    std::map<std::uint32_t, std::string> names;
};

LocalSockets localSockets() {
    LocalSockets sockets;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return sockets;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof(ask);
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_PEER | UDIAG_SHOW_NAME;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) <
        0) {
        ::close(fd);
        return sockets;
    }
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        auto length = int(::recv(fd, buffer, sizeof(buffer), 0));
        if (length <= 0)
            break;
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            auto rest = int(header->nlmsg_len) - int(NLMSG_LENGTH(sizeof(*message)));
            for (auto* attribute =
                     reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(message) + 1);
                 RTA_OK(attribute, rest); attribute = RTA_NEXT(attribute, rest)) {
                if (attribute->rta_type == UNIX_DIAG_PEER &&
                    RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                    std::uint32_t peer = 0;
                    std::memcpy(&peer, RTA_DATA(attribute), sizeof(peer));
                    sockets.peers[message->udiag_ino] = peer;
                } else if (attribute->rta_type == UNIX_DIAG_NAME) {
                    sockets.names[message->udiag_ino] = std::string(
                        static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
                }
            }
        }
    }
    ::close(fd);
    return sockets;
}

/// A socket of PipeWire's own protocol: its listener is `pipewire-0`, `pipewire-0-manager`…
bool isPipeWireSocketName(const std::string& name) {
    return programBaseName(name).rfind("pipewire-", 0) == 0;
}

/// The PipeWire program under any of the names it is started by (`pipewire-pulse` is a
/// link to it, so its path reads as `pipewire`).
bool runsPipeWire(const std::string& program) {
    const auto name = programBaseName(program);
    return name == "pipewire" || name == "pipewire-pulse";
}

/// A client's serial, unique for the daemon's life; its id when it states none.
std::uint64_t clientSerial(const GraphClient& client) {
    const auto text = client.property(PW_KEY_OBJECT_SERIAL);
    char* end = nullptr;
    const auto serial = std::strtoull(text.c_str(), &end, 10);
    return !text.empty() && end != nullptr && *end == '\0' ? serial : client.id;
}

/// A client the PulseAudio server made: it says so (any client can write client.api),
/// and the daemon vouches for a process that runs the PipeWire program.
bool isPulseClient(const GraphClient& client, const ProcessFacts& facts) {
    return client.property(PW_KEY_CLIENT_API) == "pipewire-pulse" && facts.executable &&
           runsPipeWire(facts.executable(vouchedPID(client)));
}

} // namespace

ProcessFacts ProcessFacts::kernel() {
    ProcessFacts facts;
    facts.executable = [](std::int32_t pid) {
        char path[PATH_MAX];
        const auto link = "/proc/" + std::to_string(pid) + "/exe";
        const auto length = ::readlink(link.c_str(), path, sizeof(path) - 1);
        if (length <= 0)
            return std::string();
        std::string text(path, std::size_t(length));
        // A program replaced on disk while it runs still names its path.
        constexpr std::string_view deleted = " (deleted)";
        if (text.size() > deleted.size() && text.ends_with(deleted))
            text.resize(text.size() - deleted.size());
        return text;
    };
    facts.command = [](std::int32_t pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string line;
        std::getline(comm, line);
        return line;
    };
    facts.parent = [](std::int32_t pid) -> std::optional<std::int32_t> {
        const auto fields = procStatFields(pid);
        if (fields.size() < 2)
            return std::nullopt;
        return std::int32_t(std::strtol(fields[1].c_str(), nullptr, 10));
    };
    facts.startTime = [](std::int32_t pid) -> std::uint64_t {
        // Field 22 of the whole line; the 20th after the name.
        const auto fields = procStatFields(pid);
        return fields.size() > 19 ? std::strtoull(fields[19].c_str(), nullptr, 10) : 0;
    };
    facts.connections = [](std::int32_t client, std::int32_t server) {
        const auto own = socketInodes(client);
        if (own.empty())
            return 0;
        const auto theirs = socketInodes(server);
        if (theirs.empty())
            return 0;
        const auto sockets = localSockets();
        int count = 0;
        for (const std::uint32_t inode : own) {
            const auto peer = sockets.peers.find(inode);
            if (peer == sockets.peers.end() || theirs.count(peer->second) == 0)
                continue;
            const auto name = sockets.names.find(peer->second);
            if (name == sockets.names.end() || !isPipeWireSocketName(name->second))
                ++count;
        }
        return count;
    };
    return facts;
}

CachedProcessFacts::CachedProcessFacts(ProcessFacts inner)
    : inner_(std::move(inner)) {
    if (inner_.executable)
        facts_.executable = [this](std::int32_t pid) {
            auto& k = known(pid);
            if (!k.executable)
                k.executable = inner_.executable(pid);
            return *k.executable;
        };
    if (inner_.command)
        facts_.command = [this](std::int32_t pid) {
            auto& k = known(pid);
            if (!k.command)
                k.command = inner_.command(pid);
            return *k.command;
        };
    if (inner_.parent)
        facts_.parent = [this](std::int32_t pid) {
            auto& k = known(pid);
            if (!k.parent)
                k.parent = inner_.parent(pid);
            return *k.parent;
        };
    if (inner_.startTime)
        facts_.startTime = [this](std::int32_t pid) {
            return startTime(pid);
        };
    facts_.connections = inner_.connections;
}

std::uint64_t CachedProcessFacts::startTime(std::int32_t pid) {
    const auto it = roundStartTimes_.find(pid);
    if (it != roundStartTimes_.end())
        return it->second;
    const auto time = inner_.startTime ? inner_.startTime(pid) : 0;
    roundStartTimes_[pid] = time;
    return time;
}

CachedProcessFacts::Known& CachedProcessFacts::known(std::int32_t pid) {
    // A pid the kernel gave again starts at another time: another entry.
    return known_[{pid, startTime(pid)}];
}

void CachedProcessFacts::endRound() {
    std::erase_if(known_, [&](const auto& entry) {
        const auto it = roundStartTimes_.find(entry.first.first);
        return it == roundStartTimes_.end() || it->second != entry.first.second;
    });
    roundStartTimes_.clear();
}

std::int32_t vouchedPID(const GraphClient& client) {
    const auto it = client.props.find(PW_KEY_SEC_PID);
    return it == client.props.end() ? 0 : positivePID(it->second);
}

std::optional<bool> ClaimVerdicts::find(const GraphClient& client, std::int32_t claimed) const {
    const auto it = verdicts_.find(clientSerial(client));
    if (it == verdicts_.end() || it->second.first != claimed)
        return std::nullopt;
    return it->second.second;
}

void ClaimVerdicts::remember(const GraphClient& client, std::int32_t claimed, bool believed) {
    verdicts_[clientSerial(client)] = {claimed, believed};
}

void ClaimVerdicts::keepOnly(const GraphSnapshot& snapshot) {
    std::set<std::uint64_t> present;
    for (const auto& [id, client] : snapshot.clients)
        present.insert(clientSerial(client));
    std::erase_if(verdicts_, [&](const auto& entry) { return !present.contains(entry.first); });
}

std::int32_t ownApplicationPID(const GraphClient& client) {
    constexpr auto span = std::uint64_t(INT32_MAX - kOwnApplicationPIDBase);
    return kOwnApplicationPIDBase + std::int32_t(clientSerial(client) % span);
}

std::int32_t applicationPID(const GraphClient& client, const GraphSnapshot& snapshot,
                            const ProcessFacts& facts, ClaimVerdicts& verdicts) {
    const auto vouched = vouchedPID(client);
    if (vouched <= 0 || !isPulseClient(client, facts))
        return vouched;
    // The server makes one client of the daemon for each PulseAudio client and copies what
    // that client says of itself, its pid too; the daemon sees only the server's
    // credentials, and nothing the kernel tells ties one of the server's clients to one
    // of its connections. A claim is believed when the process it names holds more
    // connections to the server than there are claims to that process believed already;
    // any other client of the server is an application of its own.
    const auto claimed = positivePID(client.property(PW_KEY_APP_PROCESS_ID));
    if (claimed <= 0 || claimed == vouched || claimed >= kOwnApplicationPIDBase ||
        !facts.connections)
        return ownApplicationPID(client);
    if (const auto verdict = verdicts.find(client, claimed))
        return *verdict ? claimed : ownApplicationPID(client);
    int believed = 0;
    for (const auto& [id, other] : snapshot.clients) {
        if (id == client.id || vouchedPID(other) != vouched ||
            positivePID(other.property(PW_KEY_APP_PROCESS_ID)) != claimed)
            continue;
        if (verdicts.find(other, claimed).value_or(false))
            ++believed;
    }
    const bool tied = believed < facts.connections(claimed, vouched);
    verdicts.remember(client, claimed, tied);
    return tied ? claimed : ownApplicationPID(client);
}

std::string programKey(const std::string& executable, const std::string& command) {
    if (executable.empty())
        return {};
    // The kernel keeps 15 bytes of the name a program was started by.
    if (command.empty() || command == programBaseName(executable).substr(0, 15))
        return executable;
    const auto name = sanitizeOutsideText(command);
    return name.empty() ? executable : executable + "//" + name;
}

bool isIconName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_' || c == '+';
    });
}

bool accessAllowsCapture(const std::string& access) {
    return access == "unrestricted" || access == "allowed";
}

std::vector<ProcessReading> readProcesses(const GraphSnapshot& snapshot, std::int32_t selfPID,
                                          const ProcessFacts& facts, ClaimVerdicts& verdicts) {
    // Claims are judged oldest client first: an application's own claims come before a
    // later client's claim to the same process.
    std::vector<const GraphClient*> byAge;
    for (const auto& [id, client] : snapshot.clients)
        byAge.push_back(&client);
    std::sort(byAge.begin(), byAge.end(), [](const GraphClient* a, const GraphClient* b) {
        return clientSerial(*a) < clientSerial(*b);
    });
    std::map<std::uint32_t, std::int32_t> owners;
    for (const GraphClient* client : byAge)
        owners[client->id] = client->id == snapshot.ownClient && selfPID > 0
                                 ? selfPID
                                 : applicationPID(*client, snapshot, facts, verdicts);
    verdicts.keepOnly(snapshot);

    std::map<std::int32_t, ProcessReading> byPID;
    std::map<std::int32_t, const GraphClient*> firstClient;
    for (const auto& [id, stream] : snapshot.streams) {
        const auto client = snapshot.clients.find(stream.client());
        if (client == snapshot.clients.end())
            continue;
        const auto pid = owners[client->first];
        if (pid <= 0)
            continue;
        auto& process = byPID[pid];
        process.pid = pid;
        if (std::find(process.clients.begin(), process.clients.end(), client->first) ==
            process.clients.end())
            process.clients.push_back(client->first);
        firstClient.emplace(pid, &client->second);
        if (stream.output()) {
            process.outputStreams.push_back(id);
            process.runningOutput = process.runningOutput || stream.running;
        } else {
            process.runningInput = process.runningInput || stream.running;
        }
    }
    if (selfPID > 0 && byPID.count(selfPID) == 0) {
        byPID[selfPID].pid = selfPID;
        for (const auto& [id, client] : snapshot.clients)
            if (id == snapshot.ownClient || vouchedPID(client) == selfPID) {
                byPID[selfPID].clients.push_back(id);
                firstClient.emplace(selfPID, &client);
            }
    }

    std::vector<ProcessReading> processes;
    for (auto& [pid, process] : byPID) {
        // An application of its own names no process the kernel could say anything of.
        const bool ownApplication = pid >= kOwnApplicationPIDBase;
        const auto executable =
            facts.executable && !ownApplication ? facts.executable(pid) : std::string();
        PropertyMap props;
        if (const auto it = firstClient.find(pid); it != firstClient.end())
            props = it->second->props;
        process.parentPID = facts.parent && !ownApplication ? facts.parent(pid).value_or(1) : 1;
        process.startTime = facts.startTime && !ownApplication ? facts.startTime(pid) : 0;
        const auto command =
            facts.command && !executable.empty() ? facts.command(pid) : std::string();
        // A child of the same program is its helper, as a browser's audio process is (one
        // that names itself, "Web Content", too): its audio is its application's.
        if (!executable.empty() && process.parentPID > 1 && facts.executable &&
            facts.executable(process.parentPID) == executable) {
            process.isApplication = false;
            process.bundleID = programKey(
                executable, facts.command ? facts.command(process.parentPID) : std::string());
        } else if (!executable.empty()) {
            process.bundleID = programKey(executable, command);
        } else {
            // What the client says of itself keys the mixer's stored levels: plain text,
            // and short.
            const auto claimed = sanitizeOutsideText(
                firstProperty(props, {PW_KEY_APP_ID, PW_KEY_APP_PROCESS_BINARY, PW_KEY_APP_NAME}),
                kClaimedIDMaxCharacters);
            process.bundleID = claimed.empty() ? std::string() : "pipewire:" + claimed;
        }
        process.name = withoutALSAPluginName(sanitizeOutsideText(
            firstProperty(props, {PW_KEY_APP_NAME, PW_KEY_APP_PROCESS_BINARY})));
        // Started under a name of its own, it is known by that name, unless the client
        // names itself otherwise than its program (pw-play says it is pw-cat).
        const auto program = sanitizeOutsideText(programBaseName(executable));
        const bool namesProgram =
            process.name.empty() || process.name == program ||
            process.name == sanitizeOutsideText(firstProperty(props, {PW_KEY_APP_PROCESS_BINARY}));
        if (process.isApplication && namesProgram && programKey(executable, command) != executable)
            process.name = sanitizeOutsideText(command);
        if (process.name.empty())
            process.name = program;
        const auto icon = firstProperty(props, {PW_KEY_APP_ICON_NAME});
        process.iconName = isIconName(icon) ? icon : std::string();
        processes.push_back(std::move(process));
    }
    return processes;
}

} // namespace tavrin::platform::audio::pipewire
