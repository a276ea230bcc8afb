/*
 * Brings a routing state within its limits, sets up one-click sends and the virtual output, and
 * converts the whole section to and from JSON. Decoding limits only levels and tone bands, which
 * need no other data; whatever depends on the device or on its neighbours, such as matrices and
 * slots, is left to normalized(). The one-click methods edit the state in place and report a full
 * set of slots as a translated notice. They look for a device to reuse first, and only then take a
 * free slot.
 */
#include "state/RoutingState.h"

#include "engine/dsp/Clamp.h"
#include "state/RoutingStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>

namespace tavrin {
namespace {

/// Exactly `rows` rows (missing row r appended as [r]), each with entries within the
/// device's channels, without repeats, ascending.
void shapeMatrix(ChannelMatrix& matrix, int rows, int deviceChannels) {
    // Surplus rows are cut from the end, so the remaining source channels keep their routing.
    if (static_cast<int>(matrix.size()) > rows)
        matrix.resize(static_cast<std::size_t>(rows));
    // Rows are added before the filter below, so they pass the same checks as stored ones.
    for (int r = static_cast<int>(matrix.size()); r < rows; ++r)
        matrix.push_back({r});
    for (auto& row : matrix) {
        // std::unique removes only neighbouring repeats, so the sort has to come first. With four
        // channels, [3, 1, 9, 1] becomes [3, 1, 1], then [1, 1, 3], then [1, 3].
        std::erase_if(row, [&](int entry) { return entry < 0 || entry >= deviceChannels; });
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
    }
}

} // namespace

// Works on a copy and settles each device's channel count first, because source counts and matrix
// entries are limited by it. Slots, the virtual output and quick sends are compared across
// devices, so they follow in passes of their own.
RoutingState RoutingState::normalized() const {
    RoutingState result = *this;
    for (auto& device : result.devices) {
        // Clamping comes before rounding up to even: 1 becomes 2, 7 becomes 8, and 63 becomes 64.
        // As the upper limit is even, rounding cannot pass it.
        int channels = std::clamp(device.channelCount, VirtualDevice::minChannelCount,
                                  VirtualDevice::maxChannelCount);
        if (channels % 2 != 0)
            ++channels;
        device.channelCount = channels;
        std::erase_if(device.sources, [](const RoutingSource& s) { return s.kind.isUnknown(); });
        for (auto& source : device.sources) {
            // A source may have an odd count, even a single channel; only the device's count has
            // to be even.
            source.channelCount = std::clamp(source.channelCount, 1, channels);
            shapeMatrix(source.routing, source.channelCount, channels);
        }
        // A monitor has two rows whatever the device's size, one each for its left and right
        // outputs.
        for (auto& monitor : device.monitors)
            shapeMatrix(monitor.routing, 2, channels);
    }

    // Valid stored slots are claimed in a first pass, before any are handed out. In a single pass
    // a device without a slot could take one that a later device already holds. With stored slots
    // none, 0, 0, the second device keeps 0 and the third loses it; the next pass then gives 1 to
    // the first and 2 to the third.
    std::set<int> taken;
    for (auto& device : result.devices) {
        if (!device.driverSlot)
            continue;
        const int slot = *device.driverSlot;
        if (slot < 0 || slot >= VirtualDevice::slotCount || taken.count(slot) != 0)
            device.driverSlot.reset();
        else
            taken.insert(slot);
    }
    for (auto& device : result.devices) {
        if (device.driverSlot)
            continue;
        // If every slot is taken, the loop ends without assigning one and the device stays in the
        // list with no slot.
        for (int slot = 0; slot < VirtualDevice::slotCount; ++slot) {
            if (taken.count(slot) == 0) {
                device.driverSlot = slot;
                taken.insert(slot);
                break;
            }
        }
    }

    // An id that names no device is cleared, which puts the name rule of isVirtualOutput() back in
    // force.
    if (result.virtualOutputDeviceID &&
        std::none_of(result.devices.begin(), result.devices.end(),
                     [&](const VirtualDevice& d) { return d.id == *result.virtualOutputDeviceID; }))
        result.virtualOutputDeviceID.reset();

    // The first device in list order keeps a shared identifier, the same one quickSendDevice()
    // would find. Later holders lose only the identifier and remain as ordinary devices.
    std::set<QString> seen;
    for (auto& device : result.devices) {
        if (!device.quickSendBundleID)
            continue;
        if (device.quickSendBundleID->isEmpty() || !seen.insert(*device.quickSendBundleID).second)
            device.quickSendBundleID.reset();
    }

    // The stored version is replaced whatever it was, since the result now follows the current
    // rules.
    result.schemaVersion = currentSchemaVersion;
    return result;
}

// --- One-click sends and the virtual output -------------------------------------------

namespace {

// Source channel 0 goes to device channel 0 and 1 to 1, so the device needs at least two channels.
// Level, mute and tone keep their defaults.
RoutingSource stereoSource(RoutingSourceKind kind) {
    RoutingSource source;
    source.kind = std::move(kind);
    source.channelCount = 2;
    source.routing = {{0}, {1}};
    return source;
}

// Device channels 0 and 1 are heard on the left and right outputs.
MonitorTap stereoMonitor(const QString& outputUID) {
    MonitorTap monitor;
    monitor.deviceUID = outputUID;
    monitor.routing = {{0}, {1}};
    return monitor;
}

/// Appends a stereo `device` in the first free slot of 1 ... 3 and switches routing on;
/// with none free changes nothing and gives the translated `noticeWhenFull`.
std::optional<QString> appendInFreeSlot(RoutingState& state, VirtualDevice device,
                                        const char* noticeWhenFull) {
    // The slot is looked up before anything is changed, so a full set leaves both the device list
    // and the routing switch as they were.
    const auto slot = state.firstFreeQuickDriverSlot();
    if (!slot)
        return QCoreApplication::translate("AppState", noticeWhenFull);
    device.channelCount = 2;
    device.driverSlot = slot;
    state.devices.push_back(std::move(device));
    state.isEnabled = true;
    return std::nullopt;
}

} // namespace

// An empty driverSlot equals no number, so a device without a slot blocks none. With 0, 1 and 3
// held the answer is 2; with 1, 2 and 3 held there is none, even if 0 is free.
std::optional<int> RoutingState::firstFreeQuickDriverSlot() const {
    for (int slot = 1; slot < VirtualDevice::slotCount; ++slot)
        if (std::none_of(devices.begin(), devices.end(),
                         [&](const VirtualDevice& d) { return d.driverSlot == slot; }))
            return slot;
    return std::nullopt;
}

// A stored id overrides the name rule entirely: another device with the default name and a
// master-mix source is then not the virtual output.
bool RoutingState::isVirtualOutput(const VirtualDevice& device, const QString& defaultName) const {
    if (virtualOutputDeviceID)
        return *virtualOutputDeviceID == device.id;
    return device.name == defaultName && device.masterMixSource() != nullptr;
}

// The id is searched through the whole list before names are tried, so an earlier device that
// merely has the default name cannot win over the stored one. The pointer leads into `devices` and
// is valid only until that list changes.
const VirtualDevice* RoutingState::virtualOutputDevice(const QString& defaultName) const {
    if (virtualOutputDeviceID)
        for (const auto& device : devices)
            if (device.id == *virtualOutputDeviceID)
                return &device;
    for (const auto& device : devices)
        if (device.name == defaultName && device.masterMixSource())
            return &device;
    return nullptr;
}

const VirtualDevice* RoutingState::quickSendDevice(const QString& bundleID) const {
    for (const auto& device : devices)
        if (device.quickSendBundleID && *device.quickSendBundleID == bundleID)
            return &device;
    return nullptr;
}

// Sending the same application again reuses its device and takes no further slot, so this works
// even when all slots are in use. In that case `deviceName` is ignored and the device keeps its
// name.
std::optional<QString> RoutingState::applyQuickSend(const QString& bundleID,
                                                    const QString& outputUID,
                                                    const QString& deviceName) {
    const auto existing = std::find_if(devices.begin(), devices.end(), [&](const VirtualDevice& d) {
        return d.quickSendBundleID && *d.quickSendBundleID == bundleID;
    });
    if (existing != devices.end()) {
        // A different first output replaces the whole monitor list, along with its levels and
        // equaliser settings. When the first monitor is already on this output it is only enabled,
        // and its settings and any further monitors stay.
        if (existing->monitors.empty() || existing->monitors.front().deviceUID != outputUID)
            existing->monitors = {stereoMonitor(outputUID)};
        else
            existing->monitors.front().isEnabled = true;
        // A source the user disabled stays as it is: the send only restores what is missing.
        if (!existing->appSource(bundleID))
            existing->sources.push_back(stereoSource(RoutingSourceKind::app(bundleID)));
        // The send would not be heard while routing is off, so reuse switches it on just as
        // appendInFreeSlot() does for a new device.
        isEnabled = true;
        return std::nullopt;
    }
    VirtualDevice device;
    device.name = deviceName;
    device.sources = {stereoSource(RoutingSourceKind::app(bundleID))};
    device.monitors = {stereoMonitor(outputUID)};
    // This mark is how later sends of the application find the device again; its name plays no
    // part.
    device.quickSendBundleID = bundleID;
    // QT_TRANSLATE_NOOP only marks the text for translation and passes it through;
    // appendInFreeSlot() translates it. The context "AppState" must be the same in both places or
    // the translation is not found.
    return appendInFreeSlot(*this, std::move(device),
                            QT_TRANSLATE_NOOP("AppState",
                                              "All virtual device slots are in use. Remove a "
                                              "device in the Routing pane to send an app to its "
                                              "own output."));
}

std::optional<QString> RoutingState::enableVirtualOutput(const QString& defaultName) {
    const auto existing = std::find_if(devices.begin(), devices.end(), [&](const VirtualDevice& d) {
        return isVirtualOutput(d, defaultName);
    });
    if (existing != devices.end()) {
        // A device recognised by name gets its id stored here, so renaming it later does not lose
        // the virtual output.
        virtualOutputDeviceID = existing->id;
        if (RoutingSource* master = existing->masterMixSource()) {
            // Only the enabled flag changes; the level, mute and routing set for this source are
            // kept.
            master->isEnabled = true;
        } else {
            RoutingSource source = stereoSource(RoutingSourceKind::masterMix());
            // The matrix is fitted to the existing device: on one of a single channel the second
            // row would be empty instead of naming channel 1, which that device lacks.
            source.routing = RoutingSource::defaultRouting(2, existing->channelCount);
            existing->sources.push_back(std::move(source));
        }
        isEnabled = true;
        return std::nullopt;
    }
    VirtualDevice device;
    device.name = defaultName;
    device.sources = {stereoSource(RoutingSourceKind::masterMix())};
    // Copied now because `device` is moved away in the next call.
    const QUuid id = device.id;
    auto notice = appendInFreeSlot(*this, std::move(device),
                                   QT_TRANSLATE_NOOP("AppState",
                                                     "All virtual device slots are in use. Remove "
                                                     "a device in the Routing pane to turn on "
                                                     "Virtual Output."));
    // Stored only after the device was added; otherwise the id would name a device that is not in
    // the list.
    if (!notice)
        virtualOutputDeviceID = id;
    return notice;
}

namespace json {

Json JsonValue<RoutingSourceKind>::encode(const RoutingSourceKind& value, const CodingOptions&) {
    using Case = RoutingSourceKind::Case;
    // Only `app` and `inputDevice` write a "value"; the other kinds are complete with their type
    // alone.
    Json object = Json::object();
    switch (value.kind()) {
    case Case::app:
        object["type"] = "app";
        object["value"] = value.bundleID().toStdString();
        break;
    case Case::inputDevice:
        object["type"] = "inputDevice";
        object["value"] = value.uid().toStdString();
        break;
    case Case::passThru:
        object["type"] = "passThru";
        break;
    case Case::systemOther:
        object["type"] = "systemOther";
        break;
    case Case::masterMix:
        object["type"] = "masterMix";
        break;
    case Case::unknown:
        object["type"] = "unknown";
        break;
    }
    return object;
}

std::optional<RoutingSourceKind>
JsonValue<RoutingSourceKind>::decode(const Json& json, const CodingOptions& options) {
    if (!json.is_object())
        return std::nullopt;
    const JsonObjectReader r(json, options);
    std::string type;
    QString value;
    // The results are not checked because "value" is legitimately absent for several kinds. The
    // tests below decide what is usable.
    r.read("type", type);
    r.read("value", value);
    if (type == "passThru")
        return RoutingSourceKind::passThru();
    if (type == "systemOther")
        return RoutingSourceKind::systemOther();
    if (type == "masterMix")
        return RoutingSourceKind::masterMix();
    // An application without an identifier cannot be matched to anything, so {"type": "app"} falls
    // through to unknown. The same holds for an input device.
    if (type == "app" && !value.isEmpty())
        return RoutingSourceKind::app(value);
    if (type == "inputDevice" && !value.isEmpty())
        return RoutingSourceKind::inputDevice(value);
    // An unrecognised type gives a value here, not a failure; normalized() later removes the
    // source that holds it.
    return RoutingSourceKind::unknown();
}

Json JsonValue<RoutingSource>::encode(const RoutingSource& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("id", value.id);
    w.write("kind", value.kind);
    w.write("isEnabled", value.isEnabled);
    w.write("volume", value.volume);
    w.write("isMuted", value.isMuted);
    w.write("channelCount", value.channelCount);
    w.write("routing", value.routing);
    w.write("eqBassDB", value.eqBassDB);
    w.write("eqMidsDB", value.eqMidsDB);
    w.write("eqTrebleDB", value.eqTrebleDB);
    return w.take();
}

std::optional<RoutingSource> JsonValue<RoutingSource>::decode(const Json& json,
                                                              const CodingOptions& options) {
    return decodeRecord<RoutingSource>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("id", v.id);
        r.read("kind", v.kind);
        r.read("isEnabled", v.isEnabled);
        r.read("volume", v.volume);
        r.read("isMuted", v.isMuted);
        r.read("channelCount", v.channelCount);
        r.read("routing", v.routing);
        r.read("eqBassDB", v.eqBassDB);
        r.read("eqMidsDB", v.eqMidsDB);
        r.read("eqTrebleDB", v.eqTrebleDB);
        // Limits are applied after all reads: a volume of 1.7 becomes 1.0 and a bass of -30
        // becomes -24. The fallbacks are fixed defaults, unlike in the setters, as there is no
        // earlier good value to keep. The channel count and matrix stay as read because their
        // limits depend on the device.
        v.volume = clampOr(v.volume, RoutingSource::minVolume, RoutingSource::maxVolume, 1.0);
        v.eqBassDB = clampOr(v.eqBassDB, RoutingSource::minToneDB, RoutingSource::maxToneDB, 0.0);
        v.eqMidsDB = clampOr(v.eqMidsDB, RoutingSource::minToneDB, RoutingSource::maxToneDB, 0.0);
        v.eqTrebleDB =
            clampOr(v.eqTrebleDB, RoutingSource::minToneDB, RoutingSource::maxToneDB, 0.0);
    });
}

