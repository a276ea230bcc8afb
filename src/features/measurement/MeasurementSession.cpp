/*
 * Plays a sweep through the engine, records it from the microphone and turns the recording into a
 * take. Control runs from measure() through the permission answer to begin(), startWindow(),
 * repeated poll() calls, drainAndCheck(), a worker queue and keep(). The Run object carries one
 * measurement along that path, and run_ names the current one, so a callback arriving for another
 * run returns without effect. Once playback is attached, an ending calls detach() to release the
 * audio and then end() to restore the switch and answer; a run stopped before begin() goes through
 * fail() instead.
 */
#include "features/measurement/MeasurementSession.h"

#include "devices/AudioProperties.h"
#include "devices/InputDeviceCaptureSource.h"
#include "engine/realtime/FrameRing.h"
#include "features/measurement/MeasurementHost.h"
#include "features/measurement/SweepPlaybackSource.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin {

namespace dispatch = platform::dispatch;
namespace permissions = platform::permissions;

namespace {

const platform::log::Logger& measurementLog() {
    static const auto logger = platform::log::makeLogger("measurement");
    return logger;
}

// Largest absolute sample, so negative swings count: {0.2, -0.6} gives 0.6. An empty list gives 0.
float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::abs(v));
    return peak;
}

} // namespace

/// One measurement from its first check to its answer.
struct MeasurementSession::Run {
    MeasurementHost* host = nullptr;
    MeasurementState settings;
    std::optional<MicCalibration> calibration;
    Finished done;
    Input input;
    double rate = 0;
    RoomMeasurement::SweepSignal sweep;
    // The compare switch as begin() found it; end() switches comparing off only if it was off
    // here.
    bool wasComparing = false;
    bool comparingTaken = false;
    std::uint32_t ringCapacity = 0;
    // Owned by hand: created in begin() and written by the capture, so the capture must stop
    // before ringBufferDestroy().
    FrameRing* ring = nullptr;
    std::shared_ptr<InputDeviceCaptureSource> capture;
    std::shared_ptr<SweepPlaybackSource> source;
    double windowStart = 0;
    double windowSeconds = 0;
    dispatch::CancelHandle timer;
    /// Read by the analysis between its steps.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::vector<float> recorded;
    float peak = 0;
    int channel = 1;
};

/// What the worker makes of a recording.
struct MeasurementSession::Analysis {
    // Set when a check saw the flag; the other fields may then be empty or partial, and keep()
    // drops them.
    bool cancelled = false;
    std::vector<double> response;
    std::vector<float> faded;
    std::map<RoomMeasurement::DecayPreset, RoomMeasurement::DecayMap> maps;
};

MeasurementSession::MeasurementSession(QObject* parent)
    : QObject(parent) {}

MeasurementSession::~MeasurementSession() {
    if (run_) {
        run_->timer.cancel();
        run_->cancelled->store(true);
        if (run_->capture)
            run_->capture->stop();
        ringBufferDestroy(run_->ring);
        run_->ring = nullptr;
    }
    // The queue finishes a running analysis (it holds its own copies), then joins.
    analysisQueue_.reset();
}

void MeasurementSession::measure(MeasurementHost& host, const MeasurementState& settings,
                                 std::optional<MicCalibration> calibration, Finished done) {
    // Returns before the last failure is cleared and before run_ is touched, so a refused call
    // leaves the active measurement alone.
    if (isMeasuring_ || starting_) {
        if (done)
            done(false);
        return;
    }
    setLastFailure(std::nullopt);
    auto run = std::make_shared<Run>();
    run->host = &host;
    // Settings from outside (a hand-edited file, a command) are held to what the maths
    // can run with before anything is started.
    run->settings = settings.normalized();
    run->calibration = std::move(calibration);
    run->done = std::move(done);
    if (!host.isEngineRunning()) {
        fail(run, MeasurementFailure::of(MeasurementFailure::Kind::engineNotRunning));
        return;
    }
    // Both are set before the request because a permission already granted or denied answers
    // inside the call, and the callback compares run_ with run.
    starting_ = true;
    run_ = run;
    ensureMicrophoneAccess([this, run](bool granted) {
        if (run_ != run)
            return;
        starting_ = false;
        if (!granted) {
            // Cleared before fail(), whose done callback may start the next measurement right
            // away.
            run_.reset();
            fail(run, MeasurementFailure::of(MeasurementFailure::Kind::microphoneDenied));
            return;
        }
        const auto input = measurementInput();
        if (!input) {
            run_.reset();
            fail(run, MeasurementFailure::of(MeasurementFailure::Kind::noInputDevice));
            return;
        }
        run->input = *input;
        begin(run);
    });
}

