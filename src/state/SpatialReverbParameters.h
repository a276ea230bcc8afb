#pragma once

namespace tavrin {

/// The reverb settings that the spatial effect derives from an environment. Never
/// stored. A plain value; any thread.
struct SpatialReverbParameters {
    double roomSize = 0.0;
    double damping = 0.0;
    double preDelayMs = 0.0;
    double width = 0.0;

    bool operator==(const SpatialReverbParameters&) const = default;
};

} // namespace tavrin
