#pragma once

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/permissions/Permissions.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tavrin::test {

/// Tavrin's server on the private session, the process-wide one while it lives.
class TavrinServer {
public:
    /// `systemAudio` denied holds the engine on the leg through the virtual device (its
    /// system tap is the leg it takes first when allowed).
    explicit TavrinServer(platform::permissions::PermissionState systemAudio =
                              platform::permissions::PermissionState::denied) {
        std::string error;
        server_ = platform::audio::pipewire::PipeWireAudioServer::connect(error);
        EXPECT_TRUE(server_) << error;
        previous_ = platform::audio::AudioServer::install(server_);
        namespace permissions = platform::permissions;
        permissions::setState(permissions::PermissionKind::systemAudioRecording, systemAudio);
    }
    ~TavrinServer() { platform::audio::AudioServer::install(std::move(previous_)); }
    TavrinServer(const TavrinServer&) = delete;
    TavrinServer& operator=(const TavrinServer&) = delete;

    explicit operator bool() const { return server_ != nullptr; }
    platform::audio::pipewire::PipeWireAudioServer* operator->() { return server_.get(); }
    platform::audio::pipewire::PipeWireConnection& connection() { return server_->connection(); }
    platform::audio::pipewire::PipeWireGraph& graph() { return server_->graph(); }

private:
    std::shared_ptr<platform::audio::pipewire::PipeWireAudioServer> server_;
    std::shared_ptr<platform::audio::AudioServer> previous_;
};

} // namespace tavrin::test
