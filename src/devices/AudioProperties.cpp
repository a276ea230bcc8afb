/*
 * Reads and changes the properties of audio devices through the current AudioServer. The private
 * helpers turn a server status into an empty optional or false, and the public functions build on
 * them, so callers get no error codes. Nothing is cached: each call asks the server again, and a
 * device may vanish or change between two calls. Setters first look at the present state where it
 * can be read, and several return true without writing when it already fits. setHogMode() goes
 * further and reads the owner back after its write.
 */
#include "devices/AudioProperties.h"

#include "platform/audio/AudioServerConstants.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace tavrin {

namespace audio = platform::audio;
using audio::AudioServer;
using audio::PropertyAddress;
using audio::PropertyValue;

namespace {

const platform::log::Logger& routerLog() {
    static const auto logger = platform::log::makeLogger("device-router");
    return logger;
}

PropertyAddress address(std::uint32_t selector, std::uint32_t scope = audio::kScopeGlobal,
                        std::uint32_t element = audio::kElementMain) {
    return {selector, scope, element};
}

// Empty when the server reports any status but OK. The typed readers below are also empty when the
// value doesn't have the requested form, so callers can't tell the two cases apart.
std::optional<PropertyValue> read(AudioObjectID object, const PropertyAddress& where) {
    PropertyValue value;
    if (AudioServer::current().getProperty(object, where, value) != audio::kStatusOK)
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> readU32(AudioObjectID object, const PropertyAddress& where) {
    const auto v = read(object, where);
    return v ? v->asU32() : std::nullopt;
}

std::optional<float> readF32(AudioObjectID object, const PropertyAddress& where) {
    const auto v = read(object, where);
    return v ? v->asF32() : std::nullopt;
}

// A failed query counts as not settable.
bool isSettable(AudioObjectID object, const PropertyAddress& where) {
    bool settable = false;
    return AudioServer::current().isPropertySettable(object, where, settable) == audio::kStatusOK &&
           settable;
}

bool write(AudioObjectID object, const PropertyAddress& where, const PropertyValue& value) {
    return AudioServer::current().setProperty(object, where, value) == audio::kStatusOK;
}

std::string lowercase(std::string text) {
    // The character is taken as unsigned because std::tolower is undefined for negative values,
    // which bytes of non-ASCII names can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A device is listed when it has at least one channel in the given scope, so one with both inputs
// and outputs appears in both lists.
std::vector<DeviceListEntry> deviceList(std::uint32_t scope, bool dropVirtual) {
    std::vector<DeviceListEntry> list;
    for (const auto id : allDeviceIDs()) {
        if (channelCount(id, scope) < 1)
            continue;
        if (dropVirtual) {
            const auto transport = readU32(id, address(audio::kPropertyTransportType));
            // An unreadable transport type never equals the virtual one, so such a device is
            // judged by its name and manufacturer alone.
            if (transport == audio::kTransportVirtual ||
                looksVirtual(deviceName(id), deviceManufacturer(id)))
                continue;
        }
        // A device without a readable name stays selectable under its number, such as "Device 57".
        list.push_back({id, deviceName(id).value_or("Device " + std::to_string(id))});
    }
    return list;
}

// Element 0 is the main control and, when present, is used alone. Otherwise channels 1 and 2 are
// tried, and those with a volume are returned; the list is empty when there is none.
std::vector<std::uint32_t> volumeElements(AudioObjectID device, std::uint32_t scope) {
    auto& server = AudioServer::current();
    if (server.hasProperty(device, address(audio::kPropertyVolumeScalar, scope, 0)))
        return {0};
    std::vector<std::uint32_t> elements;
    for (std::uint32_t e : {1u, 2u})
        if (server.hasProperty(device, address(audio::kPropertyVolumeScalar, scope, e)))
            elements.push_back(e);
    return elements;
}

std::optional<float> meanVolume(AudioObjectID device, std::uint32_t scope) {
    double sum = 0;
    int count = 0;
    for (const auto e : volumeElements(device, scope))
        if (const auto v = readF32(device, address(audio::kPropertyVolumeScalar, scope, e))) {
            sum += *v;
            ++count;
        }
    if (count == 0)
        return std::nullopt;
    return float(sum / count);
}

} // namespace

// A failed read looks the same as a system without devices: both give an empty list.
std::vector<AudioObjectID> allDeviceIDs() {
    const auto v = read(audio::kSystemObject, address(audio::kPropertyDevices));
    return v ? v->asIDList().value_or(std::vector<AudioObjectID>{}) : std::vector<AudioObjectID>{};
}

std::optional<std::string> stringProperty(AudioObjectID object, std::uint32_t selector) {
    const auto v = read(object, address(selector));
    return v ? v->asString() : std::nullopt;
}

std::optional<std::string> deviceName(AudioObjectID device) {
    return stringProperty(device, audio::kPropertyName);
}

std::optional<std::string> deviceUID(AudioObjectID device) {
    return stringProperty(device, audio::kPropertyDeviceUID);
}

std::optional<std::string> deviceManufacturer(AudioObjectID device) {
    return stringProperty(device, audio::kPropertyManufacturer);
}

// Searches by asking each device for its uid, so the cost grows with the number of devices. A
// device whose uid can't be read never matches, not even an empty string.
std::optional<AudioObjectID> deviceID(const std::string& uid) {
    for (const auto id : allDeviceIDs())
        if (deviceUID(id) == uid)
            return id;
    return std::nullopt;
}

// Zero stands both for no channels in this scope and for a configuration that can't be read.
std::uint32_t channelCount(AudioObjectID device, std::uint32_t scope) {
    const auto v = read(device, address(audio::kPropertyStreamConfiguration, scope));
    const auto config = v ? v->asStreamConfiguration() : std::nullopt;
    return config ? config->totalChannels() : 0;
}

std::optional<double> nominalSampleRate(AudioObjectID device) {
    const auto v = read(device, address(audio::kPropertyNominalSampleRate));
    const auto rate = v ? v->asF64() : std::nullopt;
    // Written as a negated comparison so that NaN is rejected along with zero and negative rates.
    if (!rate || !(*rate > 0))
        return std::nullopt;
    return rate;
}

// Rates less than 0.5 Hz apart count as equal, so asking for 44100 at 44100.3 succeeds without a
// write. A device whose present rate can't be read is not touched. After a write, true means the
// server accepted the request; the new rate is not read back.
bool setNominalSampleRate(AudioObjectID device, double rate) {
    const auto current = nominalSampleRate(device);
    if (!current)
        return false;
    if (std::fabs(*current - rate) < 0.5)
        return true;
    return write(device, address(audio::kPropertyNominalSampleRate), PropertyValue::f64(rate));
}

// The server reports ranges, which become single rates here. A range narrower than 0.5 Hz gives
// its own minimum, even if that is not a standard rate; a wider one gives the standard rates
// inside it, with 0.5 Hz of tolerance at each end. The set sorts the result and removes duplicates
// from overlapping ranges.
std::vector<double> availableSampleRates(AudioObjectID device) {
    const auto v = read(device, address(audio::kPropertyAvailableNominalSampleRates));
    const auto ranges = v ? v->asRangeList() : std::nullopt;
    if (!ranges)
        return {};
    std::set<double> offered;
    for (const auto& r : *ranges) {
        // Skips reversed ranges, ranges without a positive end, and those with a NaN bound, for
        // which these comparisons are false.
        if (!(r.minimum <= r.maximum) || !(r.maximum > 0))
            continue;
        if (r.maximum - r.minimum < 0.5) {
            offered.insert(r.minimum);
            continue;
        }
        for (const double s : standardSampleRates)
            if (s >= r.minimum - 0.5 && s <= r.maximum + 0.5)
                offered.insert(s);
    }
    return {offered.begin(), offered.end()};
}

// Falls back to 512 frames when the size is unreadable or zero, so callers can divide by the
// result.
std::uint32_t bufferFrameSize(AudioObjectID device) {
    const auto frames = readU32(device, address(audio::kPropertyBufferFrameSize));
    return frames && *frames != 0 ? *frames : 512;
}

// Zero is also the answer when the read fails, so two devices that both give 0 are not thereby
// shown to share a clock.
std::uint32_t clockDomain(AudioObjectID device) {
    return readU32(device, address(audio::kPropertyClockDomain)).value_or(0);
}

std::optional<FrameSizeRange> bufferFrameSizeRange(AudioObjectID device) {
    const auto v = read(device, address(audio::kPropertyBufferFrameSizeRange));
    const auto ranges = v ? v->asRangeList() : std::nullopt;
    if (!ranges || ranges->empty())
        return std::nullopt;
    const auto& r = ranges->front();
    if (!(r.maximum > 0) || r.maximum < r.minimum)
        return std::nullopt;
    // Just the first range is used. A negative minimum is raised to 0 first, because converting a
    // negative double to an unsigned integer is undefined; fractions are cut off.
    return FrameSizeRange{std::uint32_t(std::max(0.0, r.minimum)), std::uint32_t(r.maximum)};
}

// The property holds the process id of the owner, or -1 when the device is free. Taking it
// succeeds at once if this process already owns it and fails without a write if another does.
// Releasing a device this process doesn't own returns true and writes nothing, so another
// program's hold stays in place.
bool setHogMode(AudioObjectID device, bool exclusive) {
    const auto hog = address(audio::kPropertyHogMode);
    const auto owner = [&] {
        const auto v = read(device, hog);
        return v ? v->asI32().value_or(-1) : -1;
    };
    const auto self = std::int32_t(getpid());
    const auto current = owner();
    if (exclusive) {
        if (current == self)
            return true;
        if (current != -1)
            return false;
        if (!write(device, hog, PropertyValue::i32(self)))
            return false;
        // An accepted write doesn't prove ownership, since another process may have taken the
        // device meanwhile, so the owner is read again.
        return owner() == self;
    }
    if (current != self)
        return true;
    if (!write(device, hog, PropertyValue::i32(-1)))
        return false;
    // Any owner but this process counts as released, even if another program took the device right
    // after the write.
    return owner() != self;
}

bool offersExclusiveAccess(AudioObjectID device) {
    return isSettable(device, address(audio::kPropertyHogMode));
}

ExclusiveAccessOutcome takeExclusiveAccess(AudioObjectID device) {
    if (!offersExclusiveAccess(device))
        return ExclusiveAccessOutcome::notOffered;
    if (setHogMode(device, true))
        return ExclusiveAccessOutcome::granted;
    // setHogMode() only reports that it failed, so the owner is read once more to find the reason.
    // A foreign process id means the device is held by another; -1, an unreadable owner or this
    // process's own id is reported as refused.
    const auto owner = read(device, address(audio::kPropertyHogMode));
    const auto pid = owner ? owner->asI32().value_or(-1) : -1;
    return pid != -1 && pid != std::int32_t(getpid()) ? ExclusiveAccessOutcome::heldByAnother
                                                      : ExclusiveAccessOutcome::refused;
}

bool isVirtualDevice(AudioObjectID device) {
    if (readU32(device, address(audio::kPropertyTransportType)) == audio::kTransportVirtual)
        return true;
    return looksVirtual(deviceName(device), deviceManufacturer(device));
}

// Looks for each marker anywhere in the name, then in the manufacturer, and one hit is enough.
// Just the device text is lowercased, so a marker containing capitals could never match.
bool looksVirtual(const std::optional<std::string>& name,
                  const std::optional<std::string>& manufacturer) {
    for (const auto* candidate : {&name, &manufacturer}) {
        if (!*candidate || (*candidate)->empty())
            continue;
        const auto lower = lowercase(**candidate);
        for (const auto marker : virtualDeviceMarkers)
            if (lower.find(marker) != std::string::npos)
                return true;
    }
    return false;
}

// The "stacked" entry may arrive as a bool, an integer or a floating-point number, and any nonzero
// number counts as true. A device without a composition, without the entry or with another type
// there gives false.
bool isStackedAggregate(AudioObjectID device) {
    const auto v = read(device, address(audio::kPropertyAggregateComposition));
    const auto dict = v ? v->asDictionary() : std::nullopt;
    if (!dict)
        return false;
    const auto it = dict->find("stacked");
    if (it == dict->end())
        return false;
    if (const auto* b = std::get_if<bool>(&it->second))
        return *b;
    if (const auto* i = std::get_if<std::int64_t>(&it->second))
        return *i != 0;
    if (const auto* d = std::get_if<double>(&it->second))
        return *d != 0;
    return false;
}

// Virtual devices stay in the output list but are dropped from the input list. Use
// physicalOutputDevices() for outputs without them.
std::vector<DeviceListEntry> outputDeviceList() {
    return deviceList(audio::kScopeOutput, false);
}

std::vector<DeviceListEntry> inputDeviceList() {
    return deviceList(audio::kScopeInput, true);
}

std::vector<DeviceListEntry> physicalOutputDevices(const std::set<std::string>& excluding) {
    std::vector<DeviceListEntry> result;
    for (const auto& entry : outputDeviceList()) {
        if (channelCount(entry.id, audio::kScopeOutput) == 0)
            continue;
        if (readU32(entry.id, address(audio::kPropertyTransportType)) == audio::kTransportVirtual)
            continue;
        if (looksVirtual(deviceName(entry.id), deviceManufacturer(entry.id)))
            continue;
        const auto uid = deviceUID(entry.id);
        // A device without a readable uid can't be matched against the excluded set, so it stays
        // in the result.
        if (uid && excluding.count(*uid) > 0)
            continue;
        result.push_back(entry);
    }
    return result;
}

bool hasSettableVolume(AudioObjectID device) {
    auto& server = AudioServer::current();
    for (std::uint32_t e : {0u, 1u, 2u}) {
        const auto where = address(audio::kPropertyVolumeScalar, audio::kScopeOutput, e);
        if (server.hasProperty(device, where) && isSettable(device, where))
            return true;
    }
    return false;
}

std::vector<std::uint32_t> outputVolumeElements(AudioObjectID device) {
    return volumeElements(device, audio::kScopeOutput);
}

std::optional<float> outputVolume(AudioObjectID device) {
    return meanVolume(device, audio::kScopeOutput);
}

std::optional<float> inputVolume(AudioObjectID device) {
    return meanVolume(device, audio::kScopeInput);
}

bool setOutputVolume(AudioObjectID device, float value) {
    // The comparison uses the mean of the elements, so with channels at 0.4 and 0.6 a request for
    // 0.5 returns true and leaves the balance alone. A write, in contrast, gives the same value to
    // each settable element.
    if (const auto current = outputVolume(device); current && std::fabs(*current - value) <= 1e-4f)
        return true;
    // NaN passes through std::clamp unchanged, so it is turned into silence explicitly; 1.4
    // becomes 1.0.
    const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    bool any = false;
    for (const auto e : outputVolumeElements(device)) {
        const auto where = address(audio::kPropertyVolumeScalar, audio::kScopeOutput, e);
        // One element that takes the value is enough for success; false means none did.
        if (isSettable(device, where) && write(device, where, PropertyValue::f32(clamped)))
            any = true;
    }
    return any;
}

// Empty means the device has no readable mute state, which callers should keep apart from "not
// muted".
std::optional<bool> isOutputMuted(AudioObjectID device) {
    const auto v = readU32(device, address(audio::kPropertyMute, audio::kScopeOutput));
    if (!v)
        return std::nullopt;
    return *v != 0;
}

bool setOutputMuted(AudioObjectID device, bool muted) {
    const auto where = address(audio::kPropertyMute, audio::kScopeOutput);
    if (!AudioServer::current().hasProperty(device, where) || !isSettable(device, where))
        return false;
    // An empty state equals neither true nor false, so a mute that can't be read is still written.
    if (isOutputMuted(device) == muted)
        return true;
    return write(device, where, PropertyValue::u32(muted ? 1 : 0));
}

std::optional<AudioObjectID> defaultDevice(std::uint32_t selector) {
    const auto id = readU32(audio::kSystemObject, address(selector));
    // The server's answer 0 names no device, so it is returned as empty like a failed read.
    if (!id || *id == 0)
        return std::nullopt;
    return id;
}

bool canBeDefaultSystemDevice(AudioObjectID device) {
    return readU32(device, address(audio::kPropertyCanBeDefaultSystemDevice, audio::kScopeOutput))
               .value_or(0) != 0;
}

// The selector decides which default role the device takes. The label serves the log alone, where
// it stands before the device number and the status written as a four-character code.
bool setDefaultDevice(AudioObjectID device, std::uint32_t selector, std::string_view label) {
    const auto status = AudioServer::current().setProperty(audio::kSystemObject, address(selector),
                                                           PropertyValue::u32(device));
    if (status != audio::kStatusOK) {
        routerLog().error("{}({}) failed: {}", label, device,
                          audio::fourCharCodeText(std::uint32_t(status)));
        return false;
    }
    return true;
}

} // namespace tavrin