void MeasurementSession::begin(std::shared_ptr<Run> run) {
    setMicrophoneName(run->input.name);
    setMeasuring(true);
    setProgress(0);
    setLiveInputPeak(0);

    MeasurementHost& host = *run->host;
    const auto& s = run->settings;
    run->rate = host.chainSampleRate();
    run->sweep =
        RoomMeasurement::makeSweep(run->rate, s.sweepSeconds, s.startHz, s.endHz, s.levelDBFS);
    run->wasComparing = host.isComparing();
    run->comparingTaken = true;
    host.setComparing(true);

    // One second beyond the sweep, so sound that arrives after playback ends is still recorded.
    run->windowSeconds = s.sweepSeconds + 1.0;
    // Room for the window plus one more second, since capture starts before the window and a poll
    // can notice its end late. At 48000 Hz with a 5 s sweep this is 288000 + 48000 = 336000
    // frames.
    const double capacity = std::floor(run->rate * run->windowSeconds) + std::floor(run->rate);
    // The range test comes before the cast: a capacity that is zero, negative, NaN or at least
    // 2^30 becomes 0, and the run ends as captureFailed instead of converting a value the type may
    // not hold.
    run->ringCapacity = capacity > 0 && capacity < double(1u << 30) ? std::uint32_t(capacity) : 0;
    run->ring = run->ringCapacity > 0 ? ringBufferCreate(run->ringCapacity, 2) : nullptr;
    if (run->ring == nullptr) {
        setLastFailure(MeasurementFailure::of(MeasurementFailure::Kind::captureFailed));
        // No detach() here or in the failed start below: the playback source has not been handed
        // to the host yet.
        end(run, false);
        return;
    }
    run->capture =
        std::make_shared<InputDeviceCaptureSource>(run->input.id, InputChannelMode::stereo);
    run->capture->startAsync(run->ring, run->rate, 2, [this, run](bool started) {
        // The answer is passed on to the main queue, because run_ and the state that end() and
        // startWindow() change belong to the main thread.
        dispatch::mainQueue().post(
            [this, run, started] {
                if (run_ != run)
                    return;
                if (!started) {
                    run->capture.reset();
                    ringBufferDestroy(run->ring);
                    run->ring = nullptr;
                    setLastFailure(MeasurementFailure::of(MeasurementFailure::Kind::captureFailed));
                    end(run, false);
                    return;
                }
                startWindow(run);
            },
            this);
    });
}

void MeasurementSession::startWindow(std::shared_ptr<Run> run) {
    MeasurementHost& host = *run->host;
    run->source = std::make_shared<SweepPlaybackSource>(run->sweep);
    // Set before the reroute: the rebuilt bridge gets its source from the input factory and must
    // find the sweep there.
    host.setMeasurementPlaybackSource(run->source);
    if (host.isEngineRunning() && host.engineOwnsUserAudio())
        host.rerouteForInputSourceChange();
    run->windowStart = dispatch::mainQueue().now();
    poll(run);
}

