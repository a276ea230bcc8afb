#include "platform/audio/AudioServer.h"

#include "platform/audio/MachineDescription.h"
#include "platform/audio/SimulatedAudioServer.h"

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
    if (!server)
        server = std::make_shared<SimulatedAudioServer>(MachineDescription::builtInDefault());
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
