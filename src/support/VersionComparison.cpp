/*
 * Orders version strings part by part. compareVersions splits both texts, compares integer parts
 * by value through parseSignedDecimal and hands every other pair to compareNumericText; the first
 * difference decides. No step depends on the locale.
 */
#include "support/VersionComparison.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace tavrin {

namespace {

int sign(qsizetype value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Accepts ASCII digits only, whereas QChar::isDigit also accepts digits of other scripts.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

/// Digit runs by numeric value (leading zeros ignored), everything else by code point.
int compareNumericText(QStringView x, QStringView y) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < x.size() && j < y.size()) {
        if (isDigit(x[i]) && isDigit(y[j])) {
            qsizetype iEnd = i;
            while (iEnd < x.size() && isDigit(x[iEnd]))
                ++iEnd;
            qsizetype jEnd = j;
            while (jEnd < y.size() && isDigit(y[jEnd]))
                ++jEnd;
            qsizetype iStart = i;
            // Stops before the last digit, so a run such as "000" keeps one "0" and never becomes
            // empty.
            while (iStart < iEnd - 1 && x[iStart] == QLatin1Char('0'))
                ++iStart;
            qsizetype jStart = j;
            while (jStart < jEnd - 1 && y[jStart] == QLatin1Char('0'))
                ++jStart;
            const auto xRun = x.sliced(iStart, iEnd - iStart);
            const auto yRun = y.sliced(jStart, jEnd - jStart);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order as text. "007" against "12" becomes "7" against "12" and gives -1. Nothing is
            // converted, so runs of any length cannot overflow.
            if (xRun.size() != yRun.size())
                return sign(xRun.size() - yRun.size());
            if (const int c = xRun.compare(yRun); c != 0)
                return sign(c);
            i = iEnd;
            j = jEnd;
            continue;
        }
        const uint xc = x[i].unicode();
        const uint yc = y[j].unicode();
        if (xc != yc)
            return xc < yc ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one text is used up here. The one with characters left is greater: "1a" against "1"
    // gives 1.
    return sign((x.size() - i) - (y.size() - j));
}

QStringList versionParts(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[._-]"));
    return text.split(separators, Qt::SkipEmptyParts);
}

} // namespace

std::optional<std::int64_t> parseSignedDecimal(QStringView text) {
    QStringView digits = text;
    if (!digits.isEmpty() &&
        (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-')))
        digits = digits.sliced(1);
    // Rejecting an empty digit part also guarantees that text.front() below has a character to
    // read.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    bool ok = false;
    // toLongLong takes a leading sign but not a "+"; the sign is handled here.
    const bool negative = text.front() == QLatin1Char('-');
    const auto magnitude = digits.toULongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive. Its limit, 2^63, does not fit
        // in int64_t before negation, so it maps straight to INT64_MIN.
        if (magnitude > 9223372036854775808ULL)
            return std::nullopt;
        return magnitude == 9223372036854775808ULL ? INT64_MIN
                                                   : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > static_cast<unsigned long long>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

int compareVersions(const QString& a, const QString& b) {
    const QStringList pa = versionParts(a);
    const QStringList pb = versionParts(b);
    const qsizetype n = std::max(pa.size(), pb.size());
    const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < n; ++i) {
        // Padding with "0" makes "1.2" equal to "1.2.0".
        const QString& x = i < pa.size() ? pa[i] : zero;
        const QString& y = i < pb.size() ? pb[i] : zero;
        const auto xi = parseSignedDecimal(x);
        const auto yi = parseSignedDecimal(y);
        // An integer too large for 64 bits fails to parse and takes the text path, where digit
        // runs still compare by value.
        if (xi && yi) {
            if (*xi != *yi)
                return *xi < *yi ? -1 : 1;
            continue;
        }
        if (const int c = compareNumericText(x, y); c != 0)
            return c;
    }
    return 0;
}

} // namespace tavrin
