/*
 * Builds readable titles for impulse responses. displayTitle picks the text and passes it to
 * titleFromFileName only when it ends in a listed audio extension. That method peels the name in a
 * fixed order: extension, "results" prefix, sample rate, phase, doubled name. Each later step
 * relies on the earlier ones having removed their words.
 */
#include "state/ConvolutionProfile.h"

#include <QStringList>

namespace tavrin {

namespace {

// Accepts words such as "48000Hz" or "44.1kHz" in any letter case. The loop stops before the final
// "hz", and a bare "hz" fails the length test.
bool isSampleRateWord(const QString& word) {
    const QString lower = word.toLower();
    if (lower.size() < 3 || !lower.endsWith(QLatin1String("hz")))
        return false;
    for (qsizetype i = 0; i < lower.size() - 2; ++i) {
        const QChar c = lower[i];
        if (!c.isNumber() && c != QLatin1Char('k') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

/// Trims spaces and tabs but not line breaks.
QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) {
        return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r');
    };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString ConvolutionProfile::displayTitle() const {
    const QString text = displayName.isEmpty() ? fileName : displayName;
    const QString lower = text.toLower();
    // Other endings pass through unchanged, so a typed name like "Room 2.1" keeps its dot and
    // digits.
    for (const char* extension : {".wav", ".aif", ".aiff", ".caf"})
        if (lower.endsWith(QLatin1String(extension)))
            return titleFromFileName(text);
    return text;
}

QString ConvolutionProfile::titleFromFileName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? fileName.left(dot) : fileName;

    QString source;
    bool hasSource = false;
    QString working = base;
    QStringList parts = base.split(QLatin1Char('_'));
    // Needs three parts so that a name is left once the prefix and the source are taken off.
    if (parts.size() >= 3 && parts.front().toLower() == QLatin1String("results")) {
        parts.removeFirst();
        source = parts.takeFirst();
        hasSource = true;
        static const QStringList formFactors = {"over-ear", "in-ear", "on-ear", "earbud",
                                                "earbuds"};
        if (!parts.isEmpty() && formFactors.contains(parts.front().toLower()))
            parts.removeFirst();
        working = parts.join(QLatin1Char(' '));
    }

    QStringList words = working.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Must run before the phase test, which looks only at the last two words.
    if (!words.isEmpty() && isSampleRateWord(words.back()))
        words.removeLast();
    QString phase;
    if (words.size() >= 2) {
        const QString lastTwo =
            (words[words.size() - 2] + QLatin1Char(' ') + words.back()).toLower();
        if (lastTwo == QLatin1String("minimum phase") || lastTwo == QLatin1String("min phase"))
            phase = QStringLiteral("minimum phase");
        else if (lastTwo == QLatin1String("linear phase") || lastTwo == QLatin1String("lin phase"))
            phase = QStringLiteral("linear phase");
        if (!phase.isEmpty()) {
            words.removeLast();
            words.removeLast();
        }
    }
    // A name written twice is halved: "A B A B" has n = 4 and equal halves, giving "A B". Odd
    // counts and halves that differ in letter case stay whole.
    const qsizetype n = words.size();
    if (n >= 2 && n % 2 == 0 && words.mid(0, n / 2) == words.mid(n / 2))
        words = words.mid(0, n / 2);

    QString title = trimmedBlanks(words.join(QLatin1Char(' ')));
    // Every word may have been removed, as with "48000Hz.wav"; the title then falls back to
    // "48000Hz".
    if (title.isEmpty())
        title = working;
    if (!phase.isEmpty())
        title += QStringLiteral(" (") + phase + QLatin1Char(')');
    // Raises only the first letter of the source. An empty source, as in "results__X.wav", adds no
    // prefix, so the title is just "X".
    if (hasSource && !source.isEmpty())
        return source.left(1).toUpper() + source.mid(1) + QStringLiteral(": ") + title;
    return title;
}

} // namespace tavrin
