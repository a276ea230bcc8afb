/*
 * Builds a pull-style reader whose two closures each hold a share of the stage, so the raw ring
 * pointer captured beside it stays valid while either closure exists.
 */
#include "features/recording/RecordingTap.h"

#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/TapRing.h"

namespace tavrin {

RecordingTap RecordingTap::overRecordRing(std::shared_ptr<VolumeEffect> stage) {
    FrameRing* ring = stage != nullptr ? stage->recordRing() : nullptr;
    RecordingTap tap;
    tap.read = [stage, ring](float* destination, std::uint32_t frames) {
        return drainTapRing(destination, frames, ring);
    };
    tap.available = [stage, ring] {
        return tapRingAvailableFrames(ring);
    };
    return tap;
}

} // namespace tavrin
