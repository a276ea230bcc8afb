#include "platform/audio/AudioServer.h"

#include "platform/audio/MachineDescription.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <cstdlib>
#include <mutex>

namespace tavrin::platform::audio {

namespace {

std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<AudioServer>& instance() {
    static std::shared_ptr<AudioServer> server;
    return server;
}

} // namespace

std::shared_ptr<AudioServer> AudioServer::currentShared() {
    std::lock_guard lock(instanceMutex());
    auto& server = instance();
    if (!server) {
        // A machine file (named by the environment, or the user's own) replaces the
        // built-in machine.
        std::optional<MachineDescription> machine;
        std::string problem;
        if (const char* path = std::getenv("TAVRIN_AUDIO_MACHINE");
            path != nullptr && *path != '\0') {
            machine = MachineDescription::fromFile(path, &problem);
        } else {
            try {
                const auto file = paths::applicationSupportDirectory() + "/audio-machine.json";
                if (QFile::exists(file))
                    machine = MachineDescription::fromFile(file.toStdString(), &problem);
            } catch (const std::exception&) {
                // No private folder: the built-in machine it is.
            }
        }
        if (!problem.empty()) {
            static const log::Logger machineLog = log::makeLogger("audio-machine");
            machineLog.error("The audio machine file was refused: {}", problem);
        }
        server = std::make_shared<SimulatedAudioServer>(
            machine.value_or(MachineDescription::builtInDefault()));
    }
    return server;
}

AudioServer& AudioServer::current() {
    return *currentShared();
}

std::shared_ptr<AudioServer> AudioServer::install(std::shared_ptr<AudioServer> server) {
    std::lock_guard lock(instanceMutex());
    auto previous = std::move(instance());
    instance() = std::move(server);
    return previous;
}

} // namespace tavrin::platform::audio
