#pragma once

#include "state/ConvolutionProfile.h"

#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin {

/// The convolution section: on/off, the impulse-response library and the active
/// profile. A plain value; any thread.
struct ConvolutionState {
    static constexpr int currentSchemaVersion = 2;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    std::vector<ConvolutionProfile> profiles;
    std::optional<QUuid> activeProfileID;

    bool operator==(const ConvolutionState&) const = default;

    /// The first profile with the active id, if any.
    std::optional<ConvolutionProfile> activeProfile() const;
};

} // namespace tavrin
