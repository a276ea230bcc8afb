#pragma once

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/EQBand.h"
#include "state/BandwidthUnit.h"
#include "state/FilterType.h"
#include "state/RGBAColor.h"

#include <QUuid>
#include <algorithm>
#include <optional>
#include <vector>

namespace tavrin {

/// One band of a parametric equalizer curve. A plain value: equal when all eleven
/// fields are equal, `id` and `color` included. The limits are enforced by
/// ExpertEQParams::clampedBands(), not by the record. Any thread.
struct ParametricBand {
    static constexpr double minFrequencyHz = 20.0;
    static constexpr double maxFrequencyHz = 20000.0;
    static constexpr double minGainDB = -24.0;
    static constexpr double maxGainDB = 24.0;
    static constexpr double minQ = 0.1;
    static constexpr double maxQ = 24.0;
    static constexpr double minThresholdDB = -60.0;
    static constexpr double maxThresholdDB = 0.0;

    static constexpr double defaultFrequencyHz = 1000.0;
    static constexpr double defaultGainDB = 0.0;
    static constexpr double defaultQ = 1.0;
    static constexpr double defaultThresholdDB = -24.0;

    QUuid id = QUuid::createUuid();
    FilterType type = FilterType::peaking;
    double frequency = defaultFrequencyHz;
    double gainDB = defaultGainDB;
    double q = defaultQ;
    BandwidthUnit bandwidthUnit = BandwidthUnit::q;
    bool isEnabled = true;
    bool isSoloed = false;
    bool isDynamic = false;
    double dynThresholdDB = defaultThresholdDB;
    std::optional<RGBAColor> color;

    bool operator==(const ParametricBand&) const = default;

    /// What an equalizer stage hears of the band.
    EQBand design() const noexcept {
        return {type, frequency, gainDB, q, isEnabled, isSoloed, isDynamic, dynThresholdDB};
    }
    /// The band's section at a sample rate (see EQBand::biquadCoefficients).
    BiquadCoefficients biquadCoefficients(double sampleRate) const {
        return design().biquadCoefficients(sampleRate);
    }
};

/// A copy of the band `id` of `bands` after `edit` (which returns whether it changed
/// anything), or nothing when no band has that id or the edit changed nothing.
template <class Edit>
std::optional<ParametricBand> editedBand(const std::vector<ParametricBand>& bands, const QUuid& id,
                                         Edit&& edit) {
    const auto it = std::find_if(bands.begin(), bands.end(),
                                 [&](const ParametricBand& b) { return b.id == id; });
    if (it == bands.end())
        return std::nullopt;
    ParametricBand band = *it;
    if (!edit(band))
        return std::nullopt;
    return band;
}

} // namespace tavrin
