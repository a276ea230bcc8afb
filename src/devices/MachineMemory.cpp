/*
 * Writes the machine's default devices and its output devices' volume and mute state to a JSON
 * file, and applies such a file again. Devices are recorded by UID and looked up on restore, so
 * one that is absent then is skipped. Both directions walk the same table of defaults and keep the
 * plug-in's own devices out of them.
 */
#include "devices/MachineMemory.h"

#include "devices/AudioProperties.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <string_view>

namespace tavrin::machine_memory {

namespace audio = platform::audio;

namespace {

constexpr qint64 kMaxFileBytes = 256 * 1024;

const platform::log::Logger& log() {
    static const platform::log::Logger logger = platform::log::makeLogger("audio-machine");
    return logger;
}

// Ties a default-device selector to its JSON key. save() and restore() both loop over the table,
// so a new row takes effect in both; a renamed key leaves the value in existing files unread.
struct DefaultKey {
    std::uint32_t selector;
    const char* key;
};
constexpr DefaultKey kDefaults[] = {
    {audio::kPropertyDefaultOutputDevice, "defaultOutputUID"},
    {audio::kPropertyDefaultSystemOutputDevice, "defaultSystemOutputUID"},
    {audio::kPropertyDefaultInputDevice, "defaultInputUID"},
};

// Matches the plug-in's main device and its mix devices by exact UID.
bool isPluginDevice(std::string_view uid) {
    if (uid == audio::kPluginDeviceUID)
        return true;
    for (const char* mix : audio::kPluginMixDeviceUIDs)
        if (uid == mix)
            return true;
    return false;
}

} // namespace

QString defaultPath() {
    return QDir(platform::paths::applicationSupportDirectory())
        .filePath(QStringLiteral("audio-machine-state.json"));
}

void restore(const QString& path) {
    const auto read = platform::paths::readFileBounded(path, kMaxFileBytes);
    if (!read.ok()) {
        // No file yet is an ordinary case and passes silently; other read failures, such as an
        // oversized file, are logged. Either way the machine is left as it is.
        if (read.failure != platform::paths::ReadFailure::missing)
            log().notice("The audio machine's memory was not read: {}", read.message.toStdString());
        return;
    }
    // Bytes that don't parse, or a root that isn't an object, give an empty object, so nothing
    // below finds anything to apply.
    const QJsonObject root = QJsonDocument::fromJson(read.bytes).object();
    // Volumes first: a default that changes later starts at its remembered level.
    const QJsonObject devices = root.value(QLatin1String("devices")).toObject();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const auto id = deviceID(it.key().toStdString());
        if (!id)
            continue;
        const QJsonObject entry = it.value().toObject();
        // A missing or non-numeric volume becomes -1, which the range check rejects, so the level
        // stays untouched. Both 0.0 and 1.0 pass.
        const double volume = entry.value(QLatin1String("volume")).toDouble(-1);
        if (std::isfinite(volume) && volume >= 0.0 && volume <= 1.0 && hasSettableVolume(*id))
            setOutputVolume(*id, static_cast<float>(volume));
        // The type check keeps a missing entry from being read as false, which would unmute the
        // device.
        if (const QJsonValue muted = entry.value(QLatin1String("muted")); muted.isBool())
            setOutputMuted(*id, muted.toBool());
    }
    for (const auto& d : kDefaults) {
        const std::string uid = root.value(QLatin1String(d.key)).toString().toStdString();
        // An absent key reads as an empty string and leaves that default alone. The plug-in is
        // refused here too, whatever the file says.
        if (uid.empty() || isPluginDevice(uid))
            continue;
        if (const auto id = deviceID(uid))
            setDefaultDevice(*id, d.selector, "restoreRememberedDefault");
    }
}

bool save(const QString& path) {
    QJsonObject root;
    for (const auto& d : kDefaults) {
        const auto id = defaultDevice(d.selector);
        const auto uid = id ? deviceUID(*id) : std::nullopt;
        // The root starts empty, so a default that is unset or on the plug-in has no key in the
        // new file, not the earlier file's value.
        if (uid && !isPluginDevice(*uid))
            root.insert(QLatin1String(d.key), QString::fromStdString(*uid));
    }
    QJsonObject devices;
    for (const auto id : allDeviceIDs()) {
        const auto uid = deviceUID(id);
        // A device with no output channels has no volume entry, though its UID can still be
        // recorded above as the default input.
        if (!uid || isPluginDevice(*uid) || channelCount(id, audio::kScopeOutput) == 0)
            continue;
        QJsonObject entry;
        if (const auto volume = outputVolume(id))
            entry.insert(QLatin1String("volume"), double(*volume));
        if (const auto muted = isOutputMuted(id))
            entry.insert(QLatin1String("muted"), *muted);
        // A device that reports neither volume nor mute is left out.
        if (!entry.isEmpty())
            devices.insert(QString::fromStdString(*uid), entry);
    }
    root.insert(QLatin1String("devices"), devices);
    // The folder has to exist before the write; if it can't be made, the write below reports the
    // error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (const auto error = platform::paths::writeFileAtomically(
            path, QJsonDocument(root).toJson(QJsonDocument::Indented))) {
        log().notice("The audio machine's memory was not written: {}", error->toStdString());
        return false;
    }
    return true;
}

} // namespace tavrin::machine_memory
