#pragma once

#include "state/AppLevel.h"

#include <QString>
#include <map>

namespace tavrin {

/// The app mixer section: whether it is on, whether levels are remembered across
/// launches, and each application's level keyed by bundle identifier (the reserved
/// key systemOtherKey holds the bucket of system and other audio). A plain value;
/// any thread.
struct AppMixerState {
    static constexpr int currentSchemaVersion = 2;
    /// Never a bundle identifier.
    static constexpr const char* systemOtherKey = "__tavrin.appmixer.system-other__";

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    bool rememberLevels = true;
    std::map<QString, AppLevel> levels;

    bool operator==(const AppMixerState&) const = default;
};

} // namespace tavrin
