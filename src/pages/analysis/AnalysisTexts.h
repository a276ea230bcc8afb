#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

// What the analysis page and the floating meters show of plain values. Pure functions.
namespace tavrin::pages::analysis {

/// Seconds of one spectrogram column.
inline constexpr double kColumnSeconds = 0.033;
/// The waterfall shows at most this many of the newest columns.
inline constexpr int kWaterfallColumns = 80;

/// The correlation's sentence: its value with two decimals and what it means.
QString correlationVerdict(float correlation, bool hasSignal);
/// "Showing the last N seconds of the output spectrum", N truncated.
QString mapAccessibleValue(int columns);
/// The waterfall's, X whole when whole, else with one decimal.
QString waterfallAccessibleValue(int columns);

// The floating meters.
/// (dB + 60) / 60 clamped to 0…1, 0 for a value that is not finite.
double overlayFraction(double db);
/// "—" when the louder peak is at or below −119 dB, else "%.1f dB".
QString overlayLevelText(double peakLDB, double peakRDB);
QString overlayLevelAccessibleValue(double peakDB);
/// The overlay's height with and without the spectrum strip.
int overlayHeight(bool showsSpectrum);
inline constexpr int kOverlayWidth = 260;
inline constexpr double kOverlayMargin = 24;

/// Where the panel goes: the saved top-left corner when a panel of that size there
/// still touches a screen, else the top-right corner of the primary screen's available
/// area, kOverlayMargin in; none without any screen (the panel stays where it is).
std::optional<QPointF> overlayPlacement(std::optional<QPointF> saved, QSizeF size,
                                        const std::vector<QRectF>& screens,
                                        std::optional<QRectF> primaryAvailable);

} // namespace tavrin::pages::analysis
