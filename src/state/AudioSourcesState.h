#pragma once

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace tavrin {

/// Which input the engine processes.
enum class AudioSourceKind { system, inputDevice, file };
inline constexpr std::array<AudioSourceKind, 3> allAudioSourceKinds = {
    AudioSourceKind::system, AudioSourceKind::inputDevice, AudioSourceKind::file};
/// "System Audio", "Input Device", "Audio File", localized. [main thread]
QString audioSourceKindDisplayName(AudioSourceKind kind);

/// How an input device's channels make the stereo signal.
enum class InputChannelMode { stereo, left, right, monoMix };
inline constexpr std::array<InputChannelMode, 4> allInputChannelModes = {
    InputChannelMode::stereo, InputChannelMode::left, InputChannelMode::right,
    InputChannelMode::monoMix};
/// "Stereo", "Input 1", "Input 2", "Mono Mix", localized. [main thread]
QString inputChannelModeDisplayName(InputChannelMode mode);

/// The audio sources section: the input the engine processes, with the device, its
/// channel mode, the file and the recent files side by side (switching the kind keeps
/// the others). A plain value; any thread.
struct AudioSourcesState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr std::size_t maxRecentFiles = 5;

    int schemaVersion = currentSchemaVersion;
    AudioSourceKind kind = AudioSourceKind::system;
    std::optional<QString> inputDeviceUID;
    InputChannelMode inputChannelMode = InputChannelMode::stereo;
    std::optional<QString> filePath;
    bool fileLoops = true;
    /// Most recent first.
    std::vector<QString> recentFilePaths;

    bool operator==(const AudioSourcesState&) const = default;

    /// Moves (or adds) `path` to the front, keeping entries distinct and at most five.
    void pushRecentFilePath(const QString& path);
    /// At most five recent files (stored duplicates stay) and the current version.
    AudioSourcesState normalized() const;
};

} // namespace tavrin
