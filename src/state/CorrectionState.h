#pragma once

#include "state/ExpertEQParams.h"

#include <QString>
#include <optional>

namespace tavrin {

/// The correction layer: a parametric curve under the user's own equalizer (a
/// headphone correction from the catalogue or a fitted room correction), its label,
/// its catalogue source and where headphone corrections go. A plain value; any thread.
struct CorrectionState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    QString label;
    std::optional<QString> sourceID;
    ExpertEQParams params = ExpertEQParams::flat();
    /// Raw value of the chosen destination ("replaceEqualizer" or "correctionLayer");
    /// any text is kept as stored, and readers map it themselves.
    QString applyDestination = QStringLiteral("replaceEqualizer");

    bool operator==(const CorrectionState&) const = default;

    /// The curve within its limits (at most 24 bands, clamped; preamp clamped) and the
    /// current schema version.
    CorrectionState normalized() const;
};

} // namespace tavrin
