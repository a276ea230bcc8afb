#pragma once

#include "platform/audio/MachineControl.h"

namespace tavrin::platform::audio::pipewire {

class PipeWireAudioServer;

/// Machine control on the desktop's PipeWire: the daemon always runs; test clients,
/// pausing players and hearing an output are the stream side's (until it is there each
/// answers that it cannot: false, 0, nothing).
///
/// Threading: any thread but a real-time one.
class PipeWireMachineControl final : public MachineControl {
public:
    explicit PipeWireMachineControl(PipeWireAudioServer& server);
    ~PipeWireMachineControl() override;

    void startLive() override {}
    void stopLive() override {}
    bool isLive() const override { return true; }

    TestClientID playTestClient(const TestClientDescription& description) override;
    bool stopTestClient(TestClientID client) override;
    bool testClientIsPlaying(TestClientID client) const override;
    AudioObjectID testClientProcessObject(TestClientID client) const override;
    std::vector<std::uint64_t> pausePlayingClients() override;
    void resumeClients(const std::vector<std::uint64_t>& paused) override;
    bool monitorOutput(AudioObjectID device) override;
    std::vector<float> takeMonitoredFrames(AudioObjectID device, std::size_t maxFrames) override;
    std::uint64_t monitoredFrameCount(AudioObjectID device) const override;
    std::uint32_t monitoredChannels(AudioObjectID device) const override;
    std::vector<AudioObjectID> clientVisibleDeviceIDs() const override;

private:
    PipeWireAudioServer& server_;
};

} // namespace tavrin::platform::audio::pipewire
