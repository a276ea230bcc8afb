#pragma once

#include "engine/dsp/Clamp.h"
#include "engine/dsp/EQBand.h"

#include <vector>

namespace tavrin {

/// A parametric curve as an equalizer stage hears it: bands in engine order and a
/// preamp in dB. The stored curve (state/ExpertEQParams.h) converts to this. A plain
/// value; any thread.
struct EQCurve {
    static constexpr double minPreampDB = -24.0;
    static constexpr double maxPreampDB = 24.0;

    std::vector<EQBand> bands;
    double preampDB = 0.0;

    bool operator==(const EQCurve&) const = default;

    /// A preamp clamped to -24 ... +24 dB (NaN gives 0 dB).
    static constexpr double clampedPreampDB(double preampDB) noexcept {
        return clampOr(preampDB, minPreampDB, maxPreampDB, 0.0);
    }
    /// True when at least one band is both enabled and soloed.
    template <typename Band>
    static bool hasSoloedBand(const std::vector<Band>& bands) noexcept {
        for (const Band& band : bands) {
            if (band.isEnabled && band.isSoloed) {
                return true;
            }
        }
        return false;
    }
    /// Whether `band` is heard in a list whose solo state is `soloActive`.
    template <typename Band>
    static bool isAudible(const Band& band, bool soloActive) noexcept {
        return band.isEnabled && (!soloActive || band.isSoloed);
    }
};

} // namespace tavrin
