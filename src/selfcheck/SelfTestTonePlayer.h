#pragma once

#include "platform/audio/MachineControl.h"

#include <QString>
#include <optional>
#include <string>

namespace tavrin::selfcheck {

/// An outside producer of audio for the checks that must hear another process play
/// (capture of other applications, the plug-in's shared-memory export). It writes a
/// short sine tone as a WAV file in the suite's private temporary folder and has a test
/// client of the audio server play that file in real time, to the device named by UID
/// or (empty) to the default output, once, without looping.
///
/// The tone file: a canonical 44-byte RIFF/WAVE header (PCM, 2 channels, 48000 Hz,
/// 16 bits) and frames = seconds × 48000 (truncated) of sin(i·w)·0.5·32767 with
/// w = frequency·2π/48000, truncated to 16 bits, the same on both channels; frame 0
/// is silence, there is no fade. It is named "tavrin-catap-spike-<frequency>.wav".
///
/// Threading: main thread.
class SelfTestTonePlayer {
public:
    SelfTestTonePlayer() = default;
    ~SelfTestTonePlayer() { stop(); }
    SelfTestTonePlayer(const SelfTestTonePlayer&) = delete;
    SelfTestTonePlayer& operator=(const SelfTestTonePlayer&) = delete;

    /// Stops any earlier tone, writes the file and starts the player. False when the
    /// arguments are unusable (seconds not finite, negative or too long for the file
    /// format; frequency not finite or beyond a 64-bit integer), the file cannot be
    /// written, or the machine refuses the test client (the file then stays until stop()).
    bool start(double seconds, double frequency, const std::string& deviceUID = {});
    /// Stops any earlier tone and plays an existing audio file of the caller's, which
    /// stays where it is. False when it cannot be decoded or the machine refuses the
    /// test client.
    bool playFile(const QString& path, const std::string& deviceUID = {});
    /// Ends playback and deletes the tone file of start(); safe at any time, also
    /// repeatedly.
    void stop();

    /// The machine's test client, from a successful start until stop() (it may have
    /// played to its end meanwhile).
    std::optional<platform::audio::TestClientID> client() const { return client_; }
    /// The tone file of the last start, until stop().
    const std::optional<QString>& lastURL() const { return lastURL_; }

    /// Writes the tone file, replacing one already there (never through a symlink).
    /// Throws std::runtime_error naming the file when it cannot be written or the
    /// arguments are unusable.
    static void writeToneWAV(const QString& path, double seconds, double frequency);
    static QString toneFileName(double frequency);

private:
    bool play(const QString& path, const std::string& deviceUID);

    std::optional<platform::audio::TestClientID> client_;
    std::optional<QString> lastURL_;
};

} // namespace tavrin::selfcheck
