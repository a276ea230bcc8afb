#pragma once

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/pipewire/PipeWireTestSession.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tavrin::test {

/// A test of Tavrin's server over the private session: a connection of its own and the
/// session's three test nodes; skipped, printed as SKIP, where no private session runs.
/// `installServer()` makes the connection the current server until the test ends.
class PipeWireServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = PipeWireTestSession::unavailableReason(); !reason.empty())
            GTEST_SKIP() << "SKIP: " << reason;
        std::string error;
        server_ = platform::audio::pipewire::PipeWireAudioServer::connect(error);
        ASSERT_TRUE(server_) << error;
        // As processing does when it first starts: Tavrin's own devices exist from here.
        if (makesOwnDevices)
            server_->makeOwnDevices();
        speakers_ = server_->deviceForNodeName(kSpeakersNode);
        headset_ = server_->deviceForNodeName(kHeadsetNode);
        microphone_ = server_->deviceForNodeName(kMicrophoneNode);
        ASSERT_NE(speakers_, platform::audio::kUnknownObject);
        ASSERT_NE(headset_, platform::audio::kUnknownObject);
        ASSERT_NE(microphone_, platform::audio::kUnknownObject);
    }
    void TearDown() override { dropServer(); }
    /// Gives the current server back and closes the connection; the test goes on without.
    void dropServer() {
        if (installed_)
            platform::audio::AudioServer::install(previous_);
        installed_ = false;
        server_.reset();
    }
    /// True when SetUp() skipped or failed: the fixture's own SetUp stops there.
    bool notReady() const { return IsSkipped() || HasFatalFailure(); }
    void installServer() {
        previous_ = platform::audio::AudioServer::install(server_);
        installed_ = true;
    }

    /// False keeps the server as it connects, before processing asked for its devices.
    bool makesOwnDevices = true;
    std::shared_ptr<platform::audio::pipewire::PipeWireAudioServer> server_;
    platform::audio::AudioObjectID speakers_ = 0;
    platform::audio::AudioObjectID headset_ = 0;
    platform::audio::AudioObjectID microphone_ = 0;

private:
    std::shared_ptr<platform::audio::AudioServer> previous_;
    bool installed_ = false;
};

/// Stops and destroys an IO proc when the scope ends, unless the test ended it first (a
/// server never hands a destroyed proc's id out again): a failed assertion that leaves a
/// test early must not leave the proc running into what it reads or writes, which goes
/// with the scope. Declare it after those objects and after the proc's id, which it reads
/// when the scope ends.
class IOProcGuard {
public:
    IOProcGuard(platform::audio::AudioServer& server, platform::audio::AudioObjectID device,
                const platform::audio::IOProcID& proc)
        : server_(server)
        , device_(device)
        , proc_(proc) {}
    ~IOProcGuard() {
        if (proc_ == 0)
            return;
        (void)server_.stopIOProc(device_, proc_);
        (void)server_.destroyIOProc(device_, proc_);
    }
    IOProcGuard(const IOProcGuard&) = delete;
    IOProcGuard& operator=(const IOProcGuard&) = delete;

private:
    platform::audio::AudioServer& server_;
    platform::audio::AudioObjectID device_;
    const platform::audio::IOProcID& proc_;
};

} // namespace tavrin::test
