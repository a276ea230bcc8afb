#pragma once

#include "app/ShellCommands.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin {

class AppState;

namespace app {

/// One entry of the command palette. Only `title` is searched.
struct PaletteCommand {
    QString id;
    QString title;
    QString kind;
    QString systemImage;
    std::function<void()> run;
};

/// The palette's list: the shown sections, the actions, the presets in library order,
/// then the output devices. Each `run` holds the state and a copy of its target.
/// [main thread]
std::vector<PaletteCommand> buildPaletteCommands(AppState& state, const ShellCommands& commands);

/// The commands whose title matches, best first (stable); all of them for a query that
/// is empty once spaces and tabs are trimmed from its ends.
std::vector<PaletteCommand> filteredPaletteCommands(const std::vector<PaletteCommand>& commands,
                                                    const QString& query);

/// Greedy subsequence score over user-perceived characters, case-insensitive: 5 for a
/// match at the start or after a space, else 1, plus 3 when it follows the previous
/// match directly. None when the title does not hold the query's characters in order.
std::optional<int> paletteFuzzyScore(const QString& query, const QString& title);

} // namespace app
} // namespace tavrin
