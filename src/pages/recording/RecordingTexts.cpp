/*
 * Turns the recording page's raw values (formats, seconds, peaks, byte counts, dates, paths) into
 * the text and fractions it shows. The functions keep no state, and the current time is passed in,
 * so a result depends on the arguments, the translation in force and, for the two functions that
 * take a path, the disk. Small helpers supply translation, sample rates and trimmed decimals; the
 * caption and the recent row are assembled from the simpler functions. Missing or out-of-range
 * input mostly becomes an empty string, a zero or a plain word, so callers can drop empty parts
 * instead of handling errors.
 */
#include "pages/recording/RecordingTexts.h"

#include "audioengine/AudioEngine.h"
#include "features/recording/RecordingFormat.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <cmath>

namespace tavrin::pages::recording {

namespace {

// The fixed context has to match the one the translations are filed under; the view model looks
// its own sentences up under the same name.
QString tr(const char* text) {
    return QCoreApplication::translate("RecordingPage", text);
}

QString kilohertz(double hz) {
    return QString::fromStdString(formatKilohertz(hz));
}

/// One or two decimals with trailing zeros dropped ("1.5", "12", "1.23").
QString trimmedDecimal(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    // Zeros are removed only behind a decimal point; without this test a text such as "100" would
    // shrink to "1". With one decimal, 12.0 becomes "12.0", then "12.", then "12".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace

QString formatDisplayName(RecordingFormat format) {
    switch (format) {
    case RecordingFormat::aac:
        return QStringLiteral("AAC");
    case RecordingFormat::mp3:
        return QStringLiteral("MP3");
    case RecordingFormat::alac:
        return tr("Apple Lossless");
    case RecordingFormat::flac:
        return QStringLiteral("FLAC");
    case RecordingFormat::wav:
        return QStringLiteral("WAV");
    case RecordingFormat::aiff:
        return QStringLiteral("AIFF");
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new format is not handled above.
    return {};
}

QString formatDescription(RecordingFormat format) {
    switch (format) {
    case RecordingFormat::aac:
        return tr("Compressed, 256 kbps");
    case RecordingFormat::mp3:
        return tr("Compressed, 320 kbps");
    case RecordingFormat::alac:
    case RecordingFormat::flac:
        return tr("Lossless");
    case RecordingFormat::wav:
    case RecordingFormat::aiff:
        return tr("Uncompressed 24-bit");
    }
    return {};
}

QString formatDuration(double seconds) {
    // NaN, infinity and negative values become 0 before the cast, since converting a value that
    // does not fit an integer is undefined.
    const long long s =
        std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    // 3725.9 seconds is floored to 3725, which gives 1 hour, 62 % 60 = 2 minutes and 5 seconds:
    // "1:02:05".
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

double levelFraction(float peak) {
    // The lower bound keeps zero away from the logarithm: a peak of 0 counts as -120 dB and is
    // clamped to 0 below. A peak of 0.1 is -20 dB, so the bar stands at 40/60, about 0.67.
    const double level = 20.0 * std::log10(std::max(static_cast<double>(peak), 0.000001));
    return std::clamp((level + 60.0) / 60.0, 0.0, 1.0);
}

QString levelAccessibleValue(float peak) {
    // Written as a negated comparison so that NaN also reads as silent.
    if (!(peak > 0.001f))
        return tr("Silent");
    const double level = 20.0 * std::log10(static_cast<double>(peak));
    // Truncation goes toward zero: a peak of 0.5 is about -6.02 dB and is read as -6.
    return tr("%1 decibels").arg(static_cast<long long>(std::trunc(level)));
}

QString byteCountText(std::int64_t bytes) {
    if (bytes <= 0)
        return tr("Zero KB");
    if (bytes < 1000)
        return bytes == 1 ? tr("1 byte") : tr("%1 bytes").arg(bytes);
    if (bytes < 1000 * 1000)
        return QString::number(std::llround(bytes / 1000.0)) + QStringLiteral(" KB");
    // 12,345,678 bytes become 12.3 MB; gigabytes keep two decimals, so 1,234,567,890 bytes become
    // 1.23 GB.
    if (bytes < 1000LL * 1000 * 1000)
        return trimmedDecimal(bytes / 1e6, 1) + QStringLiteral(" MB");
    return trimmedDecimal(bytes / 1e9, 2) + QStringLiteral(" GB");
}

QString fileSizeText(const std::optional<QString>& path) {
    if (!path || path->isEmpty())
        return {};
    const QFileInfo info(*path);
    // A directory has a size too, so anything but an existing regular file gives no text.
    if (!info.exists() || !info.isFile())
        return {};
    return byteCountText(info.size());
}

QString relativeDateText(const QDateTime& when, const QDateTime& now) {
    // Positive when `when` lies in the past. Qt returns 0 if either date is invalid, which ends up
    // as "now".
    const qint64 delta = when.secsTo(now);
    const bool past = delta >= 0;
    const qint64 span = past ? delta : -delta;
    if (span < 60)
        return tr("now");
    const auto phrase = [past](qint64 count, const char* one, const char* many) {
        const QString unit = count == 1 ? tr(one) : tr(many);
        const QString amount = QString::number(count) + QLatin1Char(' ') + unit;
        return (past ? tr("%1 ago") : tr("in %1")).arg(amount);
    };
    if (span < 3600)
        return phrase(span / 60, "minute", "minutes");
    if (span < 86400)
        return phrase(span / 3600, "hour", "hours");
    // From a full day on, calendar dates count instead of elapsed hours: Monday 10:00 seen from
    // Wednesday 09:00 is 47 hours but two days ago.
    const qint64 days = when.date().daysTo(now.date());
    if (days == 1)
        return tr("yesterday");
    if (days == -1)
        return tr("tomorrow");
    // The lower bound of 2 keeps "0 days" out when the span reaches 24 hours but the dates do not
    // differ, as on a day lengthened by a clock change.
    const qint64 wholeDays = std::max<qint64>(days < 0 ? -days : days, 2);
    if (wholeDays < 7)
        return phrase(wholeDays, "day", "days");
    // Integer division rounds down: 13 days are 1 week, 30 days are 4 weeks and 31 days are 1
    // month.
    if (wholeDays < 31)
        return phrase(wholeDays / 7, "week", "weeks");
    if (wholeDays < 365)
        return phrase(wholeDays / 30, "month", "months");
    return phrase(wholeDays / 365, "year", "years");
}

QString formatCaption(bool recording, bool running, RecordingFormat format, double chainRate) {
    if (recording)
        return tr("The running file keeps its format. This applies to the next recording.");
    const QString base = formatDescription(format) + QStringLiteral(" · .") +
                         QString::fromLatin1(fileExtension(format).data(),
                                             static_cast<int>(fileExtension(format).size()));
    if (!running)
        return base;
    const double fileRate = fileSampleRate(format, chainRate);
    // The conversion is mentioned only when the file's rate is below the chain's; otherwise the
    // file rate stands alone.
    if (chainRate > fileRate)
        return base + QStringLiteral(" · ") +
               tr("%1 file, converted from the %2 chain")
                   .arg(kilohertz(fileRate), kilohertz(chainRate));
    return base + QStringLiteral(" · ") + kilohertz(fileRate);
}

QString recentDetail(double seconds, const QString& formatRaw, const QString& sizeText,
                     const QString& when) {
    // A stored format name that is not recognised is still shown, in capitals, rather than
    // dropped.
    const auto format = recordingFormatFromRaw(formatRaw.toStdString());
    QStringList parts{formatDuration(seconds),
                      format ? formatDisplayName(*format) : formatRaw.toUpper(), sizeText, when};
    // A null QString compares equal to an empty one, so this removes both kinds and leaves no
    // doubled separators.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

bool isOpenableRecording(const QString& path) {
    const QFileInfo info(path);
    if (!info.isAbsolute() || !info.isFile())
        return false;
    // Lowercased so that an extension in capitals matches too; only the part after the last dot is
    // compared.
    const QString suffix = info.suffix().toLower();
    for (const RecordingFormat format : kAllRecordingFormats) {
        const auto extension = fileExtension(format);
        if (suffix == QLatin1String(extension.data(), static_cast<int>(extension.size())))
            return true;
    }
    return false;
}

} // namespace tavrin::pages::recording
