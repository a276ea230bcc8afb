#pragma once

#include "engine/dsp/BiquadCoefficients.h"

#include <QColor>
#include <QPointF>
#include <QString>
#include <optional>
#include <vector>

namespace tavrin::design {

/// Filter shape of a graph band, in the order of the stored band shapes.
enum class EQGraphFilter { bell, lowshelf, highshelf, lowpass, highpass, notch, bandpass };
std::optional<EQGraphFilter> eqGraphFilterFromRawValue(const QString& raw);
QString eqGraphFilterRawValue(EQGraphFilter filter);

/// One band as the graph draws it; `id` is the owner's and comes back in callbacks.
struct EQGraphBand {
    int id = 0;
    EQGraphFilter type = EQGraphFilter::bell;
    double freq = 1000.0;
    double gain = 0.0;
    double q = 1.0;
    bool on = true;
    bool solo = false;
    QColor color;

    bool operator==(const EQGraphBand&) const = default;
};

/// The graph's coordinate system for a plot of w x h with a level range of ±range dB:
/// 20 Hz ... 20 kHz on a log axis; 0 dB at mid-height, ±range 10 pt inside the edges.
/// Pure functions; any thread.
struct EQGraphGeometry {
    static constexpr double fLo = 1.3010299956639813; // log10(20)
    static constexpr double fHi = 4.301029995663981;  // log10(20000)

    double width = 0;
    double height = 0;
    double range = 12;

    double xOf(double hz) const;
    double yOf(double db) const;
    double frequencyAt(double x) const;
    double levelAt(double y) const;
    /// Handle centre: bells and shelves at their gain (unclamped), notch at
    /// -0.55 x range, the pass shapes on the 0 dB line.
    QPointF handleCentre(const EQGraphBand& band) const;
    /// Frequency and gain under a pointer, clamped to the axis and the range.
    std::pair<double, double> valuesAt(QPointF point) const;
};

/// The band's section at a sample rate, by the same rules as the audio path's
/// parametric band (identity for a rate <= 0 or a gain shape below 1e-9 dB; frequency
/// clamped to 1 ... rate/2 - 1; Q at least 1e-4).
BiquadCoefficients eqGraphCoefficients(const EQGraphBand& band, double sampleRate);

/// The bands that shape a curve: only `soloID` when set, only enabled ones, and only
/// soloed ones when any is soloed.
std::vector<EQGraphBand> eqGraphContributingBands(const std::vector<EQGraphBand>& bands,
                                                  std::optional<int> soloID);

/// Points of one response curve, every 3 pt from x = 0 to the right edge, the summed
/// level plus the offset clamped to ±range.
std::vector<QPointF> eqGraphCurvePoints(const std::vector<EQGraphBand>& bands,
                                        std::optional<int> soloID, double offsetDB,
                                        const EQGraphGeometry& geometry, double sampleRate);

/// Whether a band's handle is drawn dimmed.
bool eqGraphHandleDimmed(const EQGraphBand& band, const std::vector<EQGraphBand>& set,
                         bool bypassed, std::optional<int> soloID);

/// One accessibility step of a handle's gain, 0.5 dB within ±range. A step never
/// moves a gain that already lies beyond the range back toward it.
double eqGraphSteppedGain(double gain, bool up, double range);

} // namespace tavrin::design
