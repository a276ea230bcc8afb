#pragma once

#include "features/measurement/MeasurementFailure.h"
#include "features/measurement/MeasurementTake.h"
#include "features/measurement/MicCalibration.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "state/MeasurementState.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

class InputDeviceCaptureSource;
class MeasurementHost;
class SweepPlaybackSource;
struct FrameRing;

/// Runs room measurements and keeps their takes. A take plays an exponential sweep
/// through the engine (unprocessed, through the A/B compare) while the microphone is
/// recorded into a ring of the session's own, checks the recording's level, and turns
/// it into an impulse response, a smoothed response on the room grid and two decay
/// maps. Takes live in memory only.
///
/// One measurement at a time: a call while one is starting (waiting for the
/// microphone permission) or running is refused. The recording window runs on the
/// continuous clock of the main queue. Every failure leaves the takes unchanged, the
/// engine back on its ordinary input, the microphone closed and the compare switch as
/// it was, and says why in lastFailure().
///
/// Threading: main thread. The analysis of a recording runs on a worker queue and
/// touches nothing of the object; its result comes back through the main queue.
/// Destroying the session abandons a running measurement (its answer never comes).
class MeasurementSession final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMeasuring READ isMeasuring NOTIFY isMeasuringChanged)
    Q_PROPERTY(float liveInputPeak READ liveInputPeak NOTIFY liveInputPeakChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString microphoneName READ microphoneNameText NOTIFY microphoneNameChanged)

public:
    /// The input a measurement records from.
    struct Input {
        platform::audio::AudioObjectID id = 0;
        QString name;
        bool operator==(const Input&) const = default;
    };
    /// The answer of a measurement: true when a take was appended.
    using Finished = std::function<void(bool)>;

    static constexpr double kPollSeconds = 0.05;
    static constexpr float kClipPeak = 0.95f;
    static constexpr float kQuietPeak = 0.002f;
    static constexpr float kLowInputVolume = 0.25f;
    static constexpr std::uint32_t kDrainChunkFrames = 8192;
    static constexpr double kPreRollSeconds = 0.005;
    static constexpr double kFadeFraction = 0.25;
    static constexpr double kNormaliseLowHz = 200;
    static constexpr double kNormaliseHighHz = 2000;

    explicit MeasurementSession(QObject* parent = nullptr);
    ~MeasurementSession() override;

    bool isMeasuring() const { return isMeasuring_; }
    float liveInputPeak() const { return liveInputPeak_; }
    double progress() const { return progress_; }
    const std::vector<MeasurementTake>& takes() const { return takes_; }
    const std::optional<MeasurementFailure>& lastFailure() const { return lastFailure_; }
    /// What the last take recorded (the channel it analysed) and the sweep it played, at
    /// the take's rate: where a take went wrong can be found in time.
    struct Recording {
        std::vector<float> samples;
        std::vector<float> sweep;
        double sampleRate = 0;
    };
    const Recording& lastRecording() const { return lastRecording_; }
    const std::optional<QString>& microphoneName() const { return microphoneName_; }
    QString microphoneNameText() const { return microphoneName_.value_or(QString()); }
    /// The page shows the device a measurement would use.
    void setMicrophoneName(std::optional<QString> name);

    /// [main thread] Measures one position with a copy of the settings; `done` answers
    /// once, from the main queue or at once when refused. The host must outlive the
    /// measurement. A call while another measurement starts or runs answers false and
    /// changes nothing.
    void measure(MeasurementHost& host, const MeasurementState& settings,
                 std::optional<MicCalibration> calibration, Finished done);
    /// [main thread] Stops a running measurement: it ends with `cancelled` at its next
    /// check (the recording window or the analysis).
    void cancel();

    void removeTake(const QUuid& id);
    void clearTakes();
    std::optional<RoomMeasurement::DecayMap>
    latestDecayMap(RoomMeasurement::DecayPreset preset) const;
    /// The takes' mean curve normalised again to 200 Hz … 2 kHz; nothing without takes.
    std::optional<std::vector<double>> averagedMagnitudeDB() const;

    /// The default input when it is a real input device, else the first real input
    /// device, else nothing. Any thread but a real-time one.
    static std::optional<Input> measurementInput();
    /// [main thread] Authorized: true; not determined: asks; denied or restricted: false.
    static void ensureMicrophoneAccess(std::function<void(bool)> done);

Q_SIGNALS:
    void isMeasuringChanged();
    void liveInputPeakChanged();
    void progressChanged();
    void takesChanged();
    void lastFailureChanged();
    void microphoneNameChanged();

private:
    struct Run;
    struct Analysis;

    void begin(std::shared_ptr<Run> run);
    void startWindow(std::shared_ptr<Run> run);
    void poll(std::shared_ptr<Run> run);
    void drainAndCheck(std::shared_ptr<Run> run);
    void keep(std::shared_ptr<Run> run, std::shared_ptr<Analysis> analysis);
    void detach(const std::shared_ptr<Run>& run);
    void end(const std::shared_ptr<Run>& run, bool tookMeasurement);
    void fail(const std::shared_ptr<Run>& run, MeasurementFailure failure);

    void setMeasuring(bool measuring);
    void setLiveInputPeak(float peak);
    void setProgress(double progress);
    void setLastFailure(std::optional<MeasurementFailure> failure);

    bool isMeasuring_ = false;
    float liveInputPeak_ = 0;
    double progress_ = 0;
    std::vector<MeasurementTake> takes_;
    std::optional<MeasurementFailure> lastFailure_;
    Recording lastRecording_;
    std::optional<QString> microphoneName_;

    /// From the first check until isMeasuring_: covers the wait for the permission.
    bool starting_ = false;
    std::shared_ptr<Run> run_;
    std::unique_ptr<platform::dispatch::SerialQueue> analysisQueue_;
};

} // namespace tavrin
