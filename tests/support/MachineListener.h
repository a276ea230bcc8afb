#pragma once

#include "platform/audio/SimulatedAudioServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

/// The simulated machine's own late wake-ups in words a failure can carry: "3 of 412
/// device cycles woken a period or more late (the latest 23.4 ms late, on
/// BuiltInSpeakers_UID)".
std::string describeMachine(platform::audio::SimulatedAudioServer& server,
                            const platform::audio::SimulatedAudioServer::WakeLateness& lateness);

/// Listens in real time to what a device of the simulated machine plays, and judges each
/// stretch against what the machine itself did meanwhile: a stretch during which the
/// machine woke any of its devices' threads a whole period late or more (a missed
/// deadline: on hardware, an xrun) is the machine's. It proves nothing about Tavrin and is
/// heard again; a stretch the machine played in time is Tavrin's to answer for.
///
/// Each stretch begins with `leadFrames` frames that are not returned: they carry what
/// was already on its way through Tavrin when listening began, and the machine's timing
/// counts over them too, so a late wake-up just before the stretch is not blamed on
/// Tavrin either.
class MachineListener {
public:
    MachineListener(platform::audio::SimulatedAudioServer& server,
                    platform::audio::AudioObjectID device, std::size_t leadFrames = 8192);

    /// The next `frames` frames the device plays, interleaved, whatever the machine did;
    /// nothing when the device did not play them within `timeout` (report() says so).
    std::optional<std::vector<float>> hear(std::size_t frames,
                                           std::chrono::seconds timeout = std::chrono::seconds(60));

    /// Hears stretches until one the machine played in time, at most `takes`: that
    /// stretch, or nothing when the machine missed deadlines in every take (or the device
    /// stopped playing). report() then says what the machine did in each take.
    std::optional<std::vector<float>>
    hearInTime(std::size_t frames, int takes = 8,
               std::chrono::seconds timeout = std::chrono::seconds(60));

    /// What the last call heard the machine do, for a failure message.
    const std::string& report() const { return report_; }
    /// The machine's timing over the last stretch heard.
    const platform::audio::SimulatedAudioServer::WakeLateness& machine() const { return machine_; }

private:
    platform::audio::SimulatedAudioServer& server_;
    platform::audio::AudioObjectID device_;
    std::size_t leadFrames_;
    platform::audio::SimulatedAudioServer::WakeLateness machine_;
    std::string report_;
};

/// The amplitude of one frequency in one channel of interleaved audio (Goertzel over
/// whole frames): a tone with a whole number of cycles in the stretch is measured alone.
double toneAmplitudeAt(const std::vector<float>& interleaved, std::size_t channels,
                       std::size_t channel, double hz, double rate);

} // namespace tavrin::test
