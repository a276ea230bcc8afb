#pragma once

#include "state/MonitorTap.h"
#include "state/RoutingSource.h"

#include <QString>
#include <QUuid>
#include <algorithm>
#include <optional>
#include <vector>

namespace tavrin {

/// A virtual output device published through the plug-in: its sources, its monitors,
/// the mix-device slot that carries it and, for a one-click send, the application it
/// was made for. A plain value; any thread.
struct VirtualDevice {
    static constexpr int minChannelCount = 2;
    static constexpr int maxChannelCount = 64;
    static constexpr int slotCount = 4;

    QUuid id = QUuid::createUuid();
    QString name;
    int channelCount = 2;
    std::vector<RoutingSource> sources;
    std::vector<MonitorTap> monitors;
    std::optional<int> driverSlot;
    std::optional<QString> quickSendBundleID;

    bool operator==(const VirtualDevice&) const = default;

    /// The channels in consecutive pairs ([0, 1], [2, 3], ...; an odd count ends with
    /// a single); empty for 0 channels or fewer.
    ChannelMatrix channelPairs() const;

    // Edits made by the routing pages; the routing state's normalisation fits the
    // result to the limits when it is committed.

    /// Applies `edit` to the first source with this id; nothing when there is none.
    template <class Edit>
    void updateSource(const QUuid& sourceID, Edit&& edit) {
        const auto it = std::find_if(sources.begin(), sources.end(),
                                     [&](const RoutingSource& s) { return s.id == sourceID; });
        if (it != sources.end())
            edit(*it);
    }
    /// Applies `edit` to the first monitor with this id; nothing when there is none.
    template <class Edit>
    void updateMonitor(const QUuid& monitorID, Edit&& edit) {
        const auto it = std::find_if(monitors.begin(), monitors.end(),
                                     [&](const MonitorTap& m) { return m.id == monitorID; });
        if (it != monitors.end())
            edit(*it);
    }
    /// Appends an enabled source of this kind at full volume, unless one exists: the
    /// pass-through source is as wide as the device, every other one at most stereo.
    /// Gives the new source's id, or nothing.
    std::optional<QUuid> addSourceIfMissing(const RoutingSourceKind& kind);
    void removeSource(const QUuid& sourceID);
    /// Appends an enabled stereo monitor on this output, unless one exists; gives its id
    /// or nothing.
    std::optional<QUuid> addMonitorIfMissing(const QString& deviceUID);
    void removeMonitor(const QUuid& monitorID);
    /// The first source of kind `app` for this bundle identifier, or null.
    const RoutingSource* appSource(const QString& bundleID) const;
    /// The first source of kind `masterMix`, or null.
    RoutingSource* masterMixSource();
    const RoutingSource* masterMixSource() const;
};

} // namespace tavrin
