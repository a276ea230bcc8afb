#pragma once

#include "platform/audio/MachineControl.h"

#include <atomic>
#include <mutex>
#include <set>

namespace tavrin::platform::audio {

class SimulatedAudioServer;

/// The simulated machine's answers to MachineControl. A test client is a client process
/// of the machine playing a Signal::buffer (its object is its id, and its frames play at
/// the output's own rate); monitoring needs no start, since every physical output keeps
/// what reached its speakers; the machine starts from its description every time, is
/// this process's alone, can end this process's objects as it ends a killed one's, and
/// its taps carry the producer's samples unchanged.
///
/// Owned by its server. Threading: any thread but a real-time one.
class SimulatedMachineControl final : public MachineControl {
public:
    explicit SimulatedMachineControl(SimulatedAudioServer& server);

    void startLive() override;
    void stopLive() override;
    bool isLive() const override;

    TestClientID playTestClient(const TestClientDescription& description) override;
    bool stopTestClient(TestClientID client) override;
    bool testClientIsPlaying(TestClientID client) const override;
    AudioObjectID testClientProcessObject(TestClientID client) const override;

    std::vector<std::uint64_t> pausePlayingClients() override;
    void resumeClients(const std::vector<std::uint64_t>& paused) override;

    /// True for a physical output (not a loopback device, not an aggregate).
    bool monitorOutput(AudioObjectID device) override;
    std::vector<float> takeMonitoredFrames(AudioObjectID device, std::size_t maxFrames) override;
    std::uint64_t monitoredFrameCount(AudioObjectID device) const override;
    std::uint32_t monitoredChannels(AudioObjectID device) const override;

    std::vector<AudioObjectID> clientVisibleDeviceIDs() const override;

    /// The input's "hears" of the machine's description.
    std::optional<AcousticPath> acousticPath(AudioObjectID input) const override;

    bool remembersMachineItself() const override { return false; }
    bool endOwnAudioObjects() override;
    /// A child process loads a machine of its own from the same description.
    bool sharedWithChildProcesses() const override { return false; }
    bool tapsKeepProducerSamples() const override { return true; }

private:
    bool isTestClient(AudioObjectID client) const;

    SimulatedAudioServer& server_;
    mutable std::mutex mutex_;
    std::set<AudioObjectID> testClients_;
    /// Each test client is a process of its own, with a pid no described client uses.
    std::atomic<std::int32_t> nextPID_{70000};
};

} // namespace tavrin::platform::audio
