/*
 * Reads the device lists from the audio server, filters and sorts them, and replaces and signals a
 * stored list only when it differs from the last reading. Property listeners feed back into the
 * same refresh(): a notice arrives on the serial queue, hops to the main thread and re-reads
 * everything. Each refresh also fits the per-device listeners to the devices it has just found, so
 * the outputs must be settled before the rate listeners, and both lists before the name listeners.
 */
#include "devices/DeviceManager.h"

#include "devices/AudioProperties.h"
#include "platform/dispatch/Dispatch.h"

#include <QCollator>
#include <algorithm>

namespace tavrin {

namespace audio = platform::audio;

namespace {

std::uint32_t transportCode(AudioObjectID device) {
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(
            device, {audio::kPropertyTransportType, audio::kScopeGlobal, audio::kElementMain},
            value) != audio::kStatusOK)
        return audio::kTransportUnknown;
    return value.asU32().value_or(audio::kTransportUnknown);
}

/// Localized, case-insensitive; one collator per call is cheap next to a refresh.
int compareNames(const QCollator& collator, const std::string& a, const std::string& b) {
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b));
}

QCollator nameCollator() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

DeviceManager::DeviceManager(QObject* parent)
    : QObject(parent)
    , listenerQueue_(std::make_shared<platform::dispatch::SerialQueue>(
          "com.quarrowhill.tavrin.device-manager"))
    , liveness_(std::make_shared<Liveness>(Liveness{this})) {}

DeviceManager::~DeviceManager() {
    // Dropped first, so a refresh already posted to the main thread finds the weak pointer expired
    // and does nothing.
    liveness_.reset();
    // Removing the registrations before the queue goes keeps late notices harmless.
    listeners_.clear();
    rateListeners_.clear();
    nameListeners_.clear();
}

std::unique_ptr<AudioPropertyListener> DeviceManager::makeListener(AudioObjectID object,
                                                                   std::uint32_t selector) {
    std::weak_ptr<Liveness> weak = liveness_;
    auto listener = std::make_unique<AudioPropertyListener>(
        object, audio::PropertyAddress{selector, audio::kScopeGlobal, audio::kElementMain},
        listenerQueue_, [weak](std::uint32_t, const audio::PropertyAddress*) {
            if (weak.expired())
                return;
            // One refresh per notice, on the main thread, where the manager may have gone
            // meanwhile; the weak pointer is only ever dropped there.
            platform::dispatch::mainQueue().post([weak] {
                if (const auto alive = weak.lock())
                    alive->manager->refresh();
            });
        });
    // A listener that did not register is dropped here, so callers test for null and store
    // registered ones only.
    if (!listener->registered())
        return nullptr;
    return listener;
}

void DeviceManager::start() {
    if (started_)
        return;
    // Set before refresh(), which watches device names only once this is true.
    started_ = true;
    Q_EMIT startedChanged();
    refresh();
    for (const auto selector : {audio::kPropertyDevices, audio::kPropertyDefaultOutputDevice})
        if (auto listener = makeListener(audio::kSystemObject, selector))
            listeners_.push_back(std::move(listener));
    Q_EMIT listenersChanged();
}

