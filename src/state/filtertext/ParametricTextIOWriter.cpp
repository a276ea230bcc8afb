/*
 * Writes equalizer parameters as text, either as one Filter line per band or as a GraphicEQ curve
 * sampled from the combined response. The first form keeps the bands and can be read back by
 * parse() with rounded values; the second keeps only the resulting curve, preamp included.
 */
#include "state/filtertext/ParametricTextIO.h"

#include <cmath>
#include <fmt/format.h>
#include <string>

namespace tavrin::ParametricTextIO {

const std::array<int, 127>& graphicEQFrequencies() {
    // Built once, thread-safely (a function-local static).
    static const std::array<int, 127> table = [] {
        std::array<int, 127> values{};
        const double ratio = 1.0563541037491873; // the 126th root of 1000
        // Steps evenly on a log scale from 20 Hz at k = 0 to 20000 Hz at k = 126.
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] =
                static_cast<int>(std::round(20.0 * std::pow(ratio, static_cast<double>(k))));
        return values;
    }();
    return table;
}

QString exportParametric(const ExpertEQParams& params) {
    // fmt formats with a point whatever the user's locale.
    std::string text = fmt::format("Preamp: {:.1f} dB\n", params.preampDB);
    int number = 1;
    for (const ParametricBand& band : params.bands) {
        // Types without gain are written with 0.0, just as filterBand() reads them.
        const double gain = filterTypeUsesGain(band.type) ? band.gainDB : 0.0;
        text += fmt::format("Filter {}: {} {} Fc {:g} Hz Gain {:.1f} dB Q {:.2f}\n", number++,
                            band.isEnabled ? "ON" : "OFF", filterTypeTextCode(band.type),
                            band.frequency, gain, band.q);
    }
    return QString::fromStdString(text);
}

QString graphicEQText(const ExpertEQParams& params, double sampleRate) {
    const auto response =
        ExpertEQParams::magnitudeResponse(params.bands, sampleRate, params.preampDB);
    std::string text = "GraphicEQ: ";
    bool first = true;
    for (const int hz : graphicEQFrequencies()) {
        // Rounding -0.04 gives -0.0, which compares equal to 0.0 and is replaced below.
        double tenths = std::round(response(hz) * 10.0) / 10.0;
        if (tenths == 0.0)
            tenths = 0.0; // never "-0.0"
        if (!first)
            text += "; ";
        first = false;
        text += fmt::format("{} {:.1f}", hz, tenths);
    }
    text += '\n';
    return QString::fromStdString(text);
}

} // namespace tavrin::ParametricTextIO
