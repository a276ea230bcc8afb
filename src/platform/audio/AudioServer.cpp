/*
 * Picks the process-wide audio server and keeps it in one shared slot. The choice runs from the
 * environment override through a machine file to a probe of the PipeWire socket, with the
 * simulated machine as the fallback. The slot, the reason for simulating and the given-up flag are
 * guarded by one mutex, which the public functions take before calling the Locked helpers. A
 * caller that wants to wait for a daemon asks for the socket first, reports a wait that failed,
 * and then selects.
 */
#include "platform/audio/AudioServer.h"

#include "platform/audio/MachineDescription.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireConnection.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace tavrin::platform::audio {

namespace {

// Function-local statics are built on first use, and thread-safely, so a server can be asked for
// even during static initialisation.
std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<AudioServer>& instance() {
    static std::shared_ptr<AudioServer> server;
    return server;
}

const log::Logger& serverChoiceLog() {
    static const log::Logger logger = log::makeLogger("audio-server");
    return logger;
}

// A quick look for a daemon before connecting for real: the program starts as fast
// without one.
constexpr double kProbeSeconds = 1.0;
constexpr double kConnectSeconds = 3.0;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The machine file the user or a test named, if any.
std::string machineFile() {
    // A path from the environment is returned without checking that the file exists, so a wrong
    // path surfaces later, when the file is read; the default file counts only if it is present.
    if (auto path = environment("TAVRIN_AUDIO_MACHINE"); !path.empty())
        return path;
    try {
        const auto file = paths::applicationSupportDirectory() + "/audio-machine.json";
        if (QFile::exists(file))
            return file.toStdString();
    } catch (const std::exception&) {
        // No private folder: no file either.
    }
    return {};
}

AudioServer::SimulatedBecause& simulatedReason() {
    static AudioServer::SimulatedBecause reason = AudioServer::SimulatedBecause::notSimulated;
    return reason;
}

bool& gaveUpWaiting() {
    static bool gaveUp = false;
    return gaveUp;
}

// Whether the socket's folder exists: no runtime folder is a session without PipeWire.
bool folderOf(const std::string& socket) {
    const auto slash = socket.rfind('/');
    if (slash == std::string::npos)
        return false;
    struct stat info{};
    // A slash at position 0 must keep one character: "/sock" checks "/", while
    // "/run/user/1000/name" checks "/run/user/1000". A name without a slash has no folder to check
    // and gives false.
    return ::stat(socket.substr(0, std::max<std::size_t>(slash, 1)).c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

bool pipeWireInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty();
}

// Always yields a server: a file that gives no machine is replaced by the built-in default, and
// any problem text it reported goes to the log instead of stopping the start.
std::shared_ptr<AudioServer> makeSimulatedMachine() {
    std::optional<MachineDescription> machine;
    std::string problem;
    if (const auto file = machineFile(); !file.empty())
        machine = MachineDescription::fromFile(file, &problem);
    if (!problem.empty()) {
        static const log::Logger machineLog = log::makeLogger("audio-machine");
        machineLog.error("The audio machine file was refused: {}", problem);
    }
    return std::make_shared<SimulatedAudioServer>(
        machine.value_or(MachineDescription::builtInDefault()));
}

// Chooses as select() says; null with `error` set when a forced PipeWire fails.
std::shared_ptr<AudioServer> chooseLocked(std::string& error) {
    // Cleared first because an earlier choice may have left a reason behind; the branches that
    // return PipeWire rely on this reset and set nothing themselves.
    simulatedReason() = AudioServer::SimulatedBecause::notSimulated;
    const auto forced = environment("TAVRIN_AUDIO_SERVER");
    // An unknown name is only logged; it matches neither forced branch below, so the automatic
    // choice goes on.
    if (!forced.empty() && forced != "pipewire" && forced != "simulated")
        serverChoiceLog().error(
            "TAVRIN_AUDIO_SERVER is \"{}\", which names no server (pipewire or simulated)", forced);
    using Because = AudioServer::SimulatedBecause;
    if (forced == "simulated") {
        simulatedReason() = Because::asked;
        return makeSimulatedMachine();
    }
    if (forced == "pipewire") {
        auto server = pipewire::PipeWireAudioServer::connect(error, kConnectSeconds);
        // The caller logs this text and hands it on, so a failure that came without words gets a
        // sentence naming the socket.
        if (!server && error.empty())
            error = "No PipeWire daemon answered on " + pipewire::PipeWireConnection::socketPath();
        return server;
    }
    if (!machineFile().empty()) {
        simulatedReason() = Because::asked;
        return makeSimulatedMachine();
    }
    const auto socket = pipewire::PipeWireConnection::socketPath();
    // Once the wait was given up, the short circuit skips the probe, so a daemon that comes up
    // late cannot change the outcome.
    if (!gaveUpWaiting() && pipewire::PipeWireConnection::socketAnswers(socket, kProbeSeconds)) {
        std::string problem;
        // A socket can answer the probe and the full connection still fail. That is not an error
        // here, since nobody forced PipeWire: the problem is logged and the simulated machine is
        // returned.
        if (auto server = pipewire::PipeWireAudioServer::connect(problem, kConnectSeconds))
            return server;
        serverChoiceLog().notice("{}; the simulated machine plays instead", problem);
        simulatedReason() = Because::pipeWireDidNotAnswer;
        return makeSimulatedMachine();
    }
    if (gaveUpWaiting()) {
        simulatedReason() = Because::pipeWireDidNotAnswer;
        serverChoiceLog().notice("PipeWire did not answer on {}: Tavrin plays on a simulated "
                                 "machine, not on this computer's outputs",
                                 socket);
    } else {
        simulatedReason() = Because::noPipeWire;
        serverChoiceLog().notice("This session runs no PipeWire{}: Tavrin plays on a simulated "
                                 "machine, not on this computer's outputs",
                                 socket.empty() ? std::string(" (no runtime folder)")
                                                : " (nothing on " + socket + ")");
    }
    return makeSimulatedMachine();
}

// The caller must hold instanceMutex(). A failed choice leaves the slot empty, so a later call
// chooses again from the start; a filled slot returns true without looking at the environment.
bool selectLocked(std::string* error) {
    if (instance())
        return true;
    std::string problem;
    auto server = chooseLocked(problem);
    if (!server) {
        serverChoiceLog().error("{}", problem);
        if (error != nullptr)
            *error = problem;
        return false;
    }
    serverChoiceLog().notice("Audio server: {}", server->kindName());
    instance() = std::move(server);
    return true;
}

} // namespace

AudioServer::SimulatedBecause AudioServer::simulatedBecause() {
    std::lock_guard lock(instanceMutex());
    return simulatedReason();
}

std::string AudioServer::pipeWireSocketToAwait() {
    // Either setting means select() will not wait for a daemon, so this is settled before the lock
    // is taken or the socket touched.
    if (!environment("TAVRIN_AUDIO_SERVER").empty() || !machineFile().empty())
        return {};
    {
        // The lock covers only the look at shared state and is released before the probe, so a
        // slow daemon does not hold up other threads asking for the server.
        std::lock_guard lock(instanceMutex());
        if (instance() || gaveUpWaiting())
            return {};
    }
    const auto socket = pipewire::PipeWireConnection::socketPath();
    if (socket.empty() || !folderOf(socket))
        return {};
    struct stat info{};
    // lstat looks at the entry itself, so a symbolic link counts as there even if its target does
    // not exist yet.
    const bool there = ::lstat(socket.c_str(), &info) == 0;
    if (!there && !pipeWireInstalled())
        return {};
    if (there && pipewire::PipeWireConnection::socketAnswers(socket, kProbeSeconds))
        return {};
    return socket;
}

void AudioServer::stopWaitingForPipeWire() {
    std::lock_guard lock(instanceMutex());
    gaveUpWaiting() = true;
}

bool AudioServer::select(std::string* error) {
    std::lock_guard lock(instanceMutex());
    return selectLocked(error);
}

std::shared_ptr<AudioServer> AudioServer::currentShared() {
    std::lock_guard lock(instanceMutex());
    auto& server = instance();
    // Calls selectLocked() rather than select(), because the mutex is already held and is not
    // recursive. The reference `server` names the slot itself, so it shows what selectLocked()
    // stored there.
    if (!server && !selectLocked(nullptr)) {
        // main() stops on this; anything that asks before it still gets a machine.
        serverChoiceLog().error("The simulated machine stands in for the audio server");
        server = makeSimulatedMachine();
    }
    return server;
}

AudioServer& AudioServer::current() {
    // The temporary shared pointer ends with this statement, so the reference is kept alive by the
    // slot alone; hold the result of currentShared() where the server might be replaced meanwhile.
    return *currentShared();
}

std::shared_ptr<AudioServer> AudioServer::install(std::shared_ptr<AudioServer> server) {
    std::lock_guard lock(instanceMutex());
    // The old server is moved out and returned, so if this was its last owner it is destroyed in
    // the caller, after the lock is released. Installing null empties the slot, and the next
    // request chooses afresh.
    auto previous = std::move(instance());
    instance() = std::move(server);
    // A choice made afresh after this waits for PipeWire again.
    gaveUpWaiting() = false;
    return previous;
}

} // namespace tavrin::platform::audio