void DeviceManager::refresh() {
    std::vector<AudioOutputDevice> outputs;
    for (const auto& entry : outputDeviceList()) {
        const auto uid = stringProperty(entry.id, audio::kPropertyDeviceUID);
        if (!uid)
            continue;
        const auto code = transportCode(entry.id);
        // The && asks only aggregates whether they are stacked; other devices are spared the
        // query.
        const auto transport =
            transportType(code, code == audio::kTransportAggregate && isStackedAggregate(entry.id));
        if (*uid == audio::kPluginDeviceUID)
            continue;
        if (transport == TransportType::virtual_ || isVirtualDevice(entry.id))
            continue;
        outputs.push_back({*uid, entry.id, entry.name, transport, hasSettableVolume(entry.id),
                           nominalSampleRate(entry.id).value_or(0.0),
                           availableSampleRates(entry.id)});
    }
    // Sorted before the comparison, so the same devices in another server order are no change,
    // unless they tie in transport and name.
    sortOutputs(outputs);
    // All fields are compared: a replugged device with its old uid but a new audioDeviceID counts
    // as a change, and so does a new nominal rate.
    if (outputs != outputDevices_) {
        outputDevices_ = outputs;
        Q_EMIT outputDevicesChanged();
    }

    // Stays empty when there is no default output, and the filters above do not apply to it.
    std::optional<std::string> defaultUID;
    if (const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice))
        defaultUID = deviceUID(*device);
    if (defaultUID != systemDefaultUID_) {
        systemDefaultUID_ = std::move(defaultUID);
        Q_EMIT systemDefaultUIDChanged();
    }

    std::set<AudioObjectID> listed;
    for (const auto& device : outputDevices_)
        listed.insert(device.audioDeviceID);
    if (updateListeners(rateListeners_, listed, audio::kPropertyNominalSampleRate))
        Q_EMIT rateListenersChanged();

    std::vector<AudioInputDevice> inputs;
    for (const auto& entry : inputDeviceList()) {
        const auto uid = stringProperty(entry.id, audio::kPropertyDeviceUID);
        // Unlike the outputs, inputs get no test for virtual devices here.
        if (!uid || *uid == audio::kPluginDeviceUID)
            continue;
        inputs.push_back({*uid, entry.id, entry.name, transportType(transportCode(entry.id), false),
                          channelCount(entry.id, audio::kScopeInput)});
    }
    sortInputs(inputs);
    if (inputs != inputDevices_) {
        inputDevices_ = std::move(inputs);
        Q_EMIT inputDevicesChanged();
    }
    if (started_) {
        // The set already holds the outputs; adding the inputs to it gives a device that appears
        // in both lists one name listener, not two.
        for (const auto& device : inputDevices_)
            listed.insert(device.audioDeviceID);
        updateListeners(nameListeners_, listed, audio::kPropertyName);
    }
}

bool DeviceManager::updateListeners(ListenerMap& map, const std::set<AudioObjectID>& wanted,
                                    std::uint32_t selector) {
    std::set<AudioObjectID> current;
    for (const auto& [id, listener] : map)
        current.insert(id);
    // A device whose listener could not be made is absent from the map, so it is tried again at
    // the next refresh: wanted {41, 57} against a map with only 41 is unequal, 41 is kept and 57
    // gets another attempt.
    if (wanted == current)
        return false;
    ListenerMap next;
    for (const auto id : wanted) {
        // Moving the listener keeps its registration without a gap; the null left in the old map
        // goes when the map is replaced.
        if (auto kept = map.find(id); kept != map.end())
            next[id] = std::move(kept->second);
        else if (auto listener = makeListener(id, selector))
            next[id] = std::move(listener);
    }
    // Replacing the map releases the listeners of devices that left.
    map = std::move(next);
    return true;
}

const AudioOutputDevice* DeviceManager::outputDevice(const std::string& uid) const {
    const auto found = std::find_if(outputDevices_.begin(), outputDevices_.end(),
                                    [&](const AudioOutputDevice& d) { return d.uid == uid; });
    // Points into outputDevices_, so the result must not be kept across a refresh(), which may
    // replace the list.
    return found == outputDevices_.end() ? nullptr : &*found;
}

void DeviceManager::sortOutputs(std::vector<AudioOutputDevice>& devices) {
    const QCollator collator = nameCollator();
    std::stable_sort(devices.begin(), devices.end(),
                     [&](const AudioOutputDevice& a, const AudioOutputDevice& b) {
                         const auto ta = rawValue(a.transport), tb = rawValue(b.transport);
                         if (ta != tb)
                             return ta < tb;
                         return compareNames(collator, a.name, b.name) < 0;
                     });
}

void DeviceManager::sortInputs(std::vector<AudioInputDevice>& devices) {
    const QCollator collator = nameCollator();
    std::stable_sort(devices.begin(), devices.end(),
                     [&](const AudioInputDevice& a, const AudioInputDevice& b) {
                         return compareNames(collator, a.name, b.name) < 0;
                     });
}

} // namespace tavrin

#include "moc_DeviceManager.cpp"
