/*
 * Turns measurement results into what the page draws and says: level and note sentences, chart and
 * bar positions, the corrected curve and the flattened decay map. The functions keep no state, so
 * the view model can call them again on each property read. The decay notes take their figures
 * through wholeNumber(), which turns non-finite values into 0. A curve or map whose sizes do not
 * match gives an empty result rather than an error.
 */
#include "pages/measurement/MeasurementTexts.h"

#include <QCoreApplication>
#include <cmath>

namespace tavrin::pages::measurement {

namespace {

// The context name must stay the same as in the view model's pageText(), or the page's strings
// split over two translation contexts.
QString tr(const char* text) {
    return QCoreApplication::translate("MeasurementPage", text);
}

QString number(long long value) {
    return QString::number(value);
}

} // namespace

long long wholeNumber(double value) {
    // The range check comes before the cast because converting a double that long long cannot hold
    // is undefined. −12.9 gives −12, infinity gives 0.
    if (!std::isfinite(value) || std::abs(value) > 9e15)
        return 0;
    return static_cast<long long>(std::trunc(value));
}

bool hearsMicrophone(float peak) {
    return peak > 0.001f;
}

QString levelLine(float peak) {
    if (!hearsMicrophone(peak))
        return tr("The microphone is not hearing anything yet.");
    // The gate above keeps the peak over 0.001, so the text does not fall below −60 dBFS; a peak
    // of 0.5 reads −6.
    const double level = 20.0 * std::log10(std::max(static_cast<double>(peak), 0.00001));
    return tr("Microphone level: %1 dBFS").arg(QString::asprintf("%.0f", level));
}

std::vector<double> correctedCurve(const std::vector<double>& measured, const RoomFit::Result& fit,
                                   double sampleRate) {
    // The responses are added point by point, so a curve of another length would pair gains with
    // the wrong frequencies.
    if (measured.size() != RoomMeasurement::frequencies().size())
        return {};
    std::vector<double> curve = measured;
    // Filters in series multiply, which in dB is a sum: a point at +5 dB under a band giving −3 dB
    // ends at +2. Each band counts as a peaking filter, and the preamp is not added.
    for (const ParametricBand& band : fit.params.bands) {
        const auto response =
            RoomFit::peakingResponse(band.frequency, band.q, band.gainDB, sampleRate);
        for (std::size_t i = 0; i < curve.size() && i < response.size(); ++i)
            curve[i] += response[i];
    }
    return curve;
}

bool isFitApplied(const CorrectionState& correction, const RoomFit::Result& fit) {
    // Values are compared exactly and bands in order, so a small edit to one gain already makes
    // the fit count as not applied. Comparing the sizes first keeps the loop below inside both
    // lists.
    if (!correction.isEnabled || correction.params.preampDB != fit.params.preampDB ||
        correction.params.bands.size() != fit.params.bands.size())
        return false;
    for (std::size_t i = 0; i < fit.params.bands.size(); ++i) {
        const ParametricBand& a = correction.params.bands[i];
        const ParametricBand& b = fit.params.bands[i];
        if (a.type != b.type || a.frequency != b.frequency || a.gainDB != b.gainDB || a.q != b.q)
            return false;
    }
    return true;
}

QPointF chartPoint(int index, double valueDB, double width, double height) {
    // A non-finite value is drawn on the 0 dB line, because clamp would let NaN through into the
    // coordinates. In a chart 200 high, +24 dB lands at y 0, 0 dB at 100 and −24 dB at 200.
    const double v = std::isfinite(valueDB) ? std::clamp(valueDB, -24.0, 24.0) : 0.0;
    return {index * width / 239.0, height * (1.0 - (v + 24.0) / 48.0)};
}

double correctionBarPosition(double hz) {
    if (!std::isfinite(hz) || hz <= 0)
        return 0;
    // 1000 Hz sits at ln 10 / ln 200, about 0.43. Limits under 100 Hz come out negative and are
    // clamped to 0.
    return std::clamp(std::log(hz / 100.0) / std::log(200.0), 0.0, 1.0);
}

double correctionHzAt(double position) {
    // Inverse of correctionBarPosition() between 100 Hz and 20 kHz: position 0.5 gives 100 · √200,
    // about 1414 Hz.
    return 100.0 * std::pow(200.0, std::clamp(position, 0.0, 1.0));
}

int decaySpanMs(const RoomMeasurement::DecayMap& map) {
    if (map.sliceOffsets.empty())
        return 0;
    return static_cast<int>(wholeNumber(map.sliceOffsets.back() * 1000.0));
}

int decayBinCount(const RoomMeasurement::DecayMap& map) {
    return map.slices.empty() ? 0 : static_cast<int>(map.slices.front().size());
}

QList<float> decayMapValues(const RoomMeasurement::DecayMap& map) {
    const std::size_t bins = static_cast<std::size_t>(decayBinCount(map));
    QList<float> values;
    for (const auto& slice : map.slices) {
        // Row lengths are checked before anything is appended, since the cell for row r and bin b
        // is found at r · bins + b and one short row would shift the rest.
        if (slice.size() != bins)
            return {};
    }
    values.reserve(static_cast<qsizetype>(bins * map.slices.size()));
    for (const auto& slice : map.slices) {
        // −40 dB and below become 0, 0 dB and above become 1, and −10 dB gives 0.75; a non-finite
        // value counts as fully decayed.
        for (const double v : slice)
            values.append(std::isfinite(v)
                              ? std::clamp(static_cast<float>((v + 40.0) / 40.0), 0.0f, 1.0f)
                              : 0.0f);
    }
    return values;
}

std::optional<DecayNote> headroomNote(const RoomMeasurement::DecayMap& map) {
    if (!map.headroom)
        return std::nullopt;
    // Tested before the noise floor is read: this note gives the time span and no floor figure.
    if (map.headroom->stillFalling)
        return DecayNote{tr("Still decaying at %1 ms, so everything on this plot is room "
                            "rather than measurement noise. A clean take.")
                             .arg(number(decaySpanMs(map))),
                         QStringLiteral("checkmark.seal"), false};
    const double floor = map.headroom->noiseFloorDB;
    // Halves round away from zero: −29.5 dB is 30 dB of headroom.
    const long long n = -wholeNumber(std::round(floor));
    // 30 dB is the least that passes without a warning: a floor of −29.4 dB rounds to 29 and
    // warns. A non-finite floor becomes 0 and warns too.
    if (n > 29)
        return DecayNote{tr("Believable for about %1 dB below the direct sound. Fainter than "
                            "that is this measurement's own noise floor rather than your room.")
                             .arg(number(n)),
                         QStringLiteral("info.circle"), false};
    return DecayNote{
        tr("This take can only be believed for about %1 dB below the direct sound. Fainter than "
           "that, the plot is drawing the measurement's own noise floor and not your room, "
           "which is why the lower part looks like it never dies away. A louder sweep, a "
           "quieter room, or a measurement microphone instead of a built-in one all raise it.")
            .arg(number(n)),
        QStringLiteral("exclamationmark.triangle"), true};
}

QString modesNote(const RoomMeasurement::DecayMap& map) {
    return tr("%1 to %2 Hz over %3 ms, with 0 dB set to the loudest bass frequency at the start "
              "rather than to the whole spectrum. This is the view that answers how long a room "
              "mode rings: anything still bright halfway down is ringing long enough to hear as "
              "boom, and no equalizer setting will shorten it.")
        .arg(number(wholeNumber(map.minHz)), number(wholeNumber(map.maxHz)),
             number(decaySpanMs(map)));
}

QString reliableNote(const RoomMeasurement::DecayMap& map) {
    return tr("Reliable above about %1 Hz. Below that the analysis window is too short to "
              "measure a decay honestly.")
        .arg(number(wholeNumber(map.reliableAboveHz)));
}

} // namespace tavrin::pages::measurement
