#pragma once

#include "engine/realtime/CapturePosture.h"

namespace tavrin {

/// Whether the volume keys are taken: only where the system's own volume control cannot
/// work (the engine captures through the system tap onto an output without hardware
/// volume, and it runs) and the user asked for it. Pure.
inline bool volumeKeysShouldArm(CapturePosture posture, bool engineRunning, bool optedIn,
                                bool outputHasHardwareVolume) {
    return optedIn && engineRunning && posture == CapturePosture::systemTap &&
           !outputHasHardwareVolume;
}

} // namespace tavrin
