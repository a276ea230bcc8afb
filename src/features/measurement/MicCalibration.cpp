/*
 * Turns the text of a microphone calibration file into sorted frequency and level pairs.
 * loadMicCalibration reads the file through detail::readCurveFile and hands its text to parse,
 * which skips what it cannot use and counts the pairs outside the limits. The two differ in
 * strictness: parse drops such a pair and carries on, while the loader refuses the file when the
 * count is above zero.
 */
#include "features/measurement/MicCalibration.h"

#include "features/measurement/detail/CurveFile.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x0085 || u == 0x2028 ||
           u == 0x2029;
}

QStringList lines(const QString& text) {
    QStringList out;
    qsizetype begin = 0;
    // The index runs one past the last character, so a final line without a break is still taken.
    // The empty piece inside "\r\n" is dropped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > begin)
                out.append(text.mid(begin, i - begin));
            begin = i + 1;
        }
    }
    return out;
}

bool isHorizontalBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& line) {
    qsizetype first = 0;
    qsizetype last = line.size();
    while (first < last && isHorizontalBlank(line[first]))
        ++first;
    while (last > first && isHorizontalBlank(line[last - 1]))
        --last;
    return line.mid(first, last - first);
}

} // namespace

std::optional<MicCalibration> MicCalibration::parse(const QString& text, const QString& label,
                                                    int* outOfRange) {
    static const QRegularExpression fieldSeparators(QStringLiteral("[ \\t;]+"));
    MicCalibration calibration;
    calibration.label = label;
    for (const QString& raw : lines(text)) {
        const QString line = trimmedBlanks(raw);
        if (line.isEmpty() || line.startsWith(u'*') || line.startsWith(u'#') ||
            line.startsWith(u';') || line.startsWith(QLatin1String("//")))
            continue;
        // Commas are tried only when blanks and semicolons give fewer than two fields, which keeps
        // decimal commas whole: "1000;1,5" gives 1000 and 1,5, while "1000,1.5" is split at the
        // comma.
        QStringList pieces = line.split(fieldSeparators, Qt::SkipEmptyParts);
        if (pieces.size() < 2)
            pieces = line.split(u',', Qt::SkipEmptyParts);
        if (pieces.size() < 2)
            continue;
        const auto hz = ParametricTextIO::parseNumber(pieces[0]);
        const auto db = ParametricTextIO::parseNumber(pieces[1]);
        // Header text and frequencies of zero or less leave here uncounted, so they never make the
        // loader refuse a file. A frequency of 0.5 Hz passes this test and is counted below.
        if (!hz || !db || !std::isfinite(*hz) || !(*hz > 0) || !std::isfinite(*db))
            continue;
        if (*hz < minHz || *hz > maxHz || std::abs(*db) > maxMagnitudeDB) {
            // The counter is only added to, so the caller has to set it to zero first.
            if (outOfRange)
                ++*outOfRange;
            continue;
        }
        calibration.points.push_back({*hz, *db});
    }
    if (calibration.points.size() < 2)
        return std::nullopt;
    // RoomMeasurement::interpolatedOnGrid searches the points in ascending order and relies on
    // this sort.
    std::stable_sort(calibration.points.begin(), calibration.points.end(),
                     [](const Point& a, const Point& b) { return a.hz < b.hz; });
    return calibration;
}

MicCalibrationLoad loadMicCalibration(const QString& path) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("MicCalibration", text);
    };
    const auto file = detail::readCurveFile(
        path, MicCalibration::maxFileBytes,
        {tr("The calibration file is missing."), tr("The calibration file is not a regular file."),
         tr("The calibration file is too large."), tr("The calibration file could not be read."),
         tr("The calibration file is not UTF-8 text.")});
    if (!file.error.isEmpty())
        return {std::nullopt, file.error};
    int outOfRange = 0;
    auto calibration = MicCalibration::parse(file.text, QFileInfo(path).fileName(), &outOfRange);
    // Tested before the missing calibration, so a file with one good pair and one out of range
    // reports the range.
    if (outOfRange > 0)
        return {std::nullopt, tr("The calibration file holds a frequency or level outside the "
                                 "range of a microphone calibration.")};
    if (!calibration)
        return {std::nullopt,
                tr("The calibration file holds fewer than two frequency and level pairs.")};
    return {std::move(calibration), {}};
}

} // namespace tavrin
