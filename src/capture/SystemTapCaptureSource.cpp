/*
 * Builds and tears down a muting system tap and, in the capture role, copies what it hears into
 * the engine's ring. startAsync() prepares the buffers and enters buildTap(); attemptBuild() looks
 * up this process's own object, retrying on a timer, and buildWithProcess() then creates the tap,
 * the aggregate and the IO proc. From there the server calls ioProc(), which hands each buffer to
 * capture(). The main and audio threads meet in the atomics for ring, scratch and meters, so the
 * buffers must be in place before the proc starts and must outlive it.
 */
#include "capture/SystemTapCaptureSource.h"

#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "devices/CopyCapturedFrames.h"
#include "engine/dsp/FlushToZero.h"
#include "platform/log/Log.h"

#include <QUuid>
#include <cmath>
#include <unistd.h>

namespace tavrin {

namespace audio = platform::audio;

namespace {

const platform::log::Logger& tapLog() {
    static const auto logger = platform::log::makeLogger("system-tap-capture");
    return logger;
}

} // namespace

SystemTapCaptureSource::SystemTapCaptureSource(Role role, std::set<std::string> applicationsLeftOut)
    : role_(role)
    , applicationsLeftOut_(std::move(applicationsLeftOut))
    , guard_(std::make_unique<QObject>()) {}

SystemTapCaptureSource::~SystemTapCaptureSource() {
    // The server holds `this` as the proc's client data and scratch_ is a raw pointer, so both are
    // dealt with before the members go.
    stop();
}

std::uint32_t SystemTapCaptureSource::clockDomain() const {
    // The qualified name reaches the free function; unqualified, it would find this member.
    return aggregateID_ != 0 ? tavrin::clockDomain(aggregateID_) : 0;
}

bool SystemTapCaptureSource::leadsOutput(std::uint32_t outputDevice,
                                         std::uint64_t outputProc) const {
    // Without a running proc there is nothing to compare, so the answer is true and the server is
    // not asked.
    return aggregateID_ == 0 || ioProcID_ == 0 ||
           audio::AudioServer::current().captureLeads(aggregateID_, ioProcID_, outputDevice,
                                                      outputProc);
}

void SystemTapCaptureSource::startAsync(FrameRing* ring, double sampleRate, std::int64_t,
                                        Started done) {
    releaseScratch();
    // At least one frame even for a ring that reports none. A ring of 4096 frames gives 8192
    // floats, two for each frame.
    scratchFrames_ = std::max<std::int64_t>(ringBufferCapacityFrames(ring), 1);
    scratch_ = new float[std::size_t(scratchFrames_) * 2]();
    ring_ = ring;
    buildTap(sampleRate, [this, sampleRate, done = std::move(done)](bool built) {
        if (built) {
            tapLog().info("System-tap capture up @{:f} Hz", sampleRate);
            return done(true);
        }
        if (role_ == Role::muteOnly) {
            tapLog().notice("System muter could not build its tap — system audio stays audible "
                            "under the active source.");
            return done(true);
        }
        // The engine falls back and says so; this is the detail behind it.
        tapLog().info("System tap unavailable (unsupported OS or missing system-audio consent) "
                      "— capture cannot start.");
        // No proc runs after a failed build, so the ring and scratch are let go before the caller
        // hears of it.
        releaseScratch();
        done(false);
    });
}

void SystemTapCaptureSource::stop() {
    // The proc must be gone first: capture() uses the scratch without a lock and would otherwise
    // write into freed memory.
    destroyTap();
    releaseScratch();
}

void SystemTapCaptureSource::releaseScratch() {
    ring_ = nullptr;
    // The exchange leaves null behind, so releasing twice deletes nothing the second time.
    delete[] scratch_.exchange(nullptr);
    scratchFrames_ = 0;
}

void SystemTapCaptureSource::startMuting(double sampleRate, Built done) {
    if (role_ != Role::muteOnly) {
        if (done)
            done(false);
        return;
    }
    // The build calls `done` without testing it, and calling an empty std::function throws.
    if (!done)
        done = [](bool) {
        };
    buildTap(sampleRate, std::move(done));
}

void SystemTapCaptureSource::buildTap(double sampleRate, Built done) {
    // A build still waiting for its retry gives way to this one.
    buildTimer_.cancel();
    if (forceTapFailureForTest)
        return done(false);
    attemptBuild(sampleRate, 1, std::move(done));
}

// The first attempt runs inside the caller, so `done` may be called before buildTap() returns. Ten
// attempts 0.05 s apart make nine waits: the last lookup comes about 0.45 s after the first.
void SystemTapCaptureSource::attemptBuild(double sampleRate, int attempt, Built done) {
    buildTimer_ = {};
    if (const auto self = processObject(getpid()))
        return done(buildWithProcess(sampleRate, *self));
    if (attempt >= kProcessObjectAttempts) {
        tapLog().error("Own process object never appeared — refusing to build an un-excluded "
                       "global mute tap (feedback risk).");
        return done(false);
    }
    buildTimer_ = platform::dispatch::mainQueue().postAfter(
        platform::dispatch::Seconds(kProcessObjectRetry),
        [this, sampleRate, attempt, done = std::move(done)] {
            attemptBuild(sampleRate, attempt + 1, done);
        },
        guard_.get());
}

std::vector<AudioObjectID>
SystemTapCaptureSource::processesOf(const std::set<std::string>& bundleIDs) {
    std::vector<AudioObjectID> objects;
    if (bundleIDs.empty())
        return objects;
    // Several processes may share one bundle identifier, and each of them is added; a process
    // without an identifier is passed over.
    for (const auto object : processObjectIDs())
        if (const auto id = processBundleID(object); id && bundleIDs.count(*id) != 0)
            objects.push_back(object);
    return objects;
}

// Creates tap, aggregate and proc in turn; a step that fails undoes the earlier ones, newest
// first. The members take the ids only once the proc has started, so destroyTap() never meets a
// half-built set.
bool SystemTapCaptureSource::buildWithProcess(double sampleRate, AudioObjectID self) {
    auto& server = audio::AudioServer::current();
    processesLeftOut_ = processesOf(applicationsLeftOut_);
    std::vector<AudioObjectID> excluded{self};
    excluded.insert(excluded.end(), processesLeftOut_.begin(), processesLeftOut_.end());
    auto description =
        audio::ProcessTapDescription::stereoGlobalTapButExcludeProcesses(std::move(excluded));
    description.name = "Tavrin-SystemCapture";
    description.isPrivate = true;
    description.muteBehavior = audio::ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    AudioObjectID tap = 0;
    const auto created = server.createProcessTap(description, tap);
    // The aggregate refers to its tap by UID, so a tap that reports none cannot be used and is
    // destroyed below.
    const auto uid = created == audio::kStatusOK && tap != 0 ? tapUID(tap) : std::nullopt;
    if (!uid) {
        // Refused without the capture permission, which the engine plans for.
        tapLog().info("System tap create failed ({}) — likely missing audio-capture consent.",
                      audio::fourCharCodeText(std::uint32_t(created)));
        if (tap != 0)
            server.destroyProcessTap(tap);
        return false;
    }

    audio::AggregateDeviceDescription aggregate;
    // A new UUID for each build keeps the aggregates of two legs apart.
    aggregate.uid = "com.quarrowhill.tavrin.systemcapture." +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    aggregate.name = "Tavrin System Capture";
    aggregate.isPrivate = true;
    aggregate.stacked = false;
    aggregate.tapAutoStart = true;
    aggregate.inOutputCycle = role_ == Role::capture;
    aggregate.taps = {{*uid, true}};
    AudioObjectID device = 0;
    const auto made = server.createAggregateDevice(aggregate, device);
    if (made != audio::kStatusOK || device == 0) {
        tapLog().error("System-tap aggregate create failed: {}",
                       audio::fourCharCodeText(std::uint32_t(made)));
        server.destroyProcessTap(tap);
        return false;
    }

    // The device may keep another rate, so it is read back. The half hertz allows for rounding:
    // 47999.9 passes for 48000, while 44100 is reported. The build goes on either way.
    setNominalSampleRate(device, sampleRate);
    if (const auto rate = nominalSampleRate(device); rate && std::abs(*rate - sampleRate) > 0.5)
        tapLog().fault("Tap aggregate kept {:f} Hz while the chain runs at {:f} Hz — capture will "
                       "starve.",
                       *rate, sampleRate);

    audio::IOProcID proc = 0;
    const bool registered = server.createIOProc(device, &SystemTapCaptureSource::ioProc, this,
                                                proc) == audio::kStatusOK &&
                            proc != 0;
    if (!registered || server.startIOProc(device, proc) != audio::kStatusOK) {
        tapLog().error("System-tap IOProc create/start failed.");
        if (registered)
            server.destroyIOProc(device, proc);
        server.destroyAggregateDevice(device);
        server.destroyProcessTap(tap);
        return false;
    }
    tapID_ = tap;
    aggregateID_ = device;
    ioProcID_ = proc;
    if (!applicationsLeftOut_.empty())
        tapLog().info("System tap leaves out {} process(es) of {} application(s) sent elsewhere",
                      processesLeftOut_.size(), applicationsLeftOut_.size());
    return true;
}

// Undoes the build in reverse, since the proc runs on the aggregate and the aggregate holds the
// tap. Ids are zeroed as they are used, so a second call finds nothing to destroy.
void SystemTapCaptureSource::destroyTap() {
    buildTimer_.cancel(); // a build under way is abandoned
    buildTimer_ = {};
    auto& server = audio::AudioServer::current();
    if (ioProcID_ != 0 && aggregateID_ != 0) {
        server.stopIOProc(aggregateID_, ioProcID_);
        server.destroyIOProc(aggregateID_, ioProcID_);
    }
    ioProcID_ = 0;
    if (aggregateID_ != 0) {
        server.destroyAggregateDevice(aggregateID_);
        aggregateID_ = 0;
    }
    if (tapID_ != 0) {
        server.destroyProcessTap(tapID_);
        tapID_ = 0;
    }
}

audio::OSStatus SystemTapCaptureSource::ioProc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                               const audio::AudioBufferList* inputData,
                                               const audio::AudioTimeStamp* inputTime,
                                               audio::AudioBufferList*,
                                               const audio::AudioTimeStamp*, void* clientData) {
    // Set inside the callback because the mode belongs to the calling thread.
    enableFlushToZero();
    if (clientData != nullptr)
        static_cast<SystemTapCaptureSource*>(clientData)->capture(inputData, inputTime);
    return 0;
}

