#pragma once

#include "features/measurement/RoomFit.h"
#include "features/measurement/RoomMeasurement.h"
#include "state/CorrectionState.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <optional>
#include <vector>

namespace tavrin::pages::measurement {

// The measurement page's words and numbers, as pure functions.

/// The microphone heard something: a peak strictly above 0.001 (as a 32-bit float).
bool hearsMicrophone(float peak);
/// "Microphone level: −n dBFS", or the sentence that it hears nothing yet.
QString levelLine(float peak);
/// The response after the fit's bands at `sampleRate`: empty unless `measured` holds the
/// room grid; the measured curve itself for a fit without bands.
std::vector<double> correctedCurve(const std::vector<double>& measured, const RoomFit::Result& fit,
                                   double sampleRate);
/// Whether the correction layer plays exactly this fit.
bool isFitApplied(const CorrectionState& correction, const RoomFit::Result& fit);

/// Where grid point `index` of a curve sits in a chart of `size`; dB clamped to ±24.
QPointF chartPoint(int index, double valueDB, double width, double height);

/// The correction limit's bar: 100 Hz at 0, 20 kHz at 1, logarithmic.
double correctionBarPosition(double hz);
double correctionHzAt(double position);

/// The last slice's offset in whole milliseconds (truncated); 0 without slices.
int decaySpanMs(const RoomMeasurement::DecayMap& map);
/// The flat map's cells: each dB value as (v + 40) / 40 in 0…1, rows concatenated;
/// empty when the slices differ in length.
QList<float> decayMapValues(const RoomMeasurement::DecayMap& map);
/// The bin count (points of the first slice).
int decayBinCount(const RoomMeasurement::DecayMap& map);

/// The headroom note: its text, its symbol and whether it warns (orange).
struct DecayNote {
    QString text;
    QString symbol;
    bool warns = false;
};
std::optional<DecayNote> headroomNote(const RoomMeasurement::DecayMap& map);
QString modesNote(const RoomMeasurement::DecayMap& map);
QString reliableNote(const RoomMeasurement::DecayMap& map);
/// A finite number as a plain integer toward zero; 0 for anything else.
long long wholeNumber(double value);

} // namespace tavrin::pages::measurement
