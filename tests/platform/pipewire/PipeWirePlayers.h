#pragma once

#include "platform/audio/MachineControl.h"
#include "platform/pipewire/PipeWireTestSession.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrin::platform::audio {
class AudioServer;
namespace pipewire {
class PipeWireMachineControl;
}
} // namespace tavrin::platform::audio

namespace tavrin::test {

/// Another application playing `frequency` at 0.25 on both channels to `sink` (a node name;
/// empty follows the default output): a test client of machine control, so a process of
/// its own (a child of this one), named `name`, whose program path is its own for each name
/// (two players of two names are two applications). Ended, killed and reaped, when it goes.
class Player {
public:
    Player(platform::audio::pipewire::PipeWireMachineControl& machine, const std::string& name,
           double frequency, const std::string& sink = kSpeakersNode);
    /// Plays `frames` (interleaved stereo at the session's rate, looped) instead of a tone.
    Player(platform::audio::pipewire::PipeWireMachineControl& machine, const std::string& name,
           std::vector<float> frames, const std::string& sink);
    ~Player() { end(); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    pid_t pid() const { return pid_; }
    /// The program the process runs (what the server keys the application on).
    const std::string& program() const { return program_; }
    platform::audio::TestClientID client() const { return client_; }
    /// Kills it (at once, as SIGKILL would) and reaps it.
    void end();

private:
    platform::audio::pipewire::PipeWireMachineControl& machine_;
    platform::audio::TestClientID client_ = 0;
    pid_t pid_ = 0;
    std::string program_;
};

/// The session's PulseAudio socket (pipewire-pulse, run with TAVRIN_PIPEWIRE_PULSE=1), empty
/// when it has none.
std::string pulseSocket();

/// Whether that socket takes a connection: a server that crashed leaves it behind.
bool pulseServerAnswers();

/// A PulseAudio client: `pacat` playing `frequency` at 0.25 on both channels, for two
/// minutes, to `sink` (a node name; empty follows the default output) under `name`.
class PulsePlayer {
public:
    PulsePlayer(const std::string& name, double frequency, const std::string& sink);
    bool started() const { return process_.started(); }
    pid_t pid() const { return process_.pid(); }

private:
    ChildProcess process_;
};

/// Machine control of a PipeWire server (every test of this folder runs one).
platform::audio::pipewire::PipeWireMachineControl& pipeWireMachine(platform::audio::AudioServer&);

/// `frequency` at `amplitude` on both channels for `seconds` (whole periods loop cleanly
/// when `seconds` × `frequency` is whole).
std::vector<float> stereoTone(double frequency, float amplitude = 0.25f, double seconds = 1.0);

/// Levels of a tone on both channels (see toneAmplitude).
struct Heard {
    double left = 0;
    double right = 0;
};
inline Heard level(const std::vector<float>& frames, double frequency) {
    return {toneAmplitude(frames, 2, 0, frequency, kSessionRate),
            toneAmplitude(frames, 2, 1, frequency, kSessionRate)};
}

/// Half a second of what reached `device` (stereo), from a quarter second after now, as
/// machine control monitors it (monitoring starts here if it had not), heard together
/// with the reference path (ReferencePath.h): a stretch a dropout broke is heard again, a
/// few times at most, and the test fails naming whose dropouts they were when every
/// stretch was broken; where every break was the machine's, the blocks it broke are left
/// out (at most half: ReferenceJudgment::leavesOutTheMachines). Pumps the main queue while
/// it waits.
std::vector<float> listen(platform::audio::MachineControl& machine,
                          platform::audio::AudioObjectID device);

/// `frames` of what reached `device` once sound arrived there (fails the test when nothing
/// does); judged against the reference path as listen() is.
std::vector<float> hearOnceSounding(platform::audio::MachineControl& machine,
                                    platform::audio::AudioObjectID device, std::size_t frames);

/// Waits (pumping the main queue) until `device` carries `present` at a player's level
/// (0.25 ± 0.03) and `absent` at most at `absentMost`, each on both channels; then judges
/// the last hearing, naming `where`.
void expectHeardAlone(platform::audio::MachineControl& machine,
                      platform::audio::AudioObjectID device, double present, double absent,
                      double absentMost, const char* where);

/// A tone and the level it should reach a device at on both channels: 0 for one that
/// must be at least 40 dB below a player's level (0.0025 at most).
struct ToneAt {
    double frequency = 0;
    double amplitude = 0;
};

/// Waits (pumping the main queue) until `device` carries every tone at its level (within
/// 1 dB) on both channels; then judges the last hearing, naming `where`.
void expectHeardAt(platform::audio::MachineControl& machine, platform::audio::AudioObjectID device,
                   const std::vector<ToneAt>& tones, const char* where);

/// The process object of `pid` once one of its streams plays; 0 when none does within the
/// wait.
platform::audio::AudioObjectID playingProcess(platform::audio::AudioServer& server, pid_t pid);

} // namespace tavrin::test
