#pragma once

#include "platform/audio/AudioServerConstants.h"

#include <QString>
#include <optional>
#include <string>

namespace tavrin::selfcheck {

/// An outside producer of audio for the checks that must hear another process play
/// (capture of other applications, the plug-in's shared-memory export). It writes a
/// short sine tone as a WAV file in the suite's private temporary folder and has a
/// client process of the simulated machine play that file in real time, to the device
/// named by UID or (empty) to the default output, once, without looping.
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
    /// written, or no simulated machine can play it (the file then stays until stop()).
    bool start(double seconds, double frequency, const std::string& deviceUID = {});
    /// Stops any earlier tone and plays an existing audio file of the caller's, which
    /// stays where it is. False when it cannot be decoded or no simulated machine can
    /// play it.
    bool playFile(const QString& path, const std::string& deviceUID = {});
    /// Ends playback and deletes the tone file of start(); safe at any time, also
    /// repeatedly.
    void stop();

    /// The playing client of the simulated machine, while there is one.
    std::optional<platform::audio::AudioObjectID> client() const { return client_; }
    /// The tone file of the last start, until stop().
    const std::optional<QString>& lastURL() const { return lastURL_; }

    /// Writes the tone file, replacing one already there (never through a symlink).
    /// Throws std::runtime_error naming the file when it cannot be written or the
    /// arguments are unusable.
    static void writeToneWAV(const QString& path, double seconds, double frequency);
    static QString toneFileName(double frequency);

private:
    bool play(const QString& path, const std::string& deviceUID);

    std::optional<platform::audio::AudioObjectID> client_;
    std::optional<QString> lastURL_;
};

} // namespace tavrin::selfcheck
