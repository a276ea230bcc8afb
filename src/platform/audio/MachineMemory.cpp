/*
 * Carries the default devices and each output's volume and mute between runs as one JSON object.
 * save() reads them from the current server into one key per default plus a "devices" object keyed
 * by device UID, and restore() walks the same keys back. Both sides meet on UIDs, which are turned
 * into object IDs only when needed. The helpers between them turn a failed property read into an
 * empty optional, so one unreadable device or value is skipped and the rest still goes through.
 */
#include "platform/audio/MachineMemory.h"

#include "platform/audio/AudioServer.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace tavrin::platform::audio::machine_memory {

namespace {

constexpr qint64 kMaxFileBytes = 256 * 1024;

const platform::log::Logger& log() {
    static const platform::log::Logger logger = platform::log::makeLogger("audio-machine");
    return logger;
}

struct DefaultKey {
    std::uint32_t selector;
    const char* key;
};
// save() and restore() both loop over this table, so the two sides cannot disagree on a key.
// Renaming a key makes restore() ignore that default in files already written.
constexpr DefaultKey kDefaults[] = {
    {kPropertyDefaultOutputDevice, "defaultOutputUID"},
    {kPropertyDefaultSystemOutputDevice, "defaultSystemOutputUID"},
    {kPropertyDefaultInputDevice, "defaultInputUID"},
};

// True for the plug-in's main device and for each of its mix devices; both directions use it to
// keep these out of the remembered defaults.
bool isPluginDevice(std::string_view uid) {
    if (uid == kPluginDeviceUID)
        return true;
    for (const char* mix : kPluginMixDeviceUIDs)
        if (uid == mix)
            return true;
    return false;
}

// What the memory reads and writes, straight through the server's properties (the
// device layer's helpers sit above this one).

std::optional<PropertyValue> read(AudioObjectID object, const PropertyAddress& where) {
    PropertyValue value;
    if (AudioServer::current().getProperty(object, where, value) != kStatusOK)
        return std::nullopt;
    return value;
}

// The flag counts only when the property exists and the query itself succeeds; a failed query
// reads as not settable.
bool isSettable(AudioObjectID object, const PropertyAddress& where) {
    bool settable = false;
    return AudioServer::current().hasProperty(object, where) &&
           AudioServer::current().isPropertySettable(object, where, settable) == kStatusOK &&
           settable;
}

std::vector<AudioObjectID> allDeviceIDs() {
    const auto v = read(kSystemObject, globalAddress(kPropertyDevices));
    // A failed read or a value that is not an ID list becomes an empty list, so callers' loops
    // simply do nothing.
    return v ? v->asIDList().value_or(std::vector<AudioObjectID>{}) : std::vector<AudioObjectID>{};
}

std::optional<std::string> deviceUID(AudioObjectID device) {
    const auto v = read(device, globalAddress(kPropertyDeviceUID));
    return v ? v->asString() : std::nullopt;
}

// Reads the UID of one device after another until one matches. A device whose UID cannot be read
// is an empty optional, which never equals a string, so it is passed over.
std::optional<AudioObjectID> deviceID(const std::string& uid) {
    for (const auto id : allDeviceIDs())
        if (deviceUID(id) == uid)
            return id;
    return std::nullopt;
}

std::uint32_t outputChannels(AudioObjectID device) {
    const auto v = read(device, {kPropertyStreamConfiguration, kScopeOutput, kElementMain});
    const auto config = v ? v->asStreamConfiguration() : std::nullopt;
    // An unreadable configuration counts as zero channels, which makes save() treat the device as
    // having no output.
    return config ? config->totalChannels() : 0;
}

PropertyAddress volumeAddress(std::uint32_t element) {
    return {kPropertyVolumeScalar, kScopeOutput, element};
}

/// The main element when the device has one, else its left and right channels.
std::vector<std::uint32_t> volumeElements(AudioObjectID device) {
    if (AudioServer::current().hasProperty(device, volumeAddress(kElementMain)))
        return {kElementMain};
    std::vector<std::uint32_t> elements;
    for (std::uint32_t e : {1u, 2u})
        if (AudioServer::current().hasProperty(device, volumeAddress(e)))
            elements.push_back(e);
    return elements;
}

// Averages the elements that can be read: left 0.4 and right 0.6 give 0.5. Empty when no element
// yields a level, which differs from a volume of 0.
std::optional<float> outputVolume(AudioObjectID device) {
    double sum = 0;
    int count = 0;
    for (const auto e : volumeElements(device))
        if (const auto v = read(device, volumeAddress(e)); v && v->asF32()) {
            sum += *v->asF32();
            ++count;
        }
    if (count == 0)
        return std::nullopt;
    return float(sum / count);
}

void setOutputVolume(AudioObjectID device, float value) {
    // Compares with the average, so channels at 0.4 and 0.6 stay as they are when 0.5 is asked
    // for. Past this check every settable element gets the same value, which evens out left and
    // right.
    if (const auto current = outputVolume(device); current && std::fabs(*current - value) <= 1e-4f)
        return;
    for (const auto e : volumeElements(device))
        if (isSettable(device, volumeAddress(e)))
            AudioServer::current().setProperty(device, volumeAddress(e), PropertyValue::f32(value));
}

PropertyAddress muteAddress() {
    return {kPropertyMute, kScopeOutput, kElementMain};
}

std::optional<bool> isOutputMuted(AudioObjectID device) {
    const auto v = read(device, muteAddress());
    const auto muted = v ? v->asU32() : std::nullopt;
    return muted ? std::optional<bool>(*muted != 0) : std::nullopt;
}

void setOutputMuted(AudioObjectID device, bool muted) {
    // An unreadable mute state is an empty optional and compares unequal to either bool, so a
    // settable mute is then written anyway.
    if (isSettable(device, muteAddress()) && isOutputMuted(device) != muted)
        AudioServer::current().setProperty(device, muteAddress(),
                                           PropertyValue::u32(muted ? 1 : 0));
}

std::optional<AudioObjectID> defaultDevice(std::uint32_t selector) {
    const auto v = read(kSystemObject, globalAddress(selector));
    const auto id = v ? v->asU32() : std::nullopt;
    // The server can answer with the unknown object; that counts as having no default, like a
    // failed read.
    return id && *id != kUnknownObject ? id : std::nullopt;
}

} // namespace

