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

/// Every connected local socket's peer, by inode, as the kernel's socket diagnostics
/// tell them; empty when they cannot be asked.
std::map<std::uint32_t, std::uint32_t> localSocketPeers() {
    std::map<std::uint32_t, std::uint32_t> peers;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return peers;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof(ask);
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) <
        0) {
        ::close(fd);
        return peers;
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
                if (attribute->rta_type != UNIX_DIAG_PEER ||
                    RTA_PAYLOAD(attribute) < sizeof(std::uint32_t))
                    continue;
                std::uint32_t peer = 0;
                std::memcpy(&peer, RTA_DATA(attribute), sizeof(peer));
                peers[message->udiag_ino] = peer;
            }
        }
    }
    ::close(fd);
    return peers;
}

/// The PipeWire program under any of the names it is started by (`pipewire-pulse` is a
/// link to it, so its path reads as `pipewire`).
bool runsPipeWire(const std::string& program) {
    const auto name = programBaseName(program);
    return name == "pipewire" || name == "pipewire-pulse";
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
    // The graph is read again on each of its changes: a connection once seen is
    // remembered for the two processes' lives (keyed with their start times, so a pid
    // the kernel gives again is asked anew) rather than asked of the kernel each time.
    struct Known {
        std::mutex mutex;
        std::set<std::tuple<std::int32_t, std::uint64_t, std::int32_t, std::uint64_t>> pairs;
    };
    facts.connectedTo = [known = std::make_shared<Known>(),
                         startTime = facts.startTime](std::int32_t client, std::int32_t server) {
        const auto key = std::make_tuple(client, startTime(client), server, startTime(server));
        {
            std::lock_guard lock(known->mutex);
            if (known->pairs.count(key) != 0)
                return true;
        }
        const auto own = socketInodes(client);
        if (own.empty())
            return false;
        const auto theirs = socketInodes(server);
        if (theirs.empty())
            return false;
        const auto peers = localSocketPeers();
        const bool connected = std::any_of(own.begin(), own.end(), [&](std::uint32_t inode) {
            const auto peer = peers.find(inode);
            return peer != peers.end() && theirs.count(peer->second) != 0;
        });
        if (connected) {
            std::lock_guard lock(known->mutex);
            // Processes come and go for weeks: the memory stays small.
            if (known->pairs.size() >= 256)
                known->pairs.clear();
            known->pairs.insert(key);
        }
        return connected;
    };
    return facts;
}

std::int32_t vouchedPID(const GraphClient& client) {
    const auto it = client.props.find(PW_KEY_SEC_PID);
    return it == client.props.end() ? 0 : positivePID(it->second);
}

std::int32_t applicationPID(const GraphClient& client, const ProcessFacts& facts) {
    const auto vouched = vouchedPID(client);
    if (vouched <= 0 || client.property(PW_KEY_CLIENT_API) != "pipewire-pulse")
        return vouched;
    // The bridge makes one client of the daemon for each PulseAudio client and copies what
    // that client says of itself, its pid too; the daemon sees only the bridge's
    // credentials. Taken as it is, every PulseAudio application would be one process (the
    // bridge's), muted and routed as one. The claim is believed only as far as the kernel
    // backs it: the vouched process is the PipeWire program (any client can write
    // client.api) and the named process holds a connection to it.
    const auto claimed = positivePID(client.property(PW_KEY_APP_PROCESS_ID));
    if (claimed <= 0 || claimed == vouched || !facts.executable || !facts.connectedTo)
        return vouched;
    if (!runsPipeWire(facts.executable(vouched)) || !facts.connectedTo(claimed, vouched))
        return vouched;
    return claimed;
}

bool accessAllowsCapture(const std::string& access) {
    return access.empty() || access == "unrestricted" || access == "allowed";
}

std::vector<ProcessReading> readProcesses(const GraphSnapshot& snapshot, std::int32_t selfPID,
                                          const ProcessFacts& facts) {
    std::map<std::int32_t, ProcessReading> byPID;
    std::map<std::int32_t, const GraphClient*> firstClient;
    for (const auto& [id, stream] : snapshot.streams) {
        const auto client = snapshot.clients.find(stream.client());
        if (client == snapshot.clients.end())
            continue;
        const auto pid = applicationPID(client->second, facts);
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
            if (vouchedPID(client) == selfPID) {
                byPID[selfPID].clients.push_back(id);
                firstClient.emplace(selfPID, &client);
            }
    }

    std::vector<ProcessReading> processes;
    for (auto& [pid, process] : byPID) {
        const auto executable = facts.executable ? facts.executable(pid) : std::string();
        PropertyMap props;
        if (const auto it = firstClient.find(pid); it != firstClient.end())
            props = it->second->props;
        process.parentPID = facts.parent ? facts.parent(pid).value_or(1) : 1;
        process.startTime = facts.startTime ? facts.startTime(pid) : 0;
        if (!executable.empty()) {
            process.bundleID = executable;
        } else {
            const auto claimed =
                firstProperty(props, {PW_KEY_APP_ID, PW_KEY_APP_PROCESS_BINARY, PW_KEY_APP_NAME});
            process.bundleID = claimed.empty() ? std::string() : "pipewire:" + claimed;
        }
        process.name =
            sanitizeOutsideText(firstProperty(props, {PW_KEY_APP_NAME, PW_KEY_APP_PROCESS_BINARY}));
        if (process.name.empty())
            process.name = sanitizeOutsideText(programBaseName(executable));
        process.iconName = sanitizeOutsideText(firstProperty(props, {PW_KEY_APP_ICON_NAME}));
        // A child of the same program is its helper, as a browser's audio process is.
        if (!executable.empty() && process.parentPID > 1 && facts.executable &&
            facts.executable(process.parentPID) == executable)
            process.isApplication = false;
        processes.push_back(std::move(process));
    }
    return processes;
}

} // namespace tavrin::platform::audio::pipewire