// Steps the recording window by posting itself again after 0.05 s; the end of the window or a
// cancel stops the chain.
void MeasurementSession::poll(std::shared_ptr<Run> run) {
    if (run_ != run)
        return;
    const double elapsed = dispatch::mainQueue().now() - run->windowStart;
    // Tested before the cancel flag: a cancel noticed only after the window has elapsed goes on to
    // the level checks and is picked up by the analysis.
    if (elapsed >= run->windowSeconds) {
        drainAndCheck(run);
        return;
    }
    if (run->cancelled->load()) {
        setLastFailure(MeasurementFailure::of(MeasurementFailure::Kind::cancelled));
        detach(run);
        end(run, false);
        return;
    }
    setProgress(std::min(elapsed / run->windowSeconds, 1.0));
    const auto& inner = run->capture ? run->capture->inner() : nullptr;
    setLiveInputPeak(inner ? std::max(inner->levelLeft(), inner->levelRight()) : 0.0f);
    run->timer = dispatch::mainQueue().postAfter(
        dispatch::Seconds(kPollSeconds), [this, run] { poll(run); }, this);
}

void MeasurementSession::drainAndCheck(std::shared_ptr<Run> run) {
    std::vector<float> left, right;
    left.reserve(run->ringCapacity);
    right.reserve(run->ringCapacity);
    std::vector<float> chunk(2 * std::size_t(kDrainChunkFrames));
    while (ringBufferAvailableFrames(run->ring) > 0) {
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        const std::uint32_t got = ringBufferRead(run->ring, chunk.data(), kDrainChunkFrames);
        // Ends the loop if frames are reported but none can be read, which would otherwise repeat
        // forever.
        if (got == 0)
            break;
        // Only what was read: the read zero-fills the rest of the chunk.
        for (std::uint32_t i = 0; i < got; ++i) {
            left.push_back(chunk[2 * std::size_t(i)]);
            right.push_back(chunk[2 * std::size_t(i) + 1]);
        }
    }
    if (left.empty()) {
        setLastFailure(MeasurementFailure::of(MeasurementFailure::Kind::captureFailed));
        detach(run);
        end(run, false);
        return;
    }
    const float leftPeak = peakOf(left);
    const float rightPeak = peakOf(right);
    // A tie goes to the left channel, so a microphone that fills both channels equally is logged
    // as input 1.
    const bool useRight = rightPeak > leftPeak;
    run->recorded = useRight ? std::move(right) : std::move(left);
    run->peak = useRight ? rightPeak : leftPeak;
    run->channel = useRight ? 2 : 1;
    if (run->peak >= kClipPeak) {
        setLastFailure(MeasurementFailure::clipped(run->peak));
        detach(run);
        end(run, false);
        return;
    }
    // A peak of exactly 0.002 still counts as too quiet. The device's volume then decides the
    // reason: 0.18 is below 0.25 and reports 18 percent, while an unreadable volume falls back to
    // tooQuiet.
    if (run->peak <= kQuietPeak) {
        const auto volume = inputVolume(run->input.id);
        if (volume && *volume < kLowInputVolume)
            setLastFailure(MeasurementFailure::inputGainLow(run->input.name,
                                                            std::llround(double(*volume) * 100.0)));
        else
            setLastFailure(MeasurementFailure::tooQuiet(run->peak));
        detach(run);
        end(run, false);
        return;
    }

    if (!analysisQueue_)
        analysisQueue_ = std::make_unique<dispatch::SerialQueue>("measure-analysis");
    const auto settings = run->settings;
    // The data the worker computes with is copied in; run itself is just handed on to keep(). The
    // cancelled flag is shared while both threads are active, hence atomic.
    analysisQueue_->async([this, run, settings, recorded = run->recorded, sweep = run->sweep,
                           rate = run->rate, calibration = run->calibration,
                           cancelled = run->cancelled] {
        namespace rm = RoomMeasurement;
        auto analysis = std::make_shared<Analysis>();
        const auto ir = rm::impulseResponse(recorded, sweep.inverse, sweep.sampleRate,
                                            settings.irSeconds, kPreRollSeconds);
        analysis->faded = rm::fadeOut(ir, kFadeFraction);
        analysis->cancelled = cancelled->load();
        if (!analysis->cancelled) {
            auto response = rm::magnitudeDB(analysis->faded, rate);
            // The sweep's own response is computed with the same length, pre-roll and fade as the
            // recording's, so the two curves match in how they were windowed.
            response = rm::withoutSweepResponse(
                response,
                rm::sweepResponseDB(sweep, settings.irSeconds, kPreRollSeconds, kFadeFraction),
                sweep.startHz, sweep.endHz);
            response = rm::applyCalibration(response, calibration);
            response = rm::smooth(response, settings.smoothingFraction);
            // Normalising comes last, so calibration and smoothing cannot move the curve off its
            // 200 Hz to 2 kHz reference.
            analysis->response = rm::normalized(response, kNormaliseLowHz, kNormaliseHighHz);
            analysis->cancelled = cancelled->load();
        }
        for (auto preset : rm::allDecayPresets) {
            if (analysis->cancelled || (analysis->cancelled = cancelled->load()))
                break;
            analysis->maps[preset] =
                rm::decayMap(analysis->faded, rm::sliceCount(preset), settings.smoothingFraction,
                             rate, rm::stepSeconds(preset), rm::minHz(preset), rm::maxHz(preset));
        }
        dispatch::mainQueue().post([this, run, analysis] { keep(run, analysis); }, this);
    });
}

