#pragma once

#include "engine/realtime/CapturePosture.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "support/WaitFor.h"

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

/// The configured and the effective default sink, as the desktop's tools read them.
inline std::string defaultSink(const char* key) {
    const auto out = runTool("pw-metadata", {"-n", "default", "0", key}).value_or(std::string());
    for (const char* name : {platform::audio::kPluginDeviceUID, kSpeakersNode, kHeadsetNode})
        if (out.find(std::string("\"") + name + "\"") != std::string::npos)
            return name;
    return {};
}
inline std::string effectiveDefaultSink() {
    return defaultSink("default.audio.sink");
}
/// The user's choice of output, as the desktop's sound settings write it.
inline void configureDefaultSink(const std::string& name) {
    ASSERT_TRUE(runTool("pw-metadata", {"-n", "default", "0", "default.configured.audio.sink",
                                        "{ \"name\": \"" + name + "\" }", "Spa:String:JSON"}));
}

/// The postures per-app volume runs in on PipeWire: the system tap (applications stay on
/// the speakers, muted by taps) and the virtual device (applications play into it; the
/// taps only listen).
inline const auto kPerAppPostures =
    ::testing::Values(CapturePosture::systemTap, CapturePosture::driverLoopback);
inline std::string postureName(const ::testing::TestParamInfo<CapturePosture>& info) {
    return info.param == CapturePosture::systemTap ? "SystemTap" : "VirtualDevice";
}
/// The system-audio grant a posture's test starts from: refused at power on, the system
/// tap leaves the engine on the virtual device, and a grant that follows lets the app
/// mixer's taps be made there.
inline platform::permissions::PermissionState systemAudioFor(CapturePosture posture) {
    return posture == CapturePosture::systemTap ? platform::permissions::PermissionState::authorized
                                                : platform::permissions::PermissionState::denied;
}

/// The engine's tests on the private session: the speakers are the user's output before
/// each test and again after it.
class EngineOnPipeWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = PipeWireTestSession::unavailableReason(); !reason.empty())
            GTEST_SKIP() << "SKIP: " << reason;
        session_ = std::make_unique<PipeWireTestSession>();
        ASSERT_NE(session_->core, nullptr);
        configureDefaultSink(kSpeakersNode);
        ASSERT_TRUE(waitFor([] { return effectiveDefaultSink() == kSpeakersNode; }));
    }
    void TearDown() override {
        if (session_)
            configureDefaultSink(kSpeakersNode);
    }

    std::unique_ptr<PipeWireTestSession> session_;
};

} // namespace tavrin::test
