#pragma once

#include "state/presets/PresetPayload.h"

#include <QString>
#include <QUuid>

namespace tavrin {

/// A named, dated snapshot of some sound-shaping sections: what a user saves, shares
/// and gets back, one file each. A plain value; equal when all six fields are equal
/// (dates included). Any thread (displayName() on the main thread).
struct Preset {
    static constexpr int currentSchemaVersion = 2;
    /// Extension of preset files, without the dot.
    static constexpr const char* fileExtension = "tavrinpreset";

    int schemaVersion = currentSchemaVersion;
    QUuid id = QUuid::createUuid();
    /// As entered: may be empty or carry surrounding white space.
    QString name;
    double createdAt = 0.0;  ///< seconds since 1970
    double modifiedAt = 0.0; ///< seconds since 1970: last rename or content change
    PresetPayload payload;

    bool operator==(const Preset&) const = default;

    /// `name` without surrounding white space and line breaks, or "Untitled Preset".
    /// [main thread]
    QString displayName() const;
};

/// "Untitled Preset", localized. [main thread]
QString untitledPresetName();

/// `text` without white space and line breaks at either end, cut to kMaxNameLength
/// characters (boundedName()).
QString trimmedName(const QString& text);

} // namespace tavrin
