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

/// Word-prefix score, case-insensitive: each word of the query (letters, marks and
/// digits) must begin its own word of the title, in any order. Each match counts 3 for
/// a whole word, 2 for a prefix, less the title word's position, so earlier words rank
/// first. None when a query word begins no free title word, or the query has no word.
std::optional<int> paletteMatchScore(const QString& query, const QString& title);

} // namespace app
} // namespace tavrin
