#include "platform/audio/AudioServer.h"

#include "platform/audio/MachineDescription.h"
#include "platform/audio/SimulatedAudioServer.h"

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
        // A machine file named by the environment replaces the built-in machine.
        std::optional<MachineDescription> machine;
        if (const char* path = std::getenv("TAVRIN_AUDIO_MACHINE");
            path != nullptr && *path != '\0')
            machine = MachineDescription::fromFile(path);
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
