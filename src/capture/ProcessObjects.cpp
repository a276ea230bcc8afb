/*
 * Answers which processes play audio and which application each belongs to. Property queries go to
 * the audio server, and a failed or unusable answer becomes an empty result instead of an error.
 * Process lists come from the server, or from /proc when the server names none.
 * AudioProcessIdentity::make() gathers the identifiers of one process, climbing its parents when
 * it is not an application itself, and resolvedApplication() then picks a key and a display name
 * from them.
 */
#include "capture/ProcessObjects.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrin {

namespace audio = platform::audio;

namespace {

using ::tavrin::platform::audio::globalAddress;

// Refuses the unknown object without asking the server, and folds a failed query into nothing, so
// callers test a single condition.
std::optional<audio::PropertyValue> read(AudioObjectID object, std::uint32_t selector) {
    if (object == audio::kUnknownObject)
        return std::nullopt;
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(object, globalAddress(selector), value) !=
        audio::kStatusOK)
        return std::nullopt;
    return value;
}

} // namespace

std::vector<AudioObjectID> processObjectIDs() {
    // A failed query and a server without process objects look the same to the caller: an empty
    // list.
    const auto value = read(audio::kSystemObject, audio::kPropertyProcessObjectList);
    return value ? value->asIDList().value_or(std::vector<AudioObjectID>{})
                 : std::vector<AudioObjectID>{};
}

std::optional<AudioObjectID> processObject(pid_t pid) {
    // The value works in both directions: it carries the pid into the query and holds the object
    // id afterwards. That is why this does not use read(), which starts from an empty value.
    audio::PropertyValue value = audio::PropertyValue::i32(std::int32_t(pid));
    if (audio::AudioServer::current().getProperty(
            audio::kSystemObject, globalAddress(audio::kPropertyTranslatePIDToProcessObject),
            value) != audio::kStatusOK)
        return std::nullopt;
    const auto id = value.asU32().value_or(0);
    if (id == 0)
        return std::nullopt;
    return id;
}

bool processIsRunningOutput(AudioObjectID object) {
    const auto value = read(object, audio::kPropertyProcessIsRunningOutput);
    // An object that cannot be read counts as not playing.
    return value && value->asU32().value_or(0) != 0;
}

std::optional<pid_t> processPID(AudioObjectID object) {
    const auto value = read(object, audio::kPropertyProcessPID);
    if (!value || !value->asI32())
        return std::nullopt;
    return pid_t(*value->asI32());
}

std::optional<std::string> processBundleID(AudioObjectID object) {
    const auto value = read(object, audio::kPropertyProcessBundleID);
    auto text = value ? value->asString() : std::nullopt;
    // An empty identifier must count as absent: resolvedApplication() prefers this one whenever it
    // is present, so an empty text would hide the application's own identifier.
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> tapUID(AudioObjectID tap) {
    const auto value = read(tap, audio::kPropertyTapUID);
    return value ? value->asString() : std::nullopt;
}

std::optional<TapStreamFormat> tapStreamFormat(AudioObjectID tap) {
    const auto value = read(tap, audio::kPropertyTapFormat);
    const auto fields = value ? value->asDictionary() : std::nullopt;
    if (!fields)
        return std::nullopt;
    // Accepts a number stored as floating point or as an integer; a missing key or another type
    // gives nothing.
    const auto number = [&](const char* key) -> std::optional<double> {
        const auto it = fields->find(key);
        if (it == fields->end())
            return std::nullopt;
        if (const auto* d = std::get_if<double>(&it->second))
            return *d;
        if (const auto* i = std::get_if<std::int64_t>(&it->second))
            return double(*i);
        return std::nullopt;
    };
    const auto rate = number("sampleRate");
    const auto channels = number("channels");
    // Flags are optional and default to 0, unlike the rate and the channel count. A rate of 48000
    // with 2 channels and no flags gives {48000, 2, 0}.
    const auto flags = number("formatFlags").value_or(0);
    // A server's answer is outside input: nonsense gives no format, never a wrapped one.
    if (!rate || !(*rate > 0 && *rate < 1e7) || !channels ||
        !(*channels >= 1 && *channels <= 1024) || !(flags >= 0 && flags <= 0xFFFFFFFF))
        return std::nullopt;
    return TapStreamFormat{*rate, std::uint32_t(*channels), std::uint32_t(flags)};
}

namespace {

/// "pid (comm) state ppid ...": the name may hold spaces and parentheses.
std::optional<audio::RunningProcess> kernelProcess(pid_t pid) {
    // A process may exit at any moment; its file then fails to open or read, and the result is
    // nothing.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // Taking the first opening and the last closing parenthesis keeps names with parentheses
    // whole: "42 (a) b) S 7" gives the name "a) b" and the parent 7.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    // The state is read only to step over it to the parent pid.
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent))
        return std::nullopt;
    audio::RunningProcess process;
    process.pid = std::int32_t(pid);
    process.parentPID = std::int32_t(parent);
    process.name = line.substr(open + 1, close - open - 1);
    // The kernel knows nothing of applications, so entries built here are passed over by
    // runningApplication() and runningApplications() and serve mainly for parent lookups.
    process.isApplication = false;
    return process;
}

