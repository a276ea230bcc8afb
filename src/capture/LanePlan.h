#pragma once

#include "platform/audio/AudioBuffers.h"

#include <optional>
#include <string>

namespace tavrin {

/// One lane of the per-application tap source: the application it carries and the
/// process object to tap, or no object for the lane of everything else. In a plan,
/// lane i, tap i and input stream i of the aggregate device correspond. A plain value.
struct LanePlan {
    /// Never a bundle identifier: the lane of system and other audio.
    static constexpr const char* systemOtherKey = "__tavrin.appmixer.system-other__";

    std::string key;
    std::optional<platform::audio::AudioObjectID> processObject;

    bool operator==(const LanePlan&) const = default;
};

} // namespace tavrin