QString defaultPath() {
    return QDir(platform::paths::applicationSupportDirectory())
        .filePath(QStringLiteral("audio-machine-state.json"));
}

void restore(const QString& path) {
    // Within this function the name hides the property helper read(); device properties are
    // reached through the other helpers.
    const auto read = platform::paths::readFileBounded(path, kMaxFileBytes);
    if (!read.ok()) {
        // A missing file is the normal state before the first save, so only other failures are
        // logged.
        if (read.failure != platform::paths::ReadFailure::missing)
            log().notice("The audio machine's memory was not read: {}", read.message.toStdString());
        return;
    }
    // Malformed JSON, or a top level that is not an object, gives an empty object here; both loops
    // below then find nothing to apply.
    const QJsonObject root = QJsonDocument::fromJson(read.bytes).object();
    // Volumes first: a default that changes later starts at its remembered level.
    const QJsonObject devices = root.value(QLatin1String("devices")).toObject();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const auto id = deviceID(it.key().toStdString());
        if (!id)
            continue;
        const QJsonObject entry = it.value().toObject();
        // The fallback of -1 lies outside the accepted 0 to 1, so an absent or non-numeric volume
        // fails the same check as one out of range.
        const double volume = entry.value(QLatin1String("volume")).toDouble(-1);
        if (std::isfinite(volume) && volume >= 0.0 && volume <= 1.0)
            setOutputVolume(*id, static_cast<float>(volume));
        // The type test keeps an absent entry apart from a stored false, which does unmute the
        // device.
        if (const QJsonValue muted = entry.value(QLatin1String("muted")); muted.isBool())
            setOutputMuted(*id, muted.toBool());
    }
    for (const auto& d : kDefaults) {
        const std::string uid = root.value(QLatin1String(d.key)).toString().toStdString();
        // An absent or non-string key arrives as an empty UID. The plug-in test is repeated here
        // because the file's content need not come from save().
        if (uid.empty() || isPluginDevice(uid))
            continue;
        const auto id = deviceID(uid);
        if (!id)
            continue;
        // A refused default is logged and the loop goes on to the next one.
        if (const OSStatus status = AudioServer::current().setProperty(
                kSystemObject, globalAddress(d.selector), PropertyValue::u32(*id));
            status != kStatusOK)
            log().error("restoreRememberedDefault({}) failed: {}", *id,
                        fourCharCodeText(std::uint32_t(status)));
    }
}

bool save(const QString& path) {
    QJsonObject root;
    for (const auto& d : kDefaults) {
        const auto id = defaultDevice(d.selector);
        const auto uid = id ? deviceUID(*id) : std::nullopt;
        // A default left out here has no key in the file, so the next restore() leaves that
        // default alone.
        if (uid && !isPluginDevice(*uid))
            root.insert(QLatin1String(d.key), QString::fromStdString(*uid));
    }
    QJsonObject devices;
    for (const auto id : allDeviceIDs()) {
        const auto uid = deviceUID(id);
        // Inputs without output channels are dropped here; they can still be remembered as the
        // default input above.
        if (!uid || isPluginDevice(*uid) || outputChannels(id) == 0)
            continue;
        QJsonObject entry;
        if (const auto volume = outputVolume(id))
            entry.insert(QLatin1String("volume"), double(*volume));
        if (const auto muted = isOutputMuted(id))
            entry.insert(QLatin1String("muted"), *muted);
        // An output with neither a readable volume nor a readable mute gets no entry.
        if (!entry.isEmpty())
            devices.insert(QString::fromStdString(*uid), entry);
    }
    root.insert(QLatin1String("devices"), devices);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The result is set on failure, so entering this branch means nothing usable was reported
    // written. The result of mkpath() is not looked at; this write alone decides what is returned.
    if (const auto error = platform::paths::writeFileAtomically(
            path, QJsonDocument(root).toJson(QJsonDocument::Indented))) {
        log().notice("The audio machine's memory was not written: {}", error->toStdString());
        return false;
    }
    return true;
}

} // namespace tavrin::platform::audio::machine_memory
