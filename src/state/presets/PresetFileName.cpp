/*
 * Turns an arbitrary preset name into one file name: unwanted characters are replaced or dropped,
 * the fallback steps in if only white space is left, and the stem is cut to leave room for the
 * suffix.
 */
#include "state/presets/PresetFileName.h"

namespace tavrin {
namespace {

QString cleaned(const QString& name) {
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'/' || c == u':' || c == u'\\')
            result += u'-';
        else if (c.category() != QChar::Other_Control)
            result += c;
    }
    // Runs after the replacement, so dashes that came from separators go too: "../../etc" becomes
    // "..-..-etc", then "etc".
    qsizetype start = 0;
    while (start < result.size() && (result[start] == u'.' || result[start] == u'-'))
        ++start;
    return result.mid(start);
}

/// `text` cut to at most `bytes` UTF-8 bytes without splitting a character.
QString fitBytes(const QString& text, qsizetype bytes) {
    if (text.toUtf8().size() <= bytes)
        return text;
    QString result;
    qsizetype used = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is measured and kept as one: with 5 bytes, "aé😀" (1 + 2 + 4) gives
        // "aé".
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const qsizetype size = text.mid(i, length).toUtf8().size();
        if (used + size > bytes)
            break;
        result += text.mid(i, length);
        used += size;
        i += length;
    }
    return result;
}

} // namespace

QString safeFileName(const QString& name, const QString& suffix, const QString& fallback) {
    QString stem = cleaned(name);
    if (stem.trimmed().isEmpty())
        stem = cleaned(fallback);
    // Only the stem is cut: ".tavrinpreset" takes 13 bytes and leaves it 242.
    const qsizetype room = kMaxFileNameBytes - suffix.toUtf8().size();
    return fitBytes(stem, room) + suffix;
}

} // namespace tavrin
