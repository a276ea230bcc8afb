/*
 * Supplies tick positions, labels and colours for time-frequency pictures. The tick functions
 * choose round values inside a range and pair frequencies and times with their text, while
 * logFraction() maps a frequency to its place on a logarithmic axis. For ages, a tick's value
 * counts from the oldest edge while its label counts back from the newest, so a caller has to flip
 * the position. hsbColor() is a general conversion on which heat colours can be built.
 */
#include "design/WaterfallAxis.h"

#include "design/ValueFormat.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin::design {

QColor hsbColor(double hue, double saturation, double brightness, double alpha) {
    const double h = std::clamp(hue, 0.0, 1.0) * 6.0;
    const double s = std::clamp(saturation, 0.0, 1.0);
    const double v = std::clamp(brightness, 0.0, 1.0);
    // Hue 1.0 gives h = 6, which would be a seventh sector. Held in sector 5 with f = 1, it makes
    // q equal p and gives the same red as hue 0.
    const int sector = std::min(int(h), 5);
    const double f = h - sector;
    // Within a sector one component stays at v and one at p; the third falls along q or rises
    // along t as f grows.
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = v, g = t, b = p;
    switch (sector) {
    case 0:
        r = v;
        g = t;
        b = p;
        break;
    case 1:
        r = q;
        g = v;
        b = p;
        break;
    case 2:
        r = p;
        g = v;
        b = t;
        break;
    case 3:
        r = p;
        g = q;
        b = v;
        break;
    case 4:
        r = t;
        g = p;
        b = v;
        break;
    default:
        r = v;
        g = p;
        b = q;
        break;
    }
    return QColor::fromRgbF(float(r), float(g), float(b), float(std::clamp(alpha, 0.0, 1.0)));
}

namespace WaterfallAxis {

std::vector<Tick> frequencyTicks(double minHz, double maxHz) {
    static const std::array<std::pair<double, const char*>, 10> kTable = {{{20, "20"},
                                                                           {50, "50"},
                                                                           {100, "100"},
                                                                           {200, "200"},
                                                                           {500, "500"},
                                                                           {1000, "1k"},
                                                                           {2000, "2k"},
                                                                           {5000, "5k"},
                                                                           {10000, "10k"},
                                                                           {20000, "20k"}}};
    std::vector<Tick> ticks;
    // Both bounds count as inside, and a reversed range gives no ticks.
    for (const auto& [hz, label] : kTable)
        if (minHz <= hz && hz <= maxHz)
            ticks.push_back({hz, QString::fromLatin1(label)});
    return ticks;
}

std::vector<Tick> timeTicks(WaterfallTime time, double span) {
    if (!(span > 0))
        return {};
    static const std::array<double, 16> kSteps = {0.001, 0.002, 0.005, 0.01, 0.02, 0.025, 0.05, 0.1,
                                                  0.2,   0.5,   1,     2,    5,    10,    20,   30};
    // Stands when no table step fits, that is for spans over 180 s. A 10 s span takes step 2,
    // since 10 / 1 is over 6 and 10 / 2 is 5, and gets ticks at 0, 2 ... 10.
    double step = 60;
    for (double s : kSteps)
        if (span / s <= 6) {
            step = s;
            break;
        }
    const int n = int(std::floor(span / step));
    std::vector<Tick> ticks;
    for (int j = 0; j <= n; ++j) {
        const double t = j * step;
        // The product j * step can miss a whole number slightly, so milliseconds are rounded
        // before the cast, which would otherwise cut 299.99 to 299.
        if (time == WaterfallTime::elapsed)
            ticks.push_back({t, QString::number(qint64(roundHalfAway(t * 1000)))});
        else
            ticks.push_back(
                {span - t, roundHalfAway(t) == t ? QString::number(qint64(t)) : formatFixed(t, 1)});
    }
    return ticks;
}

QString title(WaterfallTime time) {
    return time == WaterfallTime::elapsed
               ? QCoreApplication::translate("WaterfallAxis", "Time (ms)")
               : QCoreApplication::translate("WaterfallAxis", "Seconds ago");
}

QString unit(WaterfallTime time) {
    return time == WaterfallTime::elapsed ? QCoreApplication::translate("WaterfallAxis", "ms")
                                          : QCoreApplication::translate("WaterfallAxis", "s");
}

std::vector<double> levelTicks(double floorDB, double ceilingDB) {
    std::vector<double> ticks;
    // Rounds inward at both ends: a ceiling of -5 and a floor of -75 give -10, -20 ... -70. With
    // no multiple of 10 in the range the list stays empty.
    const double top = std::floor(ceilingDB / 10) * 10;
    const double bottom = std::ceil(floorDB / 10) * 10;
    for (double t = top; t >= bottom - 1e-9; t -= 10)
        ticks.push_back(t);
    return ticks;
}

double logFraction(double f, double minHz, double maxHz) {
    // Equal bounds would divide by ln(1) = 0, and logarithms need positive input. For 20 ... 20000
    // Hz, 200 Hz lies at ln(10) / ln(1000) = 1/3.
    if (minHz <= 0 || minHz >= maxHz || f <= 0)
        return 0;
    return std::clamp(std::log(f / minHz) / std::log(maxHz / minHz), 0.0, 1.0);
}

QString secondsText(double seconds) {
    return roundHalfAway(seconds) == seconds ? QString::number(qint64(seconds))
                                             : formatFixed(seconds, 1);
}

QColor plotBackground(bool dark) {
    return dark ? QColor::fromRgbF(0.07f, 0.07f, 0.08f) : QColor::fromRgbF(0.96f, 0.96f, 0.97f);
}

} // namespace WaterfallAxis
} // namespace tavrin::design