RunningApplication registryEntry(const audio::RunningProcess& process) {
    RunningApplication app;
    // An empty identifier becomes an absent one, which is what responsibleApplication() tests when
    // it decides whether to climb further.
    if (!process.bundleID.empty())
        app.bundleIdentifier = process.bundleID;
    app.localizedName = process.name;
    app.iconName = process.iconName;
    return app;
}

} // namespace

std::vector<audio::RunningProcess> runningProcesses() {
    // The two sources are not merged: a single entry from the server is enough to leave /proc
    // unread.
    auto processes = audio::AudioServer::current().runningProcesses();
    if (!processes.empty())
        return processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only names made of digits are process directories; the test also keeps other text away
        // from the number conversion.
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // A process that exited after the directory was listed is left out.
        if (auto process = kernelProcess(pid_t(std::stol(name))))
            processes.push_back(std::move(*process));
    }
    return processes;
}

std::optional<RunningApplication> runningApplication(pid_t pid) {
    // Each call takes a fresh list and searches it from the start, so its cost grows with the
    // number of processes.
    for (const auto& process : runningProcesses())
        if (process.pid == pid && process.isApplication)
            return registryEntry(process);
    return std::nullopt;
}

std::vector<RunningApplication> runningApplications(const std::string& bundleID) {
    std::vector<RunningApplication> apps;
    // Without the test for an empty argument, a search for "" would match applications that have
    // no identifier.
    for (const auto& process : runningProcesses())
        if (process.isApplication && !bundleID.empty() && process.bundleID == bundleID)
            apps.push_back(registryEntry(process));
    return apps;
}

std::optional<pid_t> parentProcess(pid_t pid) {
    for (const auto& process : runningProcesses())
        if (process.pid == pid)
            return pid_t(process.parentPID);
    // A process the list does not hold (a server's list names only its clients).
    if (const auto process = kernelProcess(pid))
        return pid_t(process->parentPID);
    return std::nullopt;
}

std::optional<RunningApplication> responsibleApplication(pid_t pid, pid_t selfPID,
                                                         const RunningApplicationLookup& lookup,
                                                         const ParentLookup& parent) {
    // The climb starts at the parent, so the process itself is not considered. If 900 has parent
    // 700 without an identifier and 700 has parent 500 with one, the result is the application of
    // 500.
    pid_t current = pid;
    // Eight steps bound the climb, which also ends it if the parent lookups run in a longer
    // circle.
    for (int step = 0; step < 8; ++step) {
        const auto next = parent(current);
        if (!next)
            return std::nullopt;
        const pid_t p = *next;
        // Stops at pid 0 or 1, at a process named as its own parent, and at this program itself,
        // so that a helper it launched is not credited to it or to whatever started it.
        if (p < 2 || p == current || p == selfPID)
            return std::nullopt;
        if (const auto app = lookup(p); app && app->bundleIdentifier)
            return lookup(p);
        current = p;
    }
    return std::nullopt;
}

AudioProcessIdentity AudioProcessIdentity::make(AudioObjectID processObject, pid_t pid,
                                                pid_t selfPID,
                                                const RunningApplicationLookup& lookup,
                                                const ParentLookup& parent) {
    AudioProcessIdentity identity;
    const auto app = lookup(pid);
    std::optional<RunningApplication> responsible;
    // Parents are consulted only when the process is not an application, so the application and
    // responsible fields are not both filled.
    if (!app)
        responsible = responsibleApplication(pid, selfPID, lookup, parent);
    identity.coreAudioBundleID = processBundleID(processObject);
    if (app) {
        identity.appBundleID = app->bundleIdentifier;
        identity.appName = app->localizedName;
    }
    // This records that an entry was found, even one without an identifier; resolvedApplication()
    // chooses its branch by it.
    identity.hasApplicationIdentity = app.has_value();
    if (responsible) {
        identity.responsibleBundleID = responsible->bundleIdentifier;
        identity.responsibleName = responsible->localizedName;
    }
    return identity;
}

std::optional<std::pair<std::string, std::string>>
AudioProcessIdentity::resolvedApplication() const {
    if (hasApplicationIdentity) {
        // For an application, the audio server's identifier wins over the registry's. When neither
        // gives a key, the result is nothing; the responsible fields are not tried.
        const auto& key = coreAudioBundleID ? coreAudioBundleID : appBundleID;
        if (!key || key->empty())
            return std::nullopt;
        // The key stands in for a missing or empty name, so a resolved application has something
        // to display.
        const std::string name = appName && !appName->empty() ? *appName : *key;
        return std::pair{*key, name};
    }
    // A process that is not an application resolves only through its parent's application; its own
    // audio server identifier is not used as a key.
    if (!responsibleBundleID || responsibleBundleID->empty())
        return std::nullopt;
    const std::string name =
        responsibleName && !responsibleName->empty() ? *responsibleName : *responsibleBundleID;
    return std::pair{*responsibleBundleID, name};
}

} // namespace tavrin