void MeasurementSession::keep(std::shared_ptr<Run> run, std::shared_ptr<Analysis> analysis) {
    if (run_ != run)
        return;
    if (analysis->cancelled) {
        setLastFailure(MeasurementFailure::of(MeasurementFailure::Kind::cancelled));
        detach(run);
        end(run, false);
        return;
    }
    MeasurementTake take;
    take.magnitudeDB = std::move(analysis->response);
    take.impulseResponse = std::move(analysis->faded);
    take.sampleRate = run->rate;
    take.decayMaps = std::move(analysis->maps);
    take.recordedPeak = run->peak;
    // The new take is not in takes_ yet, hence the plus one: with two takes kept, this one becomes
    // "Position 3".
    take.label = QCoreApplication::translate("MeasurementSession", "Position %1")
                     .arg(qlonglong(takes_.size()) + 1);
    takes_.push_back(std::move(take));
    // Replaced only by a successful take, so after a failure it still belongs to an earlier one.
    lastRecording_ = {std::move(run->recorded), run->sweep.samples, run->rate};
    Q_EMIT takesChanged();
    measurementLog().info("measurement: take {} captured on input {}, peak {:f}", takes_.size(),
                          run->channel, run->peak);
    detach(run);
    end(run, true);
}

// Undoes startWindow() and the capture part of begin(). The source is withdrawn first so that the
// reroute picks up the ordinary input, and the capture is stopped before its ring is destroyed.
// The compare switch and run_ are left to end().
void MeasurementSession::detach(const std::shared_ptr<Run>& run) {
    MeasurementHost& host = *run->host;
    host.setMeasurementPlaybackSource(nullptr);
    if (host.isEngineRunning() && host.engineOwnsUserAudio())
        host.rerouteForInputSourceChange();
    // The engine has stopped the source when it rebuilt its bridge; a source it never
    // picked up has nothing running.
    if (run->source)
        run->source->stop();
    run->source.reset();
    if (run->capture)
        run->capture->stop();
    run->capture.reset();
    ringBufferDestroy(run->ring);
    run->ring = nullptr;
}

// Callers pass their own shared_ptr, so the run outlives run_.reset(). State is cleared before
// done is called, which may therefore start another measurement.
void MeasurementSession::end(const std::shared_ptr<Run>& run, bool tookMeasurement) {
    run->timer.cancel();
    if (run->comparingTaken && !run->wasComparing)
        run->host->setComparing(false);
    run_.reset();
    setMeasuring(false);
    setProgress(0);
    setLiveInputPeak(0);
    if (run->done)
        run->done(tookMeasurement);
}

// For runs that end before begin(): nothing has been opened or switched, so only the reason and
// the answer are due.
void MeasurementSession::fail(const std::shared_ptr<Run>& run, MeasurementFailure failure) {
    setLastFailure(std::move(failure));
    if (run->done)
        run->done(false);
}

