#pragma once

#include "engine/realtime/FrameRing.h"
#include "platform/pipewire/PipeWireServerTest.h"

#include <cstdlib>
#include <string>

namespace tavrin::test {

/// A PipeWire server installed for the test, and a ring the test's mixer writes into that
/// a proc plays on the speakers, as the engine would.
class MixOnSpeakersTest : public PipeWireServerTest {
protected:
    /// Why the session cannot run this test (the test is skipped), or nothing.
    virtual std::string unavailable() const { return {}; }

    void SetUp() override {
        PipeWireServerTest::SetUp();
        if (notReady())
            return;
        if (const auto reason = unavailable(); !reason.empty()) {
            // The runner's session is the one a test is written for: there, what it lacks
            // is a fault of the session, never a pass.
            if (std::getenv("TAVRIN_PIPEWIRE_SESSION_RUNNER") != nullptr)
                FAIL() << "the private session cannot run this test: " << reason;
            GTEST_SKIP() << "SKIP: " << reason;
        }
        installServer();
        ring_ = ringBufferCreate(48000, 2);
    }
    void TearDown() override {
        if (server_ && bridge_ != 0) {
            server_->stopIOProc(speakers_, bridge_);
            server_->destroyIOProc(speakers_, bridge_);
        }
        PipeWireServerTest::TearDown();
        if (ring_ != nullptr)
            ringBufferDestroy(ring_);
    }

    /// Starts playing the ring on the speakers.
    void playMixOnSpeakers() {
        ASSERT_EQ(server_->createIOProc(speakers_, &playRing, ring_, bridge_),
                  platform::audio::kStatusOK);
        ASSERT_EQ(server_->startIOProc(speakers_, bridge_), platform::audio::kStatusOK);
    }

    FrameRing* ring_ = nullptr;
    platform::audio::IOProcID bridge_ = 0;

private:
    static platform::audio::OSStatus playRing(platform::audio::AudioObjectID,
                                              const platform::audio::AudioTimeStamp*,
                                              const platform::audio::AudioBufferList*,
                                              const platform::audio::AudioTimeStamp*,
                                              platform::audio::AudioBufferList* out,
                                              const platform::audio::AudioTimeStamp*, void* data) {
        auto* ring = static_cast<FrameRing*>(data);
        auto* samples = static_cast<float*>(out->buffers[0].data);
        const auto frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
        // A cushion of a few cycles: no dropout when the two sides' cycles interleave.
        if (ringBufferAvailableFrames(ring) < 3 * frames)
            return 0;
        ringBufferRead(ring, samples, std::uint32_t(frames));
        return 0;
    }
};

} // namespace tavrin::test
