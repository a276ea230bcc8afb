/*
 * Builds a machine description from values fixed in code or from JSON. fromFile() reads a file up
 * to a size limit and passes its text to fromJson(), which takes devices, plug-in, clients and
 * permissions in that order and stops at the first value it refuses, so the caller gets a whole
 * description or none. The parsers for devices, clients and acoustic paths return false with an
 * error text, which fromJson() turns into an empty result. Bounded numbers are refused when wrong,
 * while a boolean of the wrong type takes its default.
 */
#include "platform/audio/MachineDescription.h"

#include "platform/paths/Paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <fmt/format.h>
#include <map>

namespace tavrin::platform::audio {

namespace {

const std::map<std::string, std::uint32_t>& transportNames() {
    // "aggregate" and "multiOutput" share one code; parseDevice() tells them apart through the
    // composition.
    static const std::map<std::string, std::uint32_t> names = {
        {"builtIn", kTransportBuiltIn},
        {"bluetooth", kTransportBluetooth},
        {"bluetoothLE", kTransportBluetoothLE},
        {"airplay", kTransportAirPlay},
        {"usb", kTransportUSB},
        {"hdmi", kTransportHDMI},
        {"displayPort", kTransportDisplayPort},
        {"thunderbolt", kTransportThunderbolt},
        {"aggregate", kTransportAggregate},
        {"multiOutput", kTransportAggregate},
        {"virtual", kTransportVirtual},
        {"unknown", kTransportUnknown}};
    return names;
}

// Accepts a numeric code, a listed name or the four characters of a code. The names are tried
// first: "usb" is found in the table, while "usb " with its trailing space is packed below into
// the same value. A JSON value of another type reads as empty text and is refused.
bool parseTransport(const QJsonValue& v, std::uint32_t& out) {
    if (v.isDouble()) {
        // Checked before the conversion: a double outside the range of uint32 converts
        // to nothing defined.
        const double number = v.toDouble();
        if (!(number >= 0.0 && number <= 4294967295.0) || number != std::floor(number))
            return false;
        out = std::uint32_t(number);
        return true;
    }
    const auto text = v.toString().toStdString();
    if (const auto it = transportNames().find(text); it != transportNames().end()) {
        out = it->second;
        return true;
    }
    if (text.size() == 4) {
        // Packs as fourCharCode() does, first character highest: "dprt" becomes 0x64707274. The
        // size tested above counts UTF-8 bytes, not letters.
        out = (std::uint32_t(std::uint8_t(text[0])) << 24) |
              (std::uint32_t(std::uint8_t(text[1])) << 16) |
              (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
        return true;
    }
    return false;
}

// The machine file is the user's to edit: every number is checked against what a
// device can be before the simulated server sizes buffers or threads by it.
constexpr double kMinRate = 1000;
constexpr double kMaxRate = 768000;
constexpr double kMaxChannels = 64;
constexpr double kMaxBufferFrames = 65536;
// 5000 parts per million is 0.5 %, at most 240 frames a second at 48000 Hz.
constexpr double kMaxDriftPPM = 5000;
// 1048576 frames, nearly 22 seconds at 48000 Hz.
constexpr double kMaxLatencyFrames = 1 << 20;

// `key` of `o` as a number in [min, max] (a whole one when `whole`), or `fallback` when
// absent; false with `error` naming the field otherwise.
bool boundedNumber(const QJsonObject& o, const char* key, double fallback, double min, double max,
                   bool whole, const std::string& owner, double& out, std::string& error) {
    // Only a missing key takes the fallback, which is not itself checked against the limits. A key
    // that is present must pass, so an explicit null is refused.
    if (!o.contains(QLatin1String(key))) {
        out = fallback;
        return true;
    }
    const QJsonValue v = o.value(QLatin1String(key));
    const double x = v.toDouble(std::nan(""));
    if (!v.isDouble() || !std::isfinite(x) || x < min || x > max || (whole && x != std::floor(x))) {
        error = fmt::format("{}: \"{}\" must be {} from {} to {}.", owner, key,
                            whole ? "a whole number" : "a number", min, max);
        return false;
    }
    out = x;
    return true;
}

// A [low, high] pair inside [min, max].
bool boundedRange(const QJsonValue& v, double min, double max, const std::string& owner,
                  const char* key, ValueRange& out, std::string& error) {
    const auto pair = v.toArray();
    // The size is tested before the elements are indexed. Low against min, high against max and
    // low against high together bound both ends: within 1000 to 768000, [8000, 96000] passes and
    // [96000, 8000] does not.
    const bool ok = v.isArray() && pair.size() == 2 && pair[0].isDouble() && pair[1].isDouble() &&
                    pair[0].toDouble() >= min && pair[1].toDouble() <= max &&
                    pair[0].toDouble() <= pair[1].toDouble();
    if (!ok) {
        error = fmt::format("{}: \"{}\" must hold ranges [low, high] from {} to {}.", owner, key,
                            min, max);
        return false;
    }
    out = {pair[0].toDouble(), pair[1].toDouble()};
    return true;
}

// A room of at most a second's echo, whose arrivals never amplify the speakers.
constexpr double kMaxAcousticDelayMs = 1000;

bool parseAcousticPath(const QJsonValue& v, const std::string& owner,
                       std::optional<AcousticPath>& out, std::string& error) {
    const QJsonObject o = v.toObject();
    AcousticPath path;
    path.outputUID = o.value("output").toString().toStdString();
    if (!v.isObject() || path.outputUID.empty()) {
        error = owner + ": \"hears\" must name the \"output\" it hears.";
        return false;
    }
    double delay = 0, gain = 0;
    if (!boundedNumber(o, "delayMs", 0, 0, kMaxAcousticDelayMs, false, owner, delay, error) ||
        !boundedNumber(o, "gain", 1, 0, 1, false, owner, gain, error))
        return false;
    // Goes in before the reflections because the first arrival stands for the direct sound.
    // Without "gain" the direct sound arrives at full level, while a reflection without one
    // defaults to 0 and adds nothing.
    path.arrivals.push_back({delay / 1000, float(gain)});
    for (const auto& r : o.value("reflections").toArray()) {
        double after = 0, reflected = 0;
        if (!r.isObject()) {
            error = owner + ": a reflection of \"hears\" is not an object.";
            return false;
        }
        if (!boundedNumber(r.toObject(), "delayMs", 0, 0, kMaxAcousticDelayMs, false,
                           owner + " (a reflection)", after, error) ||
            !boundedNumber(r.toObject(), "gain", 0, 0, 1, false, owner + " (a reflection)",
                           reflected, error))
            return false;
        // A reflection's delay counts from the direct sound, but its gain is relative to the
        // speakers: "delayMs" 3 with a reflection at 2.5 and gain 0.2 gives an arrival at 0.0055 s
        // with gain 0.2, whatever the direct gain is.
        path.arrivals.push_back({(delay + after) / 1000, float(reflected)});
    }
    // Assigned only after every reflection has passed, so a refused path leaves the caller's value
    // as it was.
    out = std::move(path);
    return true;
}

// Fills the device field by field. Members it has no key for, such as inputVolumeElements and
// muted, keep their declared defaults. After a false return the device may be half filled and must
// be dropped, as fromJson() does. The UID is read first because the later messages name the device
// by it.
bool parseDevice(const QJsonObject& o, DeviceDescription& d, std::string& error) {
    d.uid = o.value("uid").toString().toStdString();
    if (d.uid.empty()) {
        error = "A device has no \"uid\".";
        return false;
    }
    // A missing name becomes the UID, whereas a missing manufacturer stays absent and so reads as
    // a null string.
    if (o.contains("name"))
        d.name = o.value("name").toString().toStdString();
    else
        d.name = d.uid;
    if (o.contains("manufacturer"))
        d.manufacturer = o.value("manufacturer").toString().toStdString();
    if (o.contains("transport") && !parseTransport(o.value("transport"), d.transport)) {
        error =
            o.value("transport").isDouble()
                ? "Device " + d.uid + ": \"transport\" must be a whole number from 0 to 4294967295."
                : "Device " + d.uid + " has an unknown transport.";
        return false;
    }
    // Only these two names set a composition by themselves; a device whose transport is written as
    // "grup" or as a number gets one through "stacked".
    if (o.value("transport").toString() == "multiOutput")
        d.composition = Dictionary{{"stacked", std::int64_t(1)}};
    else if (o.value("transport").toString() == "aggregate")
        d.composition = Dictionary{{"stacked", std::int64_t(0)}};
    // Runs after the names so that an explicit value wins: "aggregate" with "stacked" true ends up
    // with 1.
    if (o.contains("stacked"))
        d.composition = Dictionary{{"stacked", std::int64_t(o.value("stacked").toBool() ? 1 : 0)}};
    const std::string owner = "Device " + d.uid;
    // The numbers are held as doubles until all four have passed; the limits and the whole-number
    // test then make the narrowing to 32-bit integers exact.
    double outputs = 0, inputs = 0, rate = 0, buffer = 0;
    if (!boundedNumber(o, "outputChannels", 0, 0, kMaxChannels, true, owner, outputs, error) ||
        !boundedNumber(o, "inputChannels", 0, 0, kMaxChannels, true, owner, inputs, error) ||
        !boundedNumber(o, "sampleRate", 48000, kMinRate, kMaxRate, false, owner, rate, error) ||
        !boundedNumber(o, "bufferFrames", 512, 1, kMaxBufferFrames, true, owner, buffer, error))
        return false;
    d.outputChannels = std::uint32_t(outputs);
    d.inputChannels = std::uint32_t(inputs);
    d.interleaved = o.value("interleaved").toBool(true);
    d.sampleRate = rate;
    for (const auto& r : o.value("sampleRates").toArray()) {
        if (!r.isDouble() || !(r.toDouble() >= kMinRate && r.toDouble() <= kMaxRate)) {
            error = fmt::format("{}: \"sampleRates\" must hold numbers from {} to {}.", owner,
                                kMinRate, kMaxRate);
            return false;
        }
        // A single rate is stored as a range whose ends meet: 44100 becomes {44100, 44100}.
        d.sampleRateRanges.push_back({r.toDouble(), r.toDouble()});
    }
    // Adds to the same list as "sampleRates", after its entries. With neither key the list stays
    // empty, which reports the device's one rate.
    for (const auto& r : o.value("sampleRateRanges").toArray()) {
        ValueRange range;
        if (!boundedRange(r, kMinRate, kMaxRate, owner, "sampleRateRanges", range, error))
            return false;
        d.sampleRateRanges.push_back(range);
    }
    d.bufferFrames = std::uint32_t(buffer);
    if (o.contains("bufferFrameRange") &&
        !boundedRange(o.value("bufferFrameRange"), 1, kMaxBufferFrames, owner, "bufferFrameRange",
                      d.bufferFrameRange, error))
        return false;
    // The declared default already holds element 0, so it is cleared before the file's list is
    // added. An empty list therefore gives a device without output volume, and [1, 2] gives one
    // control per channel.
    if (o.contains("volumeElements")) {
        d.outputVolumeElements.clear();
        for (const auto& e : o.value("volumeElements").toArray())
            d.outputVolumeElements.push_back(std::uint32_t(e.toInt()));
    }
    d.volumeSettable = o.value("volumeSettable").toBool(true);
    d.hasMute = o.value("mute").toBool(true);
    d.muteSettable = o.value("muteSettable").toBool(true);
    // Three outcomes besides the default of 1 for a missing key: null removes the property
    // altogether, true sets 1, and anything else sets 0.
    if (o.contains("canBeSystemDevice")) {
        if (o.value("canBeSystemDevice").isNull())
            d.canBeDefaultSystemDevice.reset();
        else
            d.canBeDefaultSystemDevice = o.value("canBeSystemDevice").toBool() ? 1u : 0u;
    }
    double latency = 0, safety = 0, volume = 1;
    // Drift may run either way, hence the one signed range here. It is written straight into its
    // field, a double, while the others go through locals and are narrowed once all have passed.
    if (!boundedNumber(o, "latencyFrames", 0, 0, kMaxLatencyFrames, true, owner, latency, error) ||
        !boundedNumber(o, "safetyOffsetFrames", 0, 0, kMaxLatencyFrames, true, owner, safety,
                       error) ||
        !boundedNumber(o, "driftPPM", 0, -kMaxDriftPPM, kMaxDriftPPM, false, owner, d.driftPPM,
                       error) ||
        !boundedNumber(o, "volume", 1, 0, 1, false, owner, volume, error))
        return false;
    d.volume = float(volume);
    d.latencyFrames = std::uint32_t(latency);
    d.safetyOffsetFrames = std::uint32_t(safety);
    d.loopback = o.value("loopback").toBool(false);
    d.stalled = o.value("stalled").toBool(false);
    // Comes last because its result is the result for the whole device. A null counts as present
    // and is refused for naming no output.
    if (o.contains("hears"))
        return parseAcousticPath(o.value("hears"), owner, d.hears, error);
    return true;
}

bool parseClient(const QJsonObject& o, ClientDescription& c, std::string& error) {
    // Signal::buffer has no name here: this parser never fills the client's frames, so "buffer" is
    // refused as an unknown signal.
    static const std::map<QString, ClientDescription::Signal> signalNames = {
        {"silence", ClientDescription::Signal::silence},
        {"tone", ClientDescription::Signal::tone},
        {"noise", ClientDescription::Signal::noise},
        {"music", ClientDescription::Signal::music}};
    static const std::map<QString, ClientDescription::ActivationPolicy> policies = {
        {"regular", ClientDescription::ActivationPolicy::regular},
        {"accessory", ClientDescription::ActivationPolicy::accessory},
        {"prohibited", ClientDescription::ActivationPolicy::prohibited}};
    // A value that is not a whole number takes the default, so a pid given as text reads as 0.
    c.pid = o.value("pid").toInt(0);
    c.parentPID = o.value("parentPID").toInt(1);
    c.name = o.value("name").toString().toStdString();
    c.bundleID = o.value("bundleID").toString().toStdString();
    c.iconName = o.value("icon").toString().toStdString();
    c.isApplication = o.value("isApplication").toBool(true);
    // The default covers a missing key and a value that is not text; text outside the table is an
    // error. The signal below follows the same rule.
    const auto policy = policies.find(o.value("activationPolicy").toString("regular"));
    if (policy == policies.end()) {
        error = "Client " + c.name + " has an unknown activation policy.";
        return false;
    }
    c.activationPolicy = policy->second;
    const auto signal = o.value("signal").toString("tone");
    const auto it = signalNames.find(signal);
    if (it == signalNames.end()) {
        error = "Client " + c.name + " has an unknown signal.";
        return false;
    }
    c.signal = it->second;
    double amplitude = 0;
    // The upper limit is half the highest accepted device rate, 768000 / 2 = 384000 Hz.
    if (!boundedNumber(o, "frequency", 440, 0, kMaxRate / 2, false, "Client " + c.name, c.frequency,
                       error) ||
        !boundedNumber(o, "amplitude", 0.25, 0, 1, false, "Client " + c.name, amplitude, error))
        return false;
    c.amplitude = float(amplitude);
    c.deviceUID = o.value("device").toString().toStdString();
    c.playing = o.value("playing").toBool(true);
    c.feedsInput = o.value("feedsInput").toBool(false);
    return true;
}

} // namespace

// These values pass through none of the checks made on JSON, so an edit here has to keep within
// the limits itself. Fields left unset keep the defaults of their description: the speakers run at
// 48000 Hz with 512-frame buffers and one main volume element.
MachineDescription MachineDescription::builtInDefault() {
    MachineDescription m;
    DeviceDescription speakers;
    speakers.uid = "BuiltInSpeakerDevice";
    speakers.name = "Built-in Speakers";
    speakers.manufacturer = "Simulated Audio";
    speakers.transport = kTransportBuiltIn;
    speakers.outputChannels = 2;
    speakers.sampleRateRanges = {{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}};
    speakers.volume = 0.75f;
    speakers.latencyFrames = 24;
    // Copied rather than moved, since the UID is read again for the microphone's path and for the
    // default devices.
    m.devices.push_back(speakers);

    DeviceDescription microphone;
    microphone.uid = "BuiltInMicrophoneDevice";
    microphone.name = "Built-in Microphone";
    microphone.manufacturer = "Simulated Audio";
    microphone.transport = kTransportBuiltIn;
    microphone.inputChannels = 2;
    // Two input channels therefore arrive as two buffers of one channel each.
    microphone.interleaved = false;
    microphone.sampleRateRanges = {{44100, 44100}, {48000, 48000}};
    // The default list holds a main output volume, which an input-only device must drop; its
    // volume sits in the input scope instead.
    microphone.outputVolumeElements.clear();
    microphone.inputVolumeElements = {0};
    microphone.hasMute = false;
    // A laptop's microphone hears its own speakers through the room: a measurement on the
    // machine the demos run on works.
    microphone.hears = AcousticPath{speakers.uid, {{0.003, 0.5f}, {0.0055, 0.2f}}};
    // The path is audible because both devices keep the default 48000 Hz; an input at another rate
    // than its output hears nothing. At that rate the arrivals lie 144 and 264 frames back.
    m.devices.push_back(microphone);

    DeviceDescription headset;
    headset.uid = "USBHeadset-0001";
    headset.name = "USB Headset";
    headset.manufacturer = "Simulated Peripherals";
    headset.transport = kTransportUSB;
    headset.outputChannels = 2;
    headset.inputChannels = 1;
    // One continuous span, unlike the separate fixed rates of the built-in devices.
    headset.sampleRateRanges = {{8000, 96000}};
    headset.outputVolumeElements = {1, 2};
    headset.inputVolumeElements = {0};
    headset.volume = 0.5f;
    m.devices.push_back(headset);

    DeviceDescription hdmi;
    hdmi.uid = "HDMIDisplayAudio-0001";
    hdmi.name = "Display Audio";
    hdmi.manufacturer = "Simulated Displays";
    hdmi.transport = kTransportHDMI;
    hdmi.outputChannels = 2;
    hdmi.sampleRateRanges = {{48000, 48000}};
    // With no volume elements and no mute, this output offers no level control of its own.
    hdmi.outputVolumeElements.clear();
    hdmi.hasMute = false;
    // The range must still contain the default buffer of 512 frames, which this device keeps.
    hdmi.bufferFrameRange = {256, 4096};
    m.devices.push_back(hdmi);

    // Taken from the variables so that changing a UID above cannot leave a default naming no
    // device.
    m.defaultOutputUID = speakers.uid;
    m.defaultSystemOutputUID = speakers.uid;
    m.defaultInputUID = microphone.uid;
    m.plugin.installed = true;

    // No device is named, so this client follows the default output, here the speakers.
    ClientDescription music;
    music.pid = 4242;
    music.name = "Music";
    music.bundleID = "org.example.music";
    music.signal = ClientDescription::Signal::music;
    music.amplitude = 0.3f;
    m.clients.push_back(music);
    return m;
}

// Runs the parser used for a device's "hears" value, so the same limits and messages apply. The
// owner text opens each message, and the error is written only on failure.
std::optional<AcousticPath> acousticPathFromJson(const std::string& json, const std::string& owner,
                                                 std::string& error) {
    QJsonParseError parseError{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        error = owner + ": the room is not a JSON object.";
        return std::nullopt;
    }
    std::optional<AcousticPath> path;
    if (!parseAcousticPath(doc.object(), owner, path, error))
        return std::nullopt;
    return path;
}

std::optional<MachineDescription> MachineDescription::fromJson(const std::string& json,
                                                               std::string* error) {
    std::string message;
    // Makes each refusal a single return. The caller may pass no error pointer, in which case the
    // text is dropped.
    const auto fail = [&](std::string text) -> std::optional<MachineDescription> {
        if (error != nullptr)
            *error = std::move(text);
        return std::nullopt;
    };
    QJsonParseError parseError{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail("The machine description is not a JSON object.");
    const auto root = doc.object();
    MachineDescription m;
    // A missing or mistyped "devices" reads as an empty array, so the document {} is accepted and
    // gives a machine with no devices.
    for (const auto& v : root.value("devices").toArray()) {
        DeviceDescription d;
        // The object test comes first and writes no message, while parseDevice() writes one each
        // time it returns false. An empty message therefore means the entry was not an object;
        // clients work the same way.
        if (!v.isObject() || !parseDevice(v.toObject(), d, message))
            return fail(message.empty() ? "A device is not an object." : message);
        m.devices.push_back(std::move(d));
    }
    m.defaultOutputUID = root.value("defaultOutput").toString().toStdString();
    m.defaultSystemOutputUID = root.value("defaultSystemOutput").toString().toStdString();
    m.defaultInputUID = root.value("defaultInput").toString().toStdString();
    const auto plugin = root.value("plugin").toObject();
    // Without a "plugin" object the plug-in is not installed, though its other two switches still
    // read as true.
    m.plugin.installed = plugin.value("installed").toBool(false);
    m.plugin.systemSoundsProperty = plugin.value("systemSounds").toBool(true);
    m.plugin.sharedMemoryExport = plugin.value("sharedMemory").toBool(true);
    if (!boundedNumber(plugin, "sampleRate", 48000, kMinRate, kMaxRate, false, "The plug-in",
                       m.plugin.sampleRate, message))
        return fail(message);
    for (const auto& v : root.value("clients").toArray()) {
        ClientDescription c;
        if (!v.isObject() || !parseClient(v.toObject(), c, message))
            return fail(message.empty() ? "A client is not an object." : message);
        m.clients.push_back(std::move(c));
    }
    const auto permissions = root.value("permissions").toObject();
    // Each entry holds a reference into the description, so assigning through the const loop
    // variable below still sets the real field. A new permission needs only another row.
    const struct {
        const char* key;
        std::optional<permissions::PermissionState>& field;
    } grants[] = {{"microphone", m.microphonePermission},
                  {"systemAudioRecording", m.systemAudioRecordingPermission}};
    for (const auto& grant : grants) {
        // A missing key leaves the permission unset, which is different from "notDetermined".
        if (!permissions.contains(QLatin1String(grant.key)))
            continue;
        // A value that is not text becomes an empty string, matches no state and is refused at the
        // end of the chain.
        const QString text = permissions.value(QLatin1String(grant.key)).toString();
        if (text == QLatin1String("notDetermined"))
            grant.field = permissions::PermissionState::notDetermined;
        else if (text == QLatin1String("denied"))
            grant.field = permissions::PermissionState::denied;
        else if (text == QLatin1String("restricted"))
            grant.field = permissions::PermissionState::restricted;
        else if (text == QLatin1String("authorized"))
            grant.field = permissions::PermissionState::authorized;
        else
            return fail(fmt::format("The permission \"{}\" is not a permission state.", grant.key));
    }
    return m;
}

std::optional<MachineDescription> MachineDescription::fromFile(const std::string& path,
                                                               std::string* error) {
    // The caller gets the same message whatever made the read fail; errors in the content come
    // from fromJson() with their own text.
    const auto read = paths::readFileBounded(QString::fromStdString(path), kMaxFileBytes);
    if (!read.ok()) {
        if (error != nullptr)
            *error = "The machine description could not be read.";
        return std::nullopt;
    }
    return fromJson(read.bytes.toStdString(), error);
}

} // namespace tavrin::platform::audio
