#pragma once

#include <QString>

namespace tavrin::detail {

/// The sentences a curve file's reader gives, one per way it can fail.
struct CurveFileSentences {
    QString missing;
    QString notRegularFile;
    QString tooLarge;
    QString unreadable;
    QString notUtf8;
};

/// The text of a curve file read as outside input, or the sentence saying why not.
struct CurveFileText {
    QString text;
    QString error; ///< empty when the text was read
};

/// Reads a file that came from the user without following a symlink, refusing
/// anything but a regular file of at most `maxBytes` that is valid UTF-8. Any thread.
CurveFileText readCurveFile(const QString& path, qint64 maxBytes,
                            const CurveFileSentences& sentences);

} // namespace tavrin::detail
