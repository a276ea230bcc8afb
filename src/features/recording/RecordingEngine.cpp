/*
 * Carries one take from the volume stage's tap to a finished file. Starting goes in a fixed order:
 * make the sink, clear the ring, build and start the worker, then enable the tap. Stopping
 * disables the tap, works out the dropped frames and asks the worker to finish. The worker's
 * outcome becomes a result on the main queue, and only there does isRecording_ fall, so a new
 * start is refused until the previous result has arrived.
 */
#include "features/recording/RecordingEngine.h"

#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/FrameRing.h"
#include "features/recording/AudioFileSink.h"
#include "features/recording/LameMP3Sink.h"
#include "features/recording/RecordingError.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"

#include <algorithm>

namespace tavrin {

namespace {

const platform::log::Logger& logger() {
    static const platform::log::Logger instance = platform::log::makeLogger("recording");
    return instance;
}

// The divisor is at least 1, so a zero or negative rate still gives a finite number: 96000 frames
// at 48000 give 2 s, and at rate 0 they give 96000.
double secondsOf(std::uint64_t frames, double rate) {
    return double(frames) / std::max(1.0, rate);
}

} // namespace

RecordingEngine::RecordingEngine(QObject* parent)
    : QObject(parent)
    , sinkMaker_(&RecordingEngine::makeSink) {}

RecordingEngine::~RecordingEngine() {
    // Quit during a take: the ring stops filling, and the worker's release finishes and
    // keeps the file.
    if (worker_ != nullptr) {
        // engine_ is a weak pointer, so the stage may already be gone, and then there is no tap
        // left to disable.
        if (auto stage = engine_.lock())
            stage->setRecordTapEnabled(false);
    }
    // Released in the body, while the other members still exist, because the callbacks given to
    // the worker capture this object.
    worker_.reset();
}

std::unique_ptr<RecordingSink> RecordingEngine::makeSink(const std::filesystem::path& url,
                                                         RecordingFormat format,
                                                         double sampleRate) {
    if (format == RecordingFormat::mp3)
        return std::make_unique<LameMP3Sink>(url, sampleRate);
    return std::make_unique<AudioFileSink>(url, format, sampleRate);
}

void RecordingEngine::start(const std::shared_ptr<VolumeEffect>& stage, double sampleRate,
                            const std::filesystem::path& url, RecordingFormat format) {
    if (isRecording_)
        throw RecordingError(RecordingError::alreadyRunning, kAlreadyRunning);
    FrameRing* ring = stage != nullptr ? stage->recordRing() : nullptr;
    if (ring == nullptr)
        throw RecordingError(RecordingError::noRecorderRing, kNoRecorderRing);

    std::unique_ptr<RecordingSink> sink;
    // Until the sink exists only lastResult_ can change, so a failure here leaves the engine idle
    // and ready for another start.
    try {
        sink = sinkMaker_(url, format, sampleRate);
    } catch (const std::exception& error) {
        logger().error("Recording failed early: {}", error.what());
        lastResult_ = RecordingResult{url, 0, 0, 0, 0, std::string(error.what()), format};
        Q_EMIT lastResultChanged();
        throw;
    }

    // The tap is disarmed between recordings, so nothing writes the ring while it is
    // cleared, and the new worker does not read it yet.
    ringBufferReset(ring);
    // The shared holder keeps the lambda copyable, as std::function requires, although the sink
    // itself can only be moved. The first call takes the sink out; a later call would return null.
    auto holder = std::make_shared<std::unique_ptr<RecordingSink>>(std::move(sink));
    worker_ = std::make_unique<RecordingWorker>(
        RecordingTap::overRecordRing(stage), sampleRate, [holder]() { return std::move(*holder); },
        tickInterval_);
    Q_EMIT workerChanged();
    engine_ = stage;
    Q_EMIT engineChanged();
    setSampleRate(sampleRate);
    setActive(url, format, platform::dispatch::Clock::wallNow());
    setIsRecording(true);
    // The baseline is read after the reset and before the tap is enabled, so stop() can subtract
    // whatever the counter held before this take.
    setDroppedAtStart(ringBufferOverrunFrames(ring));

    // The description is copied into the posted lambda, since the reference need not outlive the
    // callback. failEarly() then runs on the main queue.
    worker_->start([this](const std::string& description) {
        platform::dispatch::mainQueue().post([this, description] { failEarly(description); }, this);
    });
    // Enabled last, so no frame enters the ring before it is cleared, the baseline is taken and
    // the worker is started.
    stage->setRecordTapEnabled(true);
    logger().info("Recording started: {} ({}, {:f} Hz)", url.filename().string(), rawValue(format),
                  sampleRate);
}

// The description only goes to the log here; the error in the result comes from the worker's
// outcome in stop(). A report that arrives after finish() is ignored.
void RecordingEngine::failEarly(const std::string& description) {
    if (!isRecording_)
        return;
    logger().error("Recording failed early: {}", description);
    stop();
}

void RecordingEngine::stop(Completion completion) {
    if (!isRecording_ || worker_ == nullptr || !activeURL_ || activeURL_->empty())
        return;
    // With a baseline of 500 and a counter of 740 the take dropped 240 frames. A counter below the
    // baseline, or a stage that is gone, gives 0 rather than an unsigned wrap.
    std::uint64_t dropped = 0;
    if (auto stage = engine_.lock()) {
        stage->setRecordTapEnabled(false);
        const std::uint64_t overrun = ringBufferOverrunFrames(stage->recordRing());
        dropped = overrun > droppedAtStart_ ? overrun - droppedAtStart_ : 0;
    }
    // The outcome callback gets copies of the rate, URL and format, so it can build the result
    // without reading members that belong to the main thread.
    const double rate = sampleRate_;
    const std::filesystem::path url = *activeURL_;
    const RecordingFormat format = activeFormat_.value_or(RecordingFormat::aac);
    worker_->stop([this, url, format, dropped, rate,
                   completion = std::move(completion)](const RecordingWorker::Outcome& outcome) {
        RecordingResult result;
        // The finished path can differ from the requested one; the requested URL stands in when
        // the outcome names no path.
        result.url = outcome.finishedPath.empty() ? url : outcome.finishedPath;
        result.framesWritten = outcome.framesWritten;
        result.seconds = secondsOf(outcome.framesWritten, rate);
        result.droppedFrames = dropped;
        result.clippedSamples = outcome.clippedSamples;
        result.errorDescription = outcome.failure;
        result.format = format;
        // Posting also lets finish() destroy the worker outside the worker's own callback.
        platform::dispatch::mainQueue().post(
            [this, result, completion] {
                // finish() runs first, so the completion sees an idle engine and may start the
                // next recording itself.
                finish(result);
                if (completion)
                    completion(result);
            },
            this);
    });
}

// lastResult_ is published first, so its observers still see isRecording true and the active URL
// of the take that produced it.
void RecordingEngine::finish(const RecordingResult& result) {
    lastResult_ = result;
    Q_EMIT lastResultChanged();
    setIsRecording(false);
    setActive(std::nullopt, std::nullopt, std::nullopt);
    worker_.reset();
    Q_EMIT workerChanged();
    if (result.droppedFrames != 0)
        logger().error("Recording dropped {} frames (writer fell behind)", result.droppedFrames);
    logger().info("Recording finished: {}, {:f} s", result.url.filename().string(), result.seconds);
}

double RecordingEngine::elapsedSeconds() const {
    return worker_ != nullptr ? secondsOf(worker_->framesWritten(), sampleRate_) : 0.0;
}

QString RecordingEngine::activeURLText() const {
    return activeURL_ ? QString::fromStdString(activeURL_->string()) : QString();
}

QString RecordingEngine::activeFormatText() const {
    // The size is passed explicitly because a string_view does not promise a terminating zero.
    return activeFormat_ ? QString::fromUtf8(rawValue(*activeFormat_).data(),
                                             qsizetype(rawValue(*activeFormat_).size()))
                         : QString();
}

// The value is stored before the signal, so a slot that reads the property back gets the new one.
// The other setters keep the same order.
void RecordingEngine::setIsRecording(bool value) {
    if (isRecording_ == value)
        return;
    isRecording_ = value;
    Q_EMIT isRecordingChanged();
}

void RecordingEngine::setActive(std::optional<std::filesystem::path> url,
                                std::optional<RecordingFormat> format,
                                std::optional<double> startedAt) {
    // Each field is stored and announced in turn, so a slot on activeURLChanged still sees the
    // previous format and start time. Empty optionals clear the fields.
    if (activeURL_ != url) {
        activeURL_ = std::move(url);
        Q_EMIT activeURLChanged();
    }
    if (activeFormat_ != format) {
        activeFormat_ = format;
        Q_EMIT activeFormatChanged();
    }
    if (startedAt_ != startedAt) {
        startedAt_ = startedAt;
        Q_EMIT startedAtChanged();
    }
}

void RecordingEngine::setSampleRate(double rate) {
    if (sampleRate_ == rate)
        return;
    sampleRate_ = rate;
    Q_EMIT sampleRateChanged();
}

void RecordingEngine::setDroppedAtStart(std::uint64_t dropped) {
    if (droppedAtStart_ == dropped)
        return;
    droppedAtStart_ = dropped;
    Q_EMIT droppedAtStartChanged();
}

} // namespace tavrin

#include "moc_RecordingEngine.cpp"
