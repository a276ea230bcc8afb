#pragma once

#include "features/measurement/MeasurementTake.h"
#include "features/measurement/RoomFit.h"
#include "features/measurement/RoomMeasurement.h"
#include "state/CorrectionState.h"
#include "state/MeasurementState.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin::pages::measurement {

/// The system's answer about microphone access, as the page words it.
enum class MicrophoneAccess { notDetermined, denied, authorized };

/// What the measurement page reads of the measurement session, its settings, the
/// correction layer and the engine, and the commands it gives. `changed` follows the
/// takes, the failure, the microphone, the session's state, the settings, the correction
/// and the engine; `liveChanged` the running take's progress and level. [main thread]
class MeasurementControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isEngineRunning() const = 0;
    virtual double sampleRate() const = 0;

    virtual bool isMeasuring() const = 0;
    virtual double progress() const = 0;
    virtual float liveInputPeak() const = 0;
    virtual const std::vector<MeasurementTake>& takes() const = 0;
    /// The last failure's sentence.
    virtual std::optional<QString> lastFailure() const = 0;
    virtual std::optional<QString> microphoneName() const = 0;
    virtual MicrophoneAccess microphoneAccess() const = 0;
    virtual std::optional<std::vector<double>> averagedMagnitudeDB() const = 0;
    virtual std::optional<RoomMeasurement::DecayMap>
    latestDecayMap(RoomMeasurement::DecayPreset preset) const = 0;

    virtual const MeasurementState& settings() const = 0;
    /// Stores settings already within their limits.
    virtual void setSettings(const MeasurementState& settings) = 0;
    virtual void setRoomTarget(RoomTarget target) = 0;
    virtual void setMaxCorrectionHz(double hz) = 0;
    virtual void setMicCalibrationFile(const QString& path) = 0;
    virtual void clearMicCalibration() = 0;
    /// The loaded calibration's label; none without a readable one.
    virtual std::optional<QString> calibrationLabel() = 0;

    virtual std::optional<RoomFit::Result> roomFit() const = 0;
    virtual QString fitSummary(const RoomFit::Result& fit) const = 0;
    virtual const CorrectionState& correction() const = 0;
    virtual void applyCorrection(const ExpertEQParams& params) = 0;

    /// Starts a take with a copy of the settings and the calibration.
    virtual void measure() = 0;
    virtual void cancel() = 0;
    virtual void refreshMicrophoneName() = 0;
    virtual void removeTake(const QUuid& id) = 0;
    virtual void clearTakes() = 0;

Q_SIGNALS:
    void changed();
    void liveChanged();
};

} // namespace tavrin::pages::measurement
