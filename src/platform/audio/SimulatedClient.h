#pragma once

#include "platform/audio/AudioBuffers.h"
#include "platform/audio/ClientDescription.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace tavrin::platform::audio {

/// A process of the simulated machine that plays audio: its identity and the state of
/// its signal generator. The server owns it as an object with its own id.
///
/// Threading: render() runs on the cycle of whichever device the client plays to at
/// the moment (it may move when the default output changes); it is locked internally
/// so a move between two device threads is safe. The simulation is not a real-time
/// client of ours, so that lock is fine here.
class SimulatedClient {
public:
    SimulatedClient(AudioObjectID id, ClientDescription description);

    AudioObjectID id() const { return id_; }
    /// A copy of the description as it stands. Any thread.
    ClientDescription description() const;
    /// Where it plays, without copying its signal. Any thread.
    struct Routing {
        std::string deviceUID;
        bool feedsInput = false;
        bool playing = false;
    };
    Routing routing() const;
    void setPlaying(bool playing);
    bool isPlaying() const;
    /// A buffer played once has played to its end.
    bool hasEnded() const;
    void setDeviceUID(std::string uid);

    /// Adds `frames` frames of its signal at `sampleRate` into `mix` (interleaved,
    /// `channels` per frame): left to channel 1, right to channel 2, their mean to a
    /// mono device.
    void renderAdd(float* mix, std::uint32_t frames, std::uint32_t channels, double sampleRate);

private:
    void nextFrame(double sampleRate, float& left, float& right);

    AudioObjectID id_;
    mutable std::mutex mutex_;
    ClientDescription description_;
    double phase_ = 0;
    std::uint64_t position_ = 0;
    std::uint32_t noiseState_ = 1;
};

} // namespace tavrin::platform::audio
