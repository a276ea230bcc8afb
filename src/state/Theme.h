#pragma once

#include "state/RGBAColor.h"

#include <QString>
#include <optional>

namespace tavrin {

/// The user's colour theme as stored: which choice produced the accent ("system", a
/// built-in preset's id, or "custom"), the accent and curve colours when chosen, and
/// whether the window background is washed with the accent. Resolving it for an
/// appearance belongs to the design layer. A plain value; any thread.
struct Theme {
    int schemaVersion = 1;
    QString presetID = QStringLiteral("system");
    std::optional<RGBAColor> accent;
    std::optional<RGBAColor> curve;
    bool tintBackground = false;

    bool operator==(const Theme&) const = default;
};

} // namespace tavrin
