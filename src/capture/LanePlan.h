#pragma once

#include "platform/audio/AudioBuffers.h"

#include <string>
#include <vector>

namespace tavrin {

/// One lane of the per-application tap source: the application it carries and every
/// process object of it to tap (a program may play from several processes), or none for
/// the lane of everything else. In a plan, lane i, tap i and input stream i of the
/// aggregate device correspond. A plain value.
struct LanePlan {
    /// Never a bundle identifier: the lane of system and other audio.
    static constexpr const char* systemOtherKey = "__tavrin.appmixer.system-other__";

    std::string key;
    /// Ascending; empty only for the lane of everything else.
    std::vector<platform::audio::AudioObjectID> processObjects;

    bool operator==(const LanePlan&) const = default;
};

} // namespace tavrin
