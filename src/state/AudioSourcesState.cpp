/*
 * Supplies the display texts for audio sources, the upkeep of the recent files list, and the JSON
 * form of the section. The converter and the enum names it uses are declared in
 * AppMixerStateJson.h, not in a header of their own. Decoding takes the recent files at whatever
 * length they were stored, so the limit holds only after normalized() or the next push.
 */
#include "state/AudioSourcesState.h"

#include "state/AppMixerStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <QCoreApplication>

namespace tavrin {

QString audioSourceKindDisplayName(AudioSourceKind kind) {
    // There is no default label, which lets a compiler warn when a new kind has no text. The empty
    // string after the switch is reached only by a value outside the enumerators.
    switch (kind) {
    case AudioSourceKind::system:
        return QCoreApplication::translate("AudioSourceKind", "System Audio");
    case AudioSourceKind::inputDevice:
        return QCoreApplication::translate("AudioSourceKind", "Input Device");
    case AudioSourceKind::file:
        return QCoreApplication::translate("AudioSourceKind", "Audio File");
    }
    return {};
}

QString inputChannelModeDisplayName(InputChannelMode mode) {
    switch (mode) {
    case InputChannelMode::stereo:
        return QCoreApplication::translate("InputChannelMode", "Stereo");
    case InputChannelMode::left:
        // The left and right modes are shown by input number, so the label differs from the
        // enumerator and from the name stored in JSON.
        return QCoreApplication::translate("InputChannelMode", "Input 1");
    case InputChannelMode::right:
        return QCoreApplication::translate("InputChannelMode", "Input 2");
    case InputChannelMode::monoMix:
        return QCoreApplication::translate("InputChannelMode", "Mono Mix");
    }
    return {};
}

void AudioSourcesState::pushRecentFilePath(const QString& path) {
    // Erasing before inserting keeps the path from appearing twice. With a, b, c, d, e stored,
    // pushing c gives c, a, b, d, e, while pushing f gives f, a, b, c, d and drops e.
    std::erase(recentFilePaths, path);
    recentFilePaths.insert(recentFilePaths.begin(), path);
    // The test is needed because resize() also grows a vector: a list of two would be padded with
    // three empty paths.
    if (recentFilePaths.size() > maxRecentFiles)
        recentFilePaths.resize(maxRecentFiles);
}

AudioSourcesState AudioSourcesState::normalized() const {
    // Works on a copy, so the state it is called on keeps its full list and its version.
    AudioSourcesState result = *this;
    if (result.recentFilePaths.size() > maxRecentFiles)
        result.recentFilePaths.resize(maxRecentFiles);
    // Set without looking at the old number, so a higher stored version is replaced as well.
    result.schemaVersion = currentSchemaVersion;
    return result;
}

namespace json {

Json JsonValue<AudioSourcesState>::encode(const AudioSourcesState& value,
                                          const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("kind", value.kind);
    w.write("inputDeviceUID", value.inputDeviceUID);
    w.write("inputChannelMode", value.inputChannelMode);
    w.write("filePath", value.filePath);
    w.write("fileLoops", value.fileLoops);
    w.write("recentFilePaths", value.recentFilePaths);
    return w.take();
}

std::optional<AudioSourcesState>
JsonValue<AudioSourcesState>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<AudioSourcesState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("kind", v.kind);
        r.read("inputDeviceUID", v.inputDeviceUID);
        r.read("inputChannelMode", v.inputChannelMode);
        r.read("filePath", v.filePath);
        r.read("fileLoops", v.fileLoops);
        r.read("recentFilePaths", v.recentFilePaths);
    });
}

} // namespace json
} // namespace tavrin
