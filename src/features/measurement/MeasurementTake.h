#pragma once

#include "features/measurement/RoomMeasurement.h"

#include <QString>
#include <QUuid>
#include <map>
#include <vector>

namespace tavrin {

/// One measured position. A plain value; any thread.
struct MeasurementTake {
    QUuid id = QUuid::createUuid();
    /// Calibrated, smoothed and normalised to the 200 Hz … 2 kHz mean, on the room grid.
    std::vector<double> magnitudeDB;
    /// The faded impulse response the curve and the decay maps were computed from.
    std::vector<float> impulseResponse;
    double sampleRate = 0;
    std::map<RoomMeasurement::DecayPreset, RoomMeasurement::DecayMap> decayMaps;
    float recordedPeak = 0; ///< linear peak of the analysed channel
    QString label;          ///< "Position <n>"

    bool operator==(const MeasurementTake&) const = default;
};

} // namespace tavrin