// Just raises the flag; poll() and the worker look at it, so the cleanup happens on their path.
// Without a run it does nothing.
void MeasurementSession::cancel() {
    if (run_)
        run_->cancelled->store(true);
}

void MeasurementSession::removeTake(const QUuid& id) {
    const auto before = takes_.size();
    std::erase_if(takes_, [&](const MeasurementTake& take) { return take.id == id; });
    // An unknown id changes nothing and stays silent.
    if (takes_.size() != before)
        Q_EMIT takesChanged();
}

// Signals even when the list was already empty, and drops the last failure too.
void MeasurementSession::clearTakes() {
    takes_.clear();
    Q_EMIT takesChanged();
    setLastFailure(std::nullopt);
}

std::optional<RoomMeasurement::DecayMap>
MeasurementSession::latestDecayMap(RoomMeasurement::DecayPreset preset) const {
    if (takes_.empty())
        return std::nullopt;
    const auto& maps = takes_.back().decayMaps;
    const auto found = maps.find(preset);
    if (found == maps.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::vector<double>> MeasurementSession::averagedMagnitudeDB() const {
    if (takes_.empty())
        return std::nullopt;
    std::vector<std::vector<double>> curves;
    curves.reserve(takes_.size());
    for (const auto& take : takes_)
        curves.push_back(take.magnitudeDB);
    return RoomMeasurement::normalized(RoomMeasurement::average(curves), kNormaliseLowHz,
                                       kNormaliseHighHz);
}

std::optional<MeasurementSession::Input> MeasurementSession::measurementInput() {
    const auto devices = inputDeviceList();
    if (devices.empty())
        return std::nullopt;
    const auto chosen = [](const DeviceListEntry& entry) {
        return Input{entry.id, QString::fromStdString(entry.name)};
    };
    if (const auto current = defaultDevice(platform::audio::kPropertyDefaultInputDevice))
        for (const auto& entry : devices)
            if (entry.id == *current)
                return chosen(entry);
    return chosen(devices.front());
}

void MeasurementSession::ensureMicrophoneAccess(std::function<void(bool)> done) {
    using permissions::PermissionKind;
    using permissions::PermissionState;
    // A settled permission answers before this returns, an open one through the request's
    // callback; callers must be ready for both.
    switch (permissions::state(PermissionKind::microphone)) {
    case PermissionState::authorized:
        done(true);
        return;
    case PermissionState::denied:
    case PermissionState::restricted:
        done(false);
        return;
    case PermissionState::notDetermined:
        break;
    }
    permissions::request(PermissionKind::microphone,
                         [done = std::move(done)](PermissionState answer) {
                             done(answer == PermissionState::authorized);
                         });
}

void MeasurementSession::setMicrophoneName(std::optional<QString> name) {
    if (microphoneName_ == name)
        return;
    microphoneName_ = std::move(name);
    Q_EMIT microphoneNameChanged();
}

void MeasurementSession::setMeasuring(bool measuring) {
    if (isMeasuring_ == measuring)
        return;
    isMeasuring_ = measuring;
    Q_EMIT isMeasuringChanged();
}

// Called at each poll within the window, so the equality test keeps an unchanged level from
// signalling.
void MeasurementSession::setLiveInputPeak(float peak) {
    if (liveInputPeak_ == peak)
        return;
    liveInputPeak_ = peak;
    Q_EMIT liveInputPeakChanged();
}

void MeasurementSession::setProgress(double progress) {
    if (progress_ == progress)
        return;
    progress_ = progress;
    Q_EMIT progressChanged();
}

// An accepted measure() clears the failure first, so the same failure twice in a row still signals
// a clear and a set.
void MeasurementSession::setLastFailure(std::optional<MeasurementFailure> failure) {
    if (lastFailure_ == failure)
        return;
    lastFailure_ = std::move(failure);
    Q_EMIT lastFailureChanged();
}

} // namespace tavrin

#include "moc_MeasurementSession.cpp"
