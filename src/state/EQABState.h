#pragma once

#include "state/EQState.h"

#include <optional>

namespace tavrin {

/// The A/B comparison of two equalizer tunings. The live tuning is the `eq` section;
/// this record says which slot that is and holds the other slot's tuning (absent until
/// it is first filled). A plain value; any thread.
struct EQABState {
    enum class Slot { a, b };

    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    Slot activeSlot = Slot::a;
    std::optional<EQState> inactive;

    bool operator==(const EQABState&) const = default;

    /// The current schema version here and in the inactive state; nothing else changes
    /// (the inactive state keeps its legacy loudness flag).
    EQABState normalized() const;
};

} // namespace tavrin
