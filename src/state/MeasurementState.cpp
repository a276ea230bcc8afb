/*
 * Brings the measurement settings within their limits and converts them to and from JSON. Each
 * number is first limited on its own, then the two sweep frequencies are checked as a pair.
 * Encoding applies no limits and writes the values as they stand.
 */
#include "state/MeasurementState.h"

#include "engine/dsp/Clamp.h"
#include "state/MeasurementStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <algorithm>

namespace tavrin {

// Created on the first call and shared from then on; normalized() takes its NaN fallbacks from
// here.
const MeasurementState& MeasurementState::defaults() {
    static const MeasurementState instance;
    return instance;
}

MeasurementState MeasurementState::normalized() const {
    const MeasurementState& d = defaults();
    // Starting from a copy carries over target and calibrationPath, which have no limits to apply.
    MeasurementState r = *this;
    r.schemaVersion = currentSchemaVersion;
    r.sweepSeconds = clampOr(sweepSeconds, minSweepSeconds, maxSweepSeconds, d.sweepSeconds);
    r.startHz = clampOr(startHz, minStartHz, maxStartHz, d.startHz);
    // The lower limit is that of the start frequency, so an end inside its limits can still lie
    // below the start. The next step needs both values already clamped.
    r.endHz = clampOr(endHz, minStartHz, maxEndHz, d.endHz);
    // With a start of 500 and an end of 300, the end becomes 20000. A start of 30000 has been
    // clamped to 20000, which the default end does not exceed, so the end becomes 24000. That is
    // above every permitted start, so the range is never empty.
    if (!(r.endHz > r.startHz))
        r.endHz = d.endHz > r.startHz ? d.endHz : maxEndHz;
    r.levelDBFS = clampOr(levelDBFS, minLevelDBFS, maxLevelDBFS, d.levelDBFS);
    r.irSeconds = clampOr(irSeconds, minIRSeconds, maxIRSeconds, d.irSeconds);
    r.smoothingFraction =
        clampOr(smoothingFraction, minSmoothingFraction, maxSmoothingFraction, d.smoothingFraction);
    r.maxCorrectionHz =
        clampOr(maxCorrectionHz, minMaxCorrectionHz, maxMaxCorrectionHz, d.maxCorrectionHz);
    // An integer cannot be NaN, so a plain clamp is enough: 0 becomes 1 and 100 becomes 24.
    r.maxBands = std::clamp(maxBands, minMaxBands, maxMaxBands);
    return r;
}

namespace json {

Json JsonValue<MeasurementState>::encode(const MeasurementState& value,
                                         const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("sweepSeconds", value.sweepSeconds);
    w.write("startHz", value.startHz);
    w.write("endHz", value.endHz);
    w.write("levelDBFS", value.levelDBFS);
    w.write("irSeconds", value.irSeconds);
    w.write("smoothingFraction", value.smoothingFraction);
    w.write("target", value.target);
    w.write("maxCorrectionHz", value.maxCorrectionHz);
    w.write("maxBands", value.maxBands);
    w.write("calibrationPath", value.calibrationPath);
    return w.take();
}

std::optional<MeasurementState> JsonValue<MeasurementState>::decode(const Json& json,
                                                                    const CodingOptions& options) {
    return decodeNormalizedRecord<MeasurementState>(
        json, options, [](const JsonObjectReader& r, auto& v) {
            r.readSchemaVersion(v.schemaVersion);
            r.read("sweepSeconds", v.sweepSeconds);
            r.read("startHz", v.startHz);
            r.read("endHz", v.endHz);
            r.read("levelDBFS", v.levelDBFS);
            r.read("irSeconds", v.irSeconds);
            r.read("smoothingFraction", v.smoothingFraction);
            r.read("target", v.target);
            r.read("maxCorrectionHz", v.maxCorrectionHz);
            r.read("maxBands", v.maxBands);
            r.read("calibrationPath", v.calibrationPath);
        });
}

} // namespace json
} // namespace tavrin
