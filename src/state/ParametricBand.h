#pragma once

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/EQBand.h"
#include "state/BandwidthUnit.h"
#include "state/FilterType.h"
#include "state/RGBAColor.h"

#include <QUuid>
#include <optional>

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

} // namespace tavrin
