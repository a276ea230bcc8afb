#pragma once

#include "capture/MixerApp.h"
#include "devices/DeviceManager.h"
#include "state/presets/Preset.h"

#include <QString>
#include <QUuid>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tavrin::menubar {

/// The rules that keep the tray panel's three growing lists short while collapsed:
/// which rows show and in which order. Pure functions; nothing is kept. [main thread]
struct MenuBarQuickList {
    static constexpr int deviceRows = 5;
    static constexpr int appRows = 4;
    static constexpr int presetRows = 6;

    /// Whether `a` goes before `b`: the active output first, then the more recently
    /// selected, then any recorded selection before none, then by name (case-insensitive).
    static bool outputPrecedes(const AudioOutputDevice& a, const AudioOutputDevice& b,
                               const std::optional<QString>& activeUID,
                               const std::map<QString, double>& lastSelected);
    /// The devices in panel order (a stable sort), cut to five unless expanded or fewer
    /// than six.
    static std::vector<AudioOutputDevice>
    visibleDevices(std::vector<AudioOutputDevice> devices, const std::optional<QString>& activeUID,
                   const std::map<QString, double>& lastSelected, bool expanded);
    /// At most four apps while collapsed: playing and customised first, then playing,
    /// then customised, then the rest; the kept rows stay in the list's own order.
    static std::vector<MixerApp> visibleApps(const std::vector<MixerApp>& apps,
                                             const std::set<QString>& customisedKeys,
                                             bool expanded);
    /// At most six presets while collapsed, the active one taking the sixth place when it
    /// falls beyond them.
    static std::vector<Preset> visiblePresets(const std::vector<Preset>& presets,
                                              const std::optional<QUuid>& activeID, bool expanded);
};

} // namespace tavrin::menubar
