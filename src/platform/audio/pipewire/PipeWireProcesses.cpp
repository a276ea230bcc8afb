#include "platform/audio/pipewire/PipeWireProcesses.h"

#include "platform/audio/pipewire/PipeWireText.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <pipewire/keys.h>
#include <sstream>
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
    return facts;
}

std::int32_t vouchedPID(const GraphClient& client) {
    const auto it = client.props.find(PW_KEY_SEC_PID);
    return it == client.props.end() ? 0 : positivePID(it->second);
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
        const auto pid = vouchedPID(client->second);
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
