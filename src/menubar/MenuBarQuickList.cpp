/*
 * Picks the rows each tray panel list shows from the full list and the expanded flag. Devices are
 * sorted and then cut, apps are ranked to choose the survivors but keep their order, and presets
 * are cut with the active one swapped in if needed. The functions share no state and work on
 * copies, so the caller's lists stay as they were.
 */
#include "menubar/MenuBarQuickList.h"

#include <algorithm>
#include <numeric>

namespace tavrin::menubar {

bool MenuBarQuickList::outputPrecedes(const AudioOutputDevice& a, const AudioOutputDevice& b,
                                      const std::optional<QString>& activeUID,
                                      const std::map<QString, double>& lastSelected) {
    const QString uidA = QString::fromStdString(a.uid);
    const QString uidB = QString::fromStdString(b.uid);
    // The active test comes before recency, so the active output leads even if another was
    // selected later.
    if (activeUID) {
        if (uidA == *activeUID && uidB != *activeUID)
            return true;
        if (uidB == *activeUID && uidA != *activeUID)
            return false;
    }
    if (!lastSelected.empty()) {
        const auto timeA = lastSelected.find(uidA);
        const auto timeB = lastSelected.find(uidB);
        const bool hasA = timeA != lastSelected.end();
        const bool hasB = timeB != lastSelected.end();
        // Equal times fall through to the name comparison, as do two devices without a recorded
        // time.
        if (hasA && hasB && timeA->second != timeB->second)
            return timeA->second > timeB->second;
        if (hasA != hasB)
            return hasA;
    }
    return QString::localeAwareCompare(QString::fromStdString(a.name).toCaseFolded(),
                                       QString::fromStdString(b.name).toCaseFolded()) < 0;
}

std::vector<AudioOutputDevice>
MenuBarQuickList::visibleDevices(std::vector<AudioOutputDevice> devices,
                                 const std::optional<QString>& activeUID,
                                 const std::map<QString, double>& lastSelected, bool expanded) {
    std::stable_sort(devices.begin(), devices.end(),
                     [&](const AudioOutputDevice& a, const AudioOutputDevice& b) {
                         return outputPrecedes(a, b, activeUID, lastSelected);
                     });
    // Cutting after the sort means that an active output present in the list is kept, because it
    // is in first place.
    if (!expanded && devices.size() > static_cast<std::size_t>(deviceRows))
        devices.resize(deviceRows);
    return devices;
}

std::vector<MixerApp> MenuBarQuickList::visibleApps(const std::vector<MixerApp>& apps,
                                                    const std::set<QString>& customisedKeys,
                                                    bool expanded) {
    if (expanded || apps.size() <= static_cast<std::size_t>(appRows))
        return apps;
    const auto rank = [&](const MixerApp& app) {
        const bool customised = customisedKeys.count(QString::fromStdString(app.key)) > 0;
        if (app.isActive)
            return customised ? 0 : 1;
        return customised ? 2 : 3;
    };
    // Positions are sorted instead of apps, so the original order can be restored. Ranks 3, 1, 0,
    // 3, 2, 1 sort to positions 2, 1, 5, 4, 0, 3; the first four are kept and shown as 1, 2, 4, 5.
    std::vector<std::size_t> order(apps.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank(apps[a]) < rank(apps[b]); });
    order.resize(appRows);
    // The rank picks which rows stay; they keep the list's own order.
    std::sort(order.begin(), order.end());
    std::vector<MixerApp> shown;
    shown.reserve(order.size());
    for (const std::size_t position : order)
        shown.push_back(apps[position]);
    return shown;
}

std::vector<Preset> MenuBarQuickList::visiblePresets(const std::vector<Preset>& presets,
                                                     const std::optional<QUuid>& activeID,
                                                     bool expanded) {
    if (expanded || presets.size() <= static_cast<std::size_t>(presetRows))
        return presets;
    std::vector<Preset> shown(presets.begin(), presets.begin() + presetRows);
    if (!activeID)
        return shown;
    const auto isActive = [&](const Preset& preset) {
        return preset.id == *activeID;
    };
    if (std::any_of(shown.begin(), shown.end(), isActive))
        return shown;
    const auto found = std::find_if(presets.begin(), presets.end(), isActive);
    // With nine presets and the eighth active, the rows are presets one to five and then the
    // eighth. An active ID that matches no preset leaves the first six unchanged.
    if (found != presets.end())
        shown.back() = *found;
    return shown;
}

} // namespace tavrin::menubar
