#pragma once

#include "platform/UserFacingError.h"

#include <QString>

namespace tavrin {

/// Why a preset file could not be imported or a preset could not be written; what()
/// is the sentence shown to the user.
class PresetStoreError : public UserFacingError {
public:
    enum class Kind {
        invalidFile,  ///< "This file isn’t a valid Tavrin preset."
        newerVersion, ///< "This preset was made with a newer version of Tavrin. ..."
        unreadable,   ///< the file system's own sentence
        writeFailed,  ///< the file system's own sentence
    };

    PresetStoreError(Kind kind, const QString& sentence)
        : UserFacingError(sentence.toStdString())
        , kind_(kind) {}

    /// The error with its fixed sentence (invalidFile and newerVersion). [main thread]
    static PresetStoreError invalidFile();
    static PresetStoreError newerVersion();

    Kind kind() const { return kind_; }
    QString message() const { return QString::fromStdString(sentence()); }

private:
    Kind kind_;
};

} // namespace tavrin
