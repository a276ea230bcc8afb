/*
 * Applies edits to a monitor's level and correction curve. Band edits work on a copy of the curve
 * and store it only at the end, so an early return leaves the stored one untouched. Edits that can
 * leave the curve empty go through setEQ(), which stores none in that case.
 */
#include "state/MonitorTap.h"

#include "engine/dsp/Clamp.h"

#include <algorithm>

namespace tavrin {

namespace {
bool isEmptyCurve(const ExpertEQParams& params) {
    return params.bands.empty() && params.preampDB == 0.0;
}
} // namespace

void MonitorTap::setVolume(double value) {
    // The fallback is the current level, not a default.
    volume = clampOr(value, RoutingSource::minVolume, RoutingSource::maxVolume, volume);
}

void MonitorTap::setEQ(std::optional<ExpertEQParams> params) {
    // The curve is moved into a new value rather than the optional assigned: GCC 14 takes
    // the assignment of an optional just reset for a read of its released vector.
    if (!params || isEmptyCurve(*params))
        eq.reset();
    else
        eq.emplace(std::move(*params));
}

void MonitorTap::addEQBand() {
    ExpertEQParams params = eq.value_or(ExpertEQParams{});
    if (params.bands.size() >= ExpertEQParams::maxBands)
        return;
    // With two bands present the new one gets 3500 Hz; with ten, the index stops at 7 and gives
    // 12000 Hz.
    const std::size_t index = std::min(params.bands.size(), newBandFrequencies.size() - 1);
    ParametricBand band;
    band.frequency = std::clamp(newBandFrequencies[index], ParametricBand::minFrequencyHz,
                                ParametricBand::maxFrequencyHz);
    params.bands.push_back(band);
    eq = std::move(params);
}

void MonitorTap::updateEQBand(const ParametricBand& band) {
    ExpertEQParams params = eq.value_or(ExpertEQParams{});
    const auto it = std::find_if(params.bands.begin(), params.bands.end(),
                                 [&](const ParametricBand& b) { return b.id == band.id; });
    if (it == params.bands.end())
        return;
    *it = band;
    params.bands = ExpertEQParams::clampedBands(std::move(params.bands));
    params.preampDB = ExpertEQParams::clampedPreampDB(params.preampDB);
    eq = std::move(params);
}

void MonitorTap::removeEQBand(const QUuid& id) {
    ExpertEQParams params = eq.value_or(ExpertEQParams{});
    std::erase_if(params.bands, [&](const ParametricBand& b) { return b.id == id; });
    // Removing the last band clears the curve only at a 0 dB preamp; at -6 dB a curve without
    // bands remains.
    setEQ(std::move(params));
}

void MonitorTap::setEQPreamp(double preampDB) {
    ExpertEQParams params;
    // Without a stored curve the band list stays empty, so a nonzero preamp creates a curve of its
    // own.
    if (eq)
        params.bands = ExpertEQParams::clampedBands(eq->bands);
    params.preampDB = ExpertEQParams::clampedPreampDB(preampDB);
    setEQ(std::move(params));
}

} // namespace tavrin
