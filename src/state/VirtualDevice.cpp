/*
 * Edits and searches a device's sources and monitors in place. Adding first looks for an equal
 * entry, so a repeated request changes nothing and returns no id. Lookups by kind return pointers
 * into the vector, which a later add or remove can invalidate; the returned ids stay usable.
 */
#include "state/VirtualDevice.h"

namespace tavrin {

ChannelMatrix VirtualDevice::channelPairs() const {
    ChannelMatrix pairs;
    // With 3 channels, c = 0 gives [0, 1] and c = 2 gives [2], as channel 3 does not exist.
    for (int c = 0; c < channelCount; c += 2)
        pairs.push_back(c + 1 < channelCount ? std::vector<int>{c, c + 1} : std::vector<int>{c});
    return pairs;
}

std::optional<QUuid> VirtualDevice::addSourceIfMissing(const RoutingSourceKind& kind) {
    if (std::any_of(sources.begin(), sources.end(),
                    [&](const RoutingSource& s) { return s.kind == kind; }))
        return std::nullopt;
    RoutingSource source;
    source.kind = kind;
    // On an 8-channel device pass-through gets 8 channels and any other kind 2; a 1-channel device
    // gives 1 in both cases. The width must be set before the default routing is built from it.
    source.channelCount =
        kind.kind() == RoutingSourceKind::Case::passThru ? channelCount : std::min(channelCount, 2);
    source.routing = RoutingSource::defaultRouting(source.channelCount, channelCount);
    sources.push_back(source);
    return source.id;
}

void VirtualDevice::removeSource(const QUuid& sourceID) {
    // Removes every source with this id, whereas updateSource edits just the first; an unknown id
    // changes nothing.
    std::erase_if(sources, [&](const RoutingSource& s) { return s.id == sourceID; });
}

std::optional<QUuid> VirtualDevice::addMonitorIfMissing(const QString& deviceUID) {
    if (std::any_of(monitors.begin(), monitors.end(),
                    [&](const MonitorTap& m) { return m.deviceUID == deviceUID; }))
        return std::nullopt;
    MonitorTap monitor;
    monitor.deviceUID = deviceUID;
    // One channel per row, 0 then 1, whatever the device's channel count.
    monitor.routing = {{0}, {1}};
    monitors.push_back(monitor);
    return monitor.id;
}

void VirtualDevice::removeMonitor(const QUuid& monitorID) {
    std::erase_if(monitors, [&](const MonitorTap& m) { return m.id == monitorID; });
}

const RoutingSource* VirtualDevice::appSource(const QString& bundleID) const {
    const auto kind = RoutingSourceKind::app(bundleID);
    const auto it = std::find_if(sources.begin(), sources.end(),
                                 [&](const RoutingSource& s) { return s.kind == kind; });
    return it == sources.end() ? nullptr : &*it;
}

RoutingSource* VirtualDevice::masterMixSource() {
    const auto it = std::find_if(sources.begin(), sources.end(), [](const RoutingSource& s) {
        return s.kind.kind() == RoutingSourceKind::Case::masterMix;
    });
    return it == sources.end() ? nullptr : &*it;
}

const RoutingSource* VirtualDevice::masterMixSource() const {
    // Casting const away is sound because the other overload only searches and changes nothing.
    return const_cast<VirtualDevice*>(this)->masterMixSource();
}

} // namespace tavrin
