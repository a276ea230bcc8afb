#pragma once

#include "platform/audio/SimulatedAudioServer.h"

#include <memory>

namespace tavrin::test {

/// Installs a fresh simulated machine as the process-wide audio server for one test
/// and puts the previous server back afterwards.
class ScopedAudioServer {
public:
    explicit ScopedAudioServer(std::shared_ptr<platform::audio::SimulatedAudioServer> server =
                                   std::make_shared<platform::audio::SimulatedAudioServer>())
        : server_(std::move(server))
        , previous_(platform::audio::AudioServer::install(server_)) {}
    ~ScopedAudioServer() { platform::audio::AudioServer::install(std::move(previous_)); }
    ScopedAudioServer(const ScopedAudioServer&) = delete;
    ScopedAudioServer& operator=(const ScopedAudioServer&) = delete;

    platform::audio::SimulatedAudioServer& operator*() const { return *server_; }
    platform::audio::SimulatedAudioServer* operator->() const { return server_.get(); }

private:
    std::shared_ptr<platform::audio::SimulatedAudioServer> server_;
    std::shared_ptr<platform::audio::AudioServer> previous_;
};

} // namespace tavrin::test