void SystemTapCaptureSource::capture(const audio::AudioBufferList* input,
                                     const audio::AudioTimeStamp* inputTime) noexcept {
    // The mute-only proc has to run, as the tap mutes only while tapped, but its frames go no
    // further than this.
    if (role_ != Role::capture || input == nullptr)
        return;
    FrameRing* ring = ring_.load(std::memory_order_acquire);
    float* scratch = scratch_.load(std::memory_order_acquire);
    if (ring == nullptr || scratch == nullptr)
        return;
    if (inputTime != nullptr)
        ageMeter_.record(*inputTime);
    const auto frames = copyCapturedFrames(*input, scratch, std::uint32_t(scratchFrames_),
                                           InputChannelMode::stereo);
    if (frames == 0)
        return;
    lastFrameCount_.store(frames, std::memory_order_relaxed);
    // Sums the squares over both channels: 480 frames are 960 samples, and a steady 0.5 adds 240.
    // Non-finite samples are zeroed before they are added, as a single NaN would spoil the running
    // sum until the meter is reset.
    double sum = 0;
    for (std::uint32_t i = 0; i < frames * 2; ++i) {
        // A client may play non-finite samples: they stop here, not in the chain.
        if (!std::isfinite(scratch[i]))
            scratch[i] = 0.0f;
        sum += double(scratch[i]) * double(scratch[i]);
    }
    meterSumSq_.store(meterSumSq_.load(std::memory_order_relaxed) + sum, std::memory_order_relaxed);
    meterSamples_.fetch_add(std::int64_t(frames) * 2, std::memory_order_relaxed);
    ringBufferWrite(ring, scratch, frames);
}

} // namespace tavrin
