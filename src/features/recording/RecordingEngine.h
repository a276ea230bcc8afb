#pragma once

#include "features/recording/RecordingFormat.h"
#include "features/recording/RecordingResult.h"
#include "features/recording/RecordingSink.h"
#include "features/recording/RecordingWorker.h"

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class VolumeEffect;

/// Records the processed output (after the volume stage and its limiter) to a file.
/// The one object the application talks to about recording: it arms and disarms the
/// volume stage's recorder tap, hands a RecordingWorker the tap and the sink, counts
/// the frames the ring had to drop, and publishes a RecordingResult when the file is
/// finished.
///
/// The sink (file and encoder) is made when the recording starts, so a folder that
/// cannot be written or an encoder that refuses its settings fails start() itself;
/// start() also refuses a second recording and a volume stage without a recorder ring.
/// A write or finish failure later stops the take, deletes the partial file and puts
/// the sentence in the result. A recording's format is the one it started with.
///
/// Lifecycle: idle → start → recording → stop → stopping (tap disarmed, the worker
/// finishing; isRecording still true, a start is refused) → result published, idle.
/// Destroyed during a take, it disarms the tap and lets the worker finish and keep the
/// file, without a result.
///
/// Threading: main thread only. The worker's callbacks come back through the main
/// queue, guarded by this object. Observers hear of isRecording, activeURL,
/// activeFormat, startedAt, sampleRate and droppedAtStart only on a real change, and
/// of every assignment to worker, engine and lastResult.
class RecordingEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString activeURL READ activeURLText NOTIFY activeURLChanged)
    Q_PROPERTY(QString activeFormat READ activeFormatText NOTIFY activeFormatChanged)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY sampleRateChanged)

public:
    /// Makes the sink of a recording: the file, its format and the chain rate.
    using SinkMaker = std::function<std::unique_ptr<RecordingSink>(
        const std::filesystem::path& url, RecordingFormat format, double sampleRate)>;
    using Completion = std::function<void(const RecordingResult&)>;

    static constexpr const char* kAlreadyRunning = "A recording is already running";
    static constexpr const char* kNoRecorderRing =
        "Recording is not possible: the audio engine has no recording buffer.";

    explicit RecordingEngine(QObject* parent = nullptr);
    ~RecordingEngine() override;

    /// MP3 to LameMP3Sink, every other format to AudioFileSink.
    static std::unique_ptr<RecordingSink> makeSink(const std::filesystem::path& url,
                                                   RecordingFormat format, double sampleRate);
    /// Replaces how sinks are made (tests inject faults here).
    void setSinkMaker(SinkMaker maker) { sinkMaker_ = std::move(maker); }
    /// How often the worker drains the ring (100 ms unless a test says otherwise).
    void setTickInterval(std::chrono::milliseconds interval) { tickInterval_ = interval; }

    /// Starts recording the output of `stage` (the chain's volume stage) running at
    /// `sampleRate` into `url`. Throws RecordingError 20 while a recording runs or
    /// stops, 21 without a recorder ring, or the sink's error (which also becomes
    /// lastResult); nothing is armed then.
    void start(const std::shared_ptr<VolumeEffect>& stage, double sampleRate,
               const std::filesystem::path& url, RecordingFormat format);
    /// Returns at once; the result reaches lastResult and then `completion` on the main
    /// thread. Does nothing (and never calls `completion`) when nothing records.
    void stop(Completion completion = {});

    /// Seconds written so far (0 without a worker). Not observed: poll it.
    double elapsedSeconds() const;

    bool isRecording() const { return isRecording_; }
    const std::optional<std::filesystem::path>& activeURL() const { return activeURL_; }
    const std::optional<RecordingFormat>& activeFormat() const { return activeFormat_; }
    /// Wall-clock seconds since 1970 of the start.
    const std::optional<double>& startedAt() const { return startedAt_; }
    const std::optional<RecordingResult>& lastResult() const { return lastResult_; }
    /// The running recording's worker, for its live figures.
    const RecordingWorker* worker() const { return worker_.get(); }
    std::shared_ptr<VolumeEffect> engine() const { return engine_.lock(); }
    double sampleRate() const { return sampleRate_; }
    std::uint64_t droppedAtStart() const { return droppedAtStart_; }

    QString activeURLText() const;
    QString activeFormatText() const;

Q_SIGNALS:
    void isRecordingChanged();
    void activeURLChanged();
    void activeFormatChanged();
    void startedAtChanged();
    void lastResultChanged();
    void workerChanged();
    void engineChanged();
    void sampleRateChanged();
    void droppedAtStartChanged();

private:
    void failEarly(const std::string& description);
    void finish(const RecordingResult& result);
    void setIsRecording(bool value);
    void setActive(std::optional<std::filesystem::path> url, std::optional<RecordingFormat> format,
                   std::optional<double> startedAt);
    void setSampleRate(double rate);
    void setDroppedAtStart(std::uint64_t dropped);

    bool isRecording_ = false;
    std::optional<std::filesystem::path> activeURL_;
    std::optional<RecordingFormat> activeFormat_;
    std::optional<double> startedAt_;
    std::optional<RecordingResult> lastResult_;
    std::unique_ptr<RecordingWorker> worker_;
    std::weak_ptr<VolumeEffect> engine_;
    double sampleRate_ = 48000.0;
    std::uint64_t droppedAtStart_ = 0;
    SinkMaker sinkMaker_;
    std::chrono::milliseconds tickInterval_ = RecordingWorker::kTickInterval;
};

} // namespace tavrin
