#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <vector>

namespace tavrin::design {

/// How a time-frequency picture counts time: from its first column (`elapsed`, in
/// milliseconds) or back from its newest (`age`, in seconds).
enum class WaterfallTime { elapsed, age };
/// The flat map or the receding surface.
enum class WaterfallStyle { map, surface };

/// Axis rules shared by the waterfall map and the decay surface. Pure; main thread
/// (the texts are localizable).
namespace WaterfallAxis {

struct Tick {
    double value = 0;
    QString label;
    bool operator==(const Tick&) const = default;
};

/// Rows of 20, 50, 100 ... 20k Hz that lie within minHz ... maxHz.
std::vector<Tick> frequencyTicks(double minHz, double maxHz);
/// Ticks at a step of the fixed table giving at most six steps over the span (60 s
/// beyond); empty for a span <= 0.
std::vector<Tick> timeTicks(WaterfallTime time, double span);
QString title(WaterfallTime time);
QString unit(WaterfallTime time);
/// Multiples of 10 dB from the ceiling down to the floor, descending.
std::vector<double> levelTicks(double floorDB, double ceilingDB);
/// ln(f / min) / ln(max / min) in 0 ... 1; 0 for an invalid range or f <= 0.
double logFraction(double f, double minHz, double maxHz);
/// "3" for whole numbers, else "%.1f".
QString secondsText(double seconds);
QColor plotBackground(bool dark);

} // namespace WaterfallAxis

/// HSB (each 0 ... 1) to an opaque sRGB colour with the given opacity.
QColor hsbColor(double hue, double saturation, double brightness, double alpha);

} // namespace tavrin::design