Json JsonValue<MonitorTap>::encode(const MonitorTap& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("id", value.id);
    w.write("deviceUID", value.deviceUID);
    w.write("isEnabled", value.isEnabled);
    w.write("volume", value.volume);
    w.write("isMuted", value.isMuted);
    w.write("routing", value.routing);
    w.write("eq", value.eq);
    return w.take();
}

std::optional<MonitorTap> JsonValue<MonitorTap>::decode(const Json& json,
                                                        const CodingOptions& options) {
    return decodeRecord<MonitorTap>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("id", v.id);
        r.read("deviceUID", v.deviceUID);
        r.read("isEnabled", v.isEnabled);
        r.read("volume", v.volume);
        r.read("isMuted", v.isMuted);
        r.read("routing", v.routing);
        r.read("eq", v.eq);
        // Monitors share the volume limits of sources.
        v.volume = clampOr(v.volume, RoutingSource::minVolume, RoutingSource::maxVolume, 1.0);
    });
}

Json JsonValue<VirtualDevice>::encode(const VirtualDevice& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("id", value.id);
    w.write("name", value.name);
    w.write("channelCount", value.channelCount);
    w.write("sources", value.sources);
    w.write("monitors", value.monitors);
    w.write("driverSlot", value.driverSlot);
    w.write("quickSendBundleID", value.quickSendBundleID);
    return w.take();
}

std::optional<VirtualDevice> JsonValue<VirtualDevice>::decode(const Json& json,
                                                              const CodingOptions& options) {
    // Slots and quick-send identifiers are taken as stored: a single device cannot tell whether
    // another holds the same one, so normalized() settles that.
    return decodeRecord<VirtualDevice>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("id", v.id);
        r.readName("name", v.name);
        r.read("channelCount", v.channelCount);
        r.read("sources", v.sources);
        r.read("monitors", v.monitors);
        r.read("driverSlot", v.driverSlot);
        r.read("quickSendBundleID", v.quickSendBundleID);
    });
}

Json JsonValue<RoutingState>::encode(const RoutingState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("devices", value.devices);
    w.write("virtualOutputDeviceID", value.virtualOutputDeviceID);
    return w.take();
}

std::optional<RoutingState> JsonValue<RoutingState>::decode(const Json& json,
                                                            const CodingOptions& options) {
    // The result is not yet within the limits; it has to go through normalized() before other code
    // relies on it.
    return decodeRecord<RoutingState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("isEnabled", v.isEnabled);
        r.read("devices", v.devices);
        r.read("virtualOutputDeviceID", v.virtualOutputDeviceID);
    });
}

} // namespace json
} // namespace tavrin
