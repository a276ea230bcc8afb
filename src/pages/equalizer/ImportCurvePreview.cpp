/*
 * Draws an import sheet's preview curves on one symmetric dB axis: the first as a filled solid
 * line, the second, if present, dashed. Painting pulls the curves from the sheet each time, so
 * sheet, tint and theme changes only have to request a repaint. The axis range depends on the
 * peaks of both curves and must be settled before either is mapped to pixels. Peak search and
 * drawing share one sample rate and both include the preamp.
 */
#include "pages/equalizer/ImportCurvePreview.h"

#include "design/DesignTheme.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::equalizer {

namespace {
constexpr double kSampleRate = 48000.0;
constexpr int kSweepPoints = 140;

// Returns the largest absolute response in dB, so a deep cut widens the axis as much as a boost; a
// flat curve gives 0.
double peakOf(const ExpertEQParams& curve) {
    const auto response =
        ExpertEQParams::magnitudeResponse(curve.bands, kSampleRate, curve.preampDB);
    double peak = 0.0;
    const auto probe = [&](double f) {
        const double v = std::abs(response(f));
        // An infinite sample would otherwise become the peak and push the axis to its widest
        // range.
        if (std::isfinite(v))
            peak = std::max(peak, v);
    };
    // The probes are log-spaced over three decades with both ends included: i = 0 is 20 Hz, i = 64
    // about 632 Hz and i = 128 is 20 kHz.
    for (int i = 0; i <= 128; ++i)
        probe(std::pow(10.0, std::log10(20.0) + 3.0 * i / 128.0));
    // A narrow band between two sweep points still counts.
    for (const ParametricBand& band : curve.bands)
        if (band.frequency > 0)
            probe(band.frequency);
    return peak;
}
} // namespace

ImportCurvePreview::ImportCurvePreview(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(&design::DesignTheme::instance(), &design::DesignTheme::changed, this,
            [this] { update(); });
}

void ImportCurvePreview::setSheet(ImportEQSheetModel* sheet) {
    if (sheet_ == sheet)
        return;
    // The old sheet must be disconnected before sheet_ is overwritten, or its changes would go on
    // repainting this item.
    if (sheet_)
        disconnect(sheet_, nullptr, this, nullptr);
    sheet_ = sheet;
    if (sheet_)
        connect(sheet_, &ImportEQSheetModel::changed, this, [this] { update(); });
    Q_EMIT sheetChanged();
    update();
}

void ImportCurvePreview::setTint(const QColor& tint) {
    if (tint_ == tint)
        return;
    tint_ = tint;
    Q_EMIT tintChanged();
    update();
}

double ImportCurvePreview::responseDB(const ExpertEQParams& curve, double frequency) {
    return ExpertEQParams::magnitudeDB(curve.bands, frequency, kSampleRate, curve.preampDB);
}

double ImportCurvePreview::dBRange(const ExpertEQParams& primary,
                                   const std::optional<ExpertEQParams>& secondary) {
    double peak = peakOf(primary);
    if (secondary)
        peak = std::max(peak, peakOf(*secondary));
    // Rounds up to a 6 dB step within 12 to 30: a peak of 13.2 gives 18, a flat curve 12, and a
    // peak of 41 stays at 30.
    return std::clamp(6.0 * std::ceil(peak / 6.0), 12.0, 30.0);
}

void ImportCurvePreview::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0)
        return;
    const auto& theme = design::DesignTheme::instance();
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    // The inset well.
    QColor well = theme.primary();
    well.setAlphaF(0.04);
    const QRectF frame(0.25, 0.25, w - 0.5, h - 0.5);
    p.setPen(QPen(theme.hairline(), 0.5));
    p.setBrush(well);
    p.drawRoundedRect(frame, 7, 7);

    // With no sheet or no first curve, the default-constructed parameters are drawn instead.
    ExpertEQParams primary;
    std::optional<ExpertEQParams> secondary;
    if (sheet_) {
        auto curves = sheet_->previewCurves();
        if (curves.first)
            primary = *curves.first;
        secondary = curves.second;
    }
    const double d = dBRange(primary, secondary);
    const double lo = -d;
    const double span = std::max(2 * d, 1e-9);
    const double y0 = (1.0 - std::clamp((0.0 - lo) / span, 0.0, 1.0)) * h;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme.separator(), 0.5));
    p.drawLine(QPointF(0, y0), QPointF(w, y0));

    const auto pathOf = [&](const ExpertEQParams& curve) {
        const auto response =
            ExpertEQParams::magnitudeResponse(curve.bands, kSampleRate, curve.preampDB);
        QPainterPath path;
        for (int i = 0; i < kSweepPoints; ++i) {
            // Dividing by one less than the point count puts the last point exactly on the right
            // edge at 20 kHz, where the fill's closing line starts.
            const double x = static_cast<double>(i) / (kSweepPoints - 1);
            const double hz = std::pow(10.0, std::log10(20.0) + x * 3.0);
            // Values beyond the axis flatten against the edge. With a 12 dB range, +6 dB gives (6
            // + 12) / 24 = 0.75, a quarter of the height from the top.
            const double v = std::clamp((response(hz) - lo) / span, 0.0, 1.0);
            const QPointF point(x * w, (1.0 - v) * h);
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        return path;
    };
    const QColor tint = tint_.isValid() ? tint_ : theme.curve();
    const QPainterPath main = pathOf(primary);
    QPainterPath fill = main;
    fill.lineTo(w, y0);
    fill.lineTo(0, y0);
    fill.closeSubpath();
    QColor fillColour = tint;
    fillColour.setAlphaF(0.14);
    p.fillPath(fill, fillColour);
    p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(main);
    if (secondary) {
        QColor dashed = tint;
        dashed.setAlphaF(0.75);
        QPen pen(dashed, 1.3, Qt::CustomDashLine, Qt::FlatCap, Qt::RoundJoin);
        // Qt measures dashes in pen widths, so dividing by the 1.3 width yields dashes 3 units
        // long with gaps of 2.5; change both together.
        pen.setDashPattern({3.0 / 1.3, 2.5 / 1.3});
        p.setPen(pen);
        p.drawPath(pathOf(*secondary));
    }
    QFont font(theme.monoFamily());
    font.setPixelSize(9);
    p.setFont(font);
    QColor label = theme.secondary();
    label.setAlphaF(0.7);
    p.setPen(label);
    const QString text = QString::asprintf("±%.0f dB", d);
    p.drawText(QRectF(0, 2, w - 4, 12), Qt::AlignRight | Qt::AlignVCenter, text);
}

} // namespace tavrin::pages::equalizer

#include "moc_ImportCurvePreview.cpp"
