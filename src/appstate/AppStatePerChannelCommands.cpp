// The per-channel equalizer's commands: one parametric curve per ear, optionally linked.
#include "appstate/AppState.h"
#include "engine/dsp/FilterType.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
// Returns a reference into the state passed in, not a copy: writing through it edits that state.
// Callers that must not change the live state pass a copy or bind the result to a const reference.
ExpertEQParams& curveOf(SeparateLREQState& state, SeparateLRChannel channel) {
    return channel == SeparateLRChannel::left ? state.left : state.right;
}

/// Flat for a reset: preamp exactly 0 and every enabled band a peak or shelf at 0 dB.
bool isFlatForReset(const ExpertEQParams& curve) {
    if (curve.preampDB != 0.0)
        return false;
    return std::all_of(curve.bands.begin(), curve.bands.end(), [](const ParametricBand& b) {
        if (!b.isEnabled)
            return true;
        // A band whose type has no gain, such as a pass filter, still shapes the sound at 0 dB, so
        // while enabled it makes the curve count as not flat.
        return filterTypeUsesGain(b.type) && b.gainDB == 0.0;
    });
}
} // namespace

// The one path by which edits of a single curve reach the stored state: preamp, band update and
// band removal all end here, so clamping and linking are applied in one place. A preamp that is
// NaN or infinite drops the whole edit, bands included.
void AppState::setSeparateLRChannel(SeparateLRChannel channel, std::vector<ParametricBand> bands,
                                    double preampDB) {
    if (!std::isfinite(preampDB))
        return;
    ExpertEQParams curve;
    curve.bands = ExpertEQParams::clampedBands(std::move(bands));
    curve.preampDB = ExpertEQParams::clampedPreampDB(preampDB);
    SeparateLREQState next = separateLR_;
    if (next.isLinked) {
        // Linked curves are written together, whichever channel was named. The left takes a copy
        // before the right takes the original; the other way round, the left would copy a curve
        // already moved from.
        next.left = curve;
        next.right = std::move(curve);
    } else {
        curveOf(next, channel) = std::move(curve);
    }
    // Compared after clamping, so an out-of-range edit that lands on the value already stored
    // changes nothing.
    if (next == separateLR_)
        return;
    setSeparateLR(std::move(next));
}

void AppState::setSeparateLREnabled(bool enabled) {
    if (separateLR_.isEnabled == enabled)
        return;
    SeparateLREQState next = separateLR_;
    next.isEnabled = enabled;
    setSeparateLR(std::move(next));
}

void AppState::setSeparateLRLinked(bool linked) {
    if (separateLR_.isLinked == linked)
        return;
    SeparateLREQState next = separateLR_;
    next.isLinked = linked;
    // Linking keeps the left curve and discards the right one. Unlinking leaves both as they are,
    // equal until the next edit of one side.
    if (linked)
        next.right = next.left;
    setSeparateLR(std::move(next));
}

void AppState::resetSeparateLR() {
    // Returns early if neither curve would sound different after a reset, so bands that are
    // disabled or at 0 dB stay in the list.
    if (isFlatForReset(separateLR_.left) && isFlatForReset(separateLR_.right))
        return;
    SeparateLREQState next = separateLR_;
    next.left = ExpertEQParams::flat();
    next.right = ExpertEQParams::flat();
    setSeparateLR(std::move(next));
}

void AppState::setSeparateLRPreamp(double preampDB, SeparateLRChannel channel) {
    if (!std::isfinite(preampDB))
        return;
    const ExpertEQParams& curve = curveOf(separateLR_, channel);
    const double preamp = ExpertEQParams::clampedPreampDB(preampDB);
    // The clamped value is compared, so dragging further past a limit stores nothing new.
    if (curve.preampDB == preamp)
        return;
    setSeparateLRChannel(channel, curve.bands, preamp);
}

void AppState::updateSeparateLRBand(const ParametricBand& band, SeparateLRChannel channel) {
    const ExpertEQParams& curve = curveOf(separateLR_, channel);
    std::vector<ParametricBand> bands = curve.bands;
    const auto it = std::find_if(bands.begin(), bands.end(),
                                 [&](const ParametricBand& b) { return b.id == band.id; });
    // A band is replaced whole and found by its id; an id missing from this channel adds nothing.
    if (it == bands.end())
        return;
    *it = band;
    setSeparateLRChannel(channel, std::move(bands), curve.preampDB);
}

void AppState::removeSeparateLRBand(const QUuid& id, SeparateLRChannel channel) {
    const ExpertEQParams& curve = curveOf(separateLR_, channel);
    std::vector<ParametricBand> bands = curve.bands;
    // An unknown id erases nothing, and the comparison in setSeparateLRChannel then decides
    // whether anything is stored.
    std::erase_if(bands, [&](const ParametricBand& b) { return b.id == id; });
    setSeparateLRChannel(channel, std::move(bands), curve.preampDB);
}

// Works on the band that editedBand returns and never on the live curve; when it returns none,
// nothing is written.
template <class Edit>
void AppState::editSeparateLRBand(const QUuid& id, SeparateLRChannel channel, Edit&& edit) {
    if (const auto band = editedBand(curveOf(separateLR_, channel).bands, id, edit))
        updateSeparateLRBand(*band, channel);
}

void AppState::setSeparateLRBandEnabled(bool enabled, const QUuid& id, SeparateLRChannel channel) {
    editSeparateLRBand(id, channel, [&](ParametricBand& b) {
        // The exchange writes the new value and yields the old one, so the edit reports true only
        // if the flag really changed.
        return std::exchange(b.isEnabled, enabled) != enabled;
    });
}

void AppState::setSeparateLRBandSoloed(bool soloed, const QUuid& id, SeparateLRChannel channel) {
    editSeparateLRBand(id, channel, [&](ParametricBand& b) {
        return std::exchange(b.isSoloed, soloed) != soloed;
    });
}

// The result tells whether the file held a curve, not whether the state changed: importing the
// same curves twice returns true both times. An import also switches the per-channel equalizer on.
bool AppState::importSeparateLR(const ParametricTextIO::PerChannelFile& file,
                                SeparateLRImportTarget target) {
    if (!file.left && !file.right)
        return false;
    ExpertEQParams left = separateLR_.left;
    ExpertEQParams right = separateLR_.right;
    switch (target) {
    case SeparateLRImportTarget::left:
        // A single-ear target accepts the other ear's curve if its own is missing. With only a
        // right curve in the file, target left puts that curve on the left and leaves the stored
        // right alone. The check at the top guarantees that one of the two exists.
        left = (file.left ? *file.left : *file.right).params;
        break;
    case SeparateLRImportTarget::right:
        right = (file.right ? *file.right : *file.left).params;
        break;
    case SeparateLRImportTarget::both:
        // Here a missing side is not filled from the other; it keeps its stored curve.
        if (file.left)
            left = file.left->params;
        if (file.right)
            right = file.right->params;
        break;
    }
    SeparateLREQState next = separateLR_;
    // Curves that now differ cannot stay linked: the next edit would overwrite one.
    next.isLinked = left == right ? separateLR_.isLinked : false;
    next.isEnabled = true;
    next.left = std::move(left);
    next.right = std::move(right);
    if (!(next == separateLR_))
        setSeparateLR(std::move(next));
    return true;
}

QString AppState::separateLRExportText() const {
    return QStringLiteral("Channel: L\n") + ParametricTextIO::exportParametric(separateLR_.left) +
           QStringLiteral("Channel: R\n") + ParametricTextIO::exportParametric(separateLR_.right);
}

} // namespace tavrin
