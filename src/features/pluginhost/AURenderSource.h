// LV2 hosting: what a render slot plays, an LV2 instance or a built-in test source.
#pragma once

#include "features/pluginhost/PluginInstance.h"

#include <cstdint>
#include <memory>

namespace tavrin {

/// What one node of the plug-in stage renders: a plug-in instance, or one of the five
/// built-in test sources the hosting self-check uses to prove ordering, bypass,
/// removal and fault containment without a real plug-in.
///
/// Two sources are equal when they are the same kind with equal payloads: the same
/// instance (identity), the same call count, or numerically equal floats (a NaN
/// payload never matches). Plain value; copy on the main thread only (the instance is
/// shared).
struct AURenderSource {
    enum class Kind {
        unit,       ///< the plug-in instance
        faultAfter, ///< untouched and successful for `count` calls, then fails every call
        testGain,   ///< multiplies every sample by `value`
        testClip,   ///< clamps every sample to −value … value
        faultError, ///< fails every call, block untouched
        faultNaN,   ///< writes NaN and +∞ into the first two samples, reports success
    };

    /// The status of a failing test source (the platform's "cannot do in current
    /// context").
    static constexpr std::int32_t kFaultStatus = -10863;
    /// The status of a unit node without an instance.
    static constexpr std::int32_t kUninitializedStatus = -10867;
    /// The status the stage gives a plug-in whose render calls keep taking longer than
    /// the audio they render lasts.
    static constexpr std::int32_t kOverBudgetStatus = -10881;

    Kind kind = Kind::faultError;
    std::shared_ptr<PluginInstance> instance; ///< `unit` only
    std::int64_t count = 0;                   ///< `faultAfter` only
    float value = 0.0f;                       ///< `testGain`, `testClip` only

    static AURenderSource unit(std::shared_ptr<PluginInstance> instance);
    static AURenderSource faultAfter(std::int64_t calls);
    static AURenderSource testGain(float gain);
    static AURenderSource testClip(float ceiling);
    static AURenderSource faultError();
    static AURenderSource faultNaN();

    bool operator==(const AURenderSource& other) const;
};

} // namespace tavrin
