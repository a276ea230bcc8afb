#pragma once

#include "state/presets/Preset.h"

#include <QString>
#include <vector>

namespace tavrin {

/// What an import of several preset files brought: the presets imported, in the order
/// of their files, and one failure per file that was refused. A plain value.
struct PresetImportSummary {
    struct Failure {
        QString filename; ///< the file's last path component
        QString message;  ///< the error's sentence

        bool operator==(const Failure&) const = default;
    };

    std::vector<Preset> imported;
    std::vector<Failure> failures;

    bool operator==(const PresetImportSummary&) const = default;

    /// "Imported “<name>”." or "Imported <n> presets.", then one line per failure
    /// ("“<file>” couldn’t be imported: <message>"), joined by line feeds; empty when
    /// nothing happened. [main thread]
    QString message() const;
};

} // namespace tavrin
