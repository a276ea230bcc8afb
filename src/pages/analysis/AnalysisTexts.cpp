/*
 * Turns plain numbers into what the analysis page and the floating meters show: translated
 * sentences, level texts, a bar fraction, and the panel's height and position. The functions keep
 * no state and do not call each other, apart from the sentences sharing one translation helper.
 * Values that are not numbers are steered to a defined result by the way the comparisons are
 * written, so the form of a test matters as much as its threshold.
 */
#include "pages/analysis/AnalysisTexts.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::analysis {

namespace {
// Free functions have no class to supply a translation context, so it is fixed here; changing the
// string detaches existing translations.
QString tr(const char* text) {
    return QCoreApplication::translate("tavrin::pages::analysis", text);
}
} // namespace

QString correlationVerdict(float c, bool hasSignal) {
    if (!hasSignal)
        return tr("Nothing playing, so there is no stereo relationship to measure.");
    // The sign is always printed and the text is rounded, while the tests below use the unrounded
    // value: 0.904 reads "+0.90" and still counts as almost mono.
    const QString s = QString::asprintf("%+.2f", static_cast<double>(c));
    // Strict comparisons on the 32-bit value; anything that compares false everywhere
    // (a NaN) falls to the last sentence.
    if (c > 0.9f)
        return tr("%1: almost mono. Both channels carry nearly the same signal.").arg(s);
    if (c > 0.4f)
        return tr("%1: mostly centered with some width.").arg(s);
    if (c > -0.1f)
        return tr("%1: wide and mono-safe. This is where most music sits.").arg(s);
    if (c > -0.5f)
        return tr("%1: very wide. Some content will thin out when summed to mono.").arg(s);
    return tr("%1: out of phase. Much of this would cancel if summed to mono.").arg(s);
}

QString mapAccessibleValue(int columns) {
    // The cast drops the fraction: 100 columns are 3.3 seconds and read as 3.
    const auto seconds = static_cast<long long>(columns * kColumnSeconds);
    return tr("Showing the last %1 seconds of the output spectrum").arg(seconds);
}

QString waterfallAccessibleValue(int columns) {
    const int shown = std::min(columns, kWaterfallColumns);
    const double seconds = shown * kColumnSeconds;
    const double whole = std::round(seconds);
    // The tolerance absorbs binary rounding of the column length. No columns give "0"; 80 or more
    // give 2.64 seconds, shown as "2.6".
    const QString text = std::abs(seconds - whole) < 1e-9
                             ? QString::number(static_cast<long long>(whole))
                             : QString::asprintf("%.1f", seconds);
    return tr("Showing the last %1 seconds of the output spectrum as a receding surface").arg(text);
}

double overlayFraction(double db) {
    // A NaN would pass through the clamp unchanged, and plus infinity would fill the bar.
    if (!std::isfinite(db))
        return 0.0;
    return std::clamp((db + 60.0) / 60.0, 0.0, 1.0);
}

QString overlayLevelText(double peakLDB, double peakRDB) {
    const double m = std::max(peakLDB, peakRDB);
    // Written as a negation so that a NaN also ends in the dash.
    if (!(m > -119.0))
        return QStringLiteral("—");
    return QString::asprintf("%.1f dB", m);
}

QString overlayLevelAccessibleValue(double peakDB) {
    if (!(peakDB > -119.0))
        return tr("Silent");
    return tr("%1 decibels").arg(QString::asprintf("%.1f", peakDB));
}

int overlayHeight(bool showsSpectrum) {
    return showsSpectrum ? 208 : 132;
}

std::optional<QPointF> overlayPlacement(std::optional<QPointF> saved, QSizeF size,
                                        const std::vector<QRectF>& screens,
                                        std::optional<QRectF> primaryAvailable) {
    if (saved) {
        // Any overlap with one screen keeps the saved corner, even if most of the panel hangs
        // outside.
        const QRectF candidate(*saved, size);
        for (const QRectF& screen : screens)
            if (screen.intersects(candidate))
                return saved;
    }
    if (!primaryAvailable)
        return std::nullopt;
    // The area need not start at zero, so its origin is added: x 0, width 1920 and a 260 wide
    // panel give 1636.
    return QPointF(primaryAvailable->x() + primaryAvailable->width() - size.width() -
                       kOverlayMargin,
                   primaryAvailable->y() + kOverlayMargin);
}

} // namespace tavrin::pages::analysis
