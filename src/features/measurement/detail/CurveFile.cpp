/*
 * Reads a bounded file and decodes it as UTF-8, turning each kind of failure into the sentence its
 * caller supplied for it. Text and error are never both filled.
 */
#include "features/measurement/detail/CurveFile.h"

#include "platform/paths/Paths.h"

#include <QStringDecoder>

namespace tavrin::detail {

CurveFileText readCurveFile(const QString& path, qint64 maxBytes,
                            const CurveFileSentences& sentences) {
    using platform::paths::ReadFailure;
    const auto read = platform::paths::readFileBounded(path, maxBytes);
    switch (read.failure) {
    case ReadFailure::none:
        break;
    case ReadFailure::missing:
        return {{}, sentences.missing};
    case ReadFailure::notRegularFile:
        return {{}, sentences.notRegularFile};
    case ReadFailure::tooLarge:
        return {{}, sentences.tooLarge};
    case ReadFailure::unreadable:
        return {{}, sentences.unreadable};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(read.bytes);
    // Known only once decode() has run; the partly decoded text is dropped, not returned with the
    // error.
    if (decoder.hasError())
        return {{}, sentences.notUtf8};
    return {std::move(text), {}};
}

} // namespace tavrin::detail
