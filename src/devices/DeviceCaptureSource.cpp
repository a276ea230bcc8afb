/*
 * Captures one device's input into a frame ring. start() sizes a scratch buffer from the ring and
 * registers a callback; each callback converts its buffers to stereo there, zeroes non-finite
 * samples, updates the levels if wanted and writes to the ring. The audio thread reaches ring and
 * scratch through atomics, which are set before the callback is created and withdrawn after it is
 * destroyed. A non-zero procID_ marks a registered callback.
 */
#include "devices/DeviceCaptureSource.h"

#include "devices/AudioProperties.h"
#include "devices/CopyCapturedFrames.h"
#include "engine/dsp/FlushToZero.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace audio = platform::audio;

namespace {

const platform::log::Logger& captureLog() {
    static const auto logger = platform::log::makeLogger("capture-source");
    return logger;
}

} // namespace

DeviceCaptureSource::DeviceCaptureSource(audio::AudioObjectID device, InputChannelMode channelMap,
                                         bool publishesLevels)
    : device_(device)
    , channelMap_(channelMap)
    , publishesLevels_(publishesLevels) {}

DeviceCaptureSource::~DeviceCaptureSource() {
    stop();
}

std::uint32_t DeviceCaptureSource::clockDomain() const {
    return tavrin::clockDomain(device_);
}

// Without a registered callback there is no capture to ask the server about, and the answer is
// true.
bool DeviceCaptureSource::leadsOutput(std::uint32_t outputDevice, std::uint64_t outputProc) const {
    return procID_ == 0 ||
           audio::AudioServer::current().captureLeads(device_, procID_, outputDevice, outputProc);
}

bool DeviceCaptureSource::start(FrameRing* ring, double sampleRate, std::int64_t /*channels*/) {
    // A full-scale level falls to 0 in 0.6 seconds, which is 28800 frames at 48000 Hz. A rate of 0
    // or less gives no decay, so a level then only rises until the next start().
    levelDecayPerFrame_ = sampleRate > 0 ? float(1.0 / (sampleRate * 0.6)) : 0.0f;
    levelLeft_.store(0, std::memory_order_relaxed);
    levelRight_.store(0, std::memory_order_relaxed);
    scratchFrameCapacity_ = ringBufferCapacityFrames(ring);
    float* scratch = nullptr;
    if (scratchFrameCapacity_ != 0) {
        // Allocated here so that the audio thread never has to; each frame takes two floats.
        scratch = new float[std::size_t(scratchFrameCapacity_) * 2];
        std::memset(scratch, 0, std::size_t(scratchFrameCapacity_) * 2 * sizeof(float));
    }
    // Both pointers are in place before the callback exists, so its first run can already deliver
    // audio.
    scratch_.store(scratch);
    ring_.store(ring);

    auto& server = audio::AudioServer::current();
    audio::IOProcID id = 0;
    const auto created = server.createIOProc(device_, &DeviceCaptureSource::ioProc, this, id);
    if (created != audio::kStatusOK || id == 0) {
        captureLog().error("Capture IOProc create failed on device {}: {}", device_,
                           audio::fourCharCodeText(std::uint32_t(created)));
        releaseScratch();
        return false;
    }
    procID_ = id;
    const auto started = server.startIOProc(device_, id);
    if (started != audio::kStatusOK) {
        captureLog().error("Capture AudioDeviceStart failed: {}",
                           audio::fourCharCodeText(std::uint32_t(started)));
        // The callback was created but did not start. Removing it and clearing procID_ keeps a
        // later stop() from destroying it a second time.
        server.destroyIOProc(device_, id);
        procID_ = 0;
        releaseScratch();
        return false;
    }
    return true;
}

// Does no harm when repeated or after a failed start(). The callback goes first because it writes
// into the scratch buffer that releaseScratch() frees.
void DeviceCaptureSource::stop() {
    if (procID_ != 0) {
        auto& server = audio::AudioServer::current();
        server.stopIOProc(device_, procID_);
        server.destroyIOProc(device_, procID_);
        procID_ = 0;
    }
    releaseScratch();
}

void DeviceCaptureSource::releaseScratch() {
    ring_.store(nullptr);
    // The exchange hands the pointer out once, so a repeated call deletes null, which does
    // nothing.
    delete[] scratch_.exchange(nullptr);
}

audio::OSStatus DeviceCaptureSource::ioProc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                            const audio::AudioBufferList* inputData,
                                            const audio::AudioTimeStamp* inputTime,
                                            audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                            void* clientData) {
    // This is a mode of the running thread, so it is set inside the callback and not in start().
    enableFlushToZero();
    if (clientData == nullptr)
        return 0;
    static_cast<DeviceCaptureSource*>(clientData)->capture(inputData, inputTime);
    return 0;
}

void DeviceCaptureSource::capture(const audio::AudioBufferList* input,
                                  const audio::AudioTimeStamp* inputTime) noexcept {
    if (inputTime != nullptr)
        ageMeter_.record(*inputTime);
    FrameRing* ring = ring_.load(std::memory_order_acquire);
    float* scratch = scratch_.load(std::memory_order_acquire);
    if (ring == nullptr || scratch == nullptr || input == nullptr)
        return;
    // The scratch capacity caps the copy; frames beyond it in one callback are dropped.
    const std::uint32_t n = copyCapturedFrames(*input, scratch, scratchFrameCapacity_, channelMap_);
    if (n == 0)
        return;
    // A client may play non-finite samples; they stop here, before levels and ring.
    for (std::uint32_t i = 0; i < 2 * n; ++i)
        if (!std::isfinite(scratch[i]))
            scratch[i] = 0.0f;
    if (publishesLevels_) {
        float peakLeft = 0, peakRight = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            // fmax drops a NaN operand, so a non-finite sample never poisons the level.
            peakLeft = std::fmax(peakLeft, std::fabs(scratch[2 * i]));
            peakRight = std::fmax(peakRight, std::fabs(scratch[2 * i + 1]));
        }
        // Scaled by the frame count, so the fall per second does not depend on the callback size.
        const float decay = float(n) * levelDecayPerFrame_;
        // A louder peak is taken at once and a quieter one lets the level sink. With 480 frames at
        // 48000 Hz the decay is about 0.017, so a level of 0.5 becomes 0.483 after a peak of 0.2,
        // but 0.9 after a peak of 0.9. The separate load and store suffice because only the
        // callback writes levels while it runs.
        const auto update = [&](std::atomic<float>& level, float peak) {
            const float held = level.load(std::memory_order_relaxed) - decay;
            level.store(std::fmax(0.0f, std::fmax(peak, held)), std::memory_order_relaxed);
        };
        update(levelLeft_, peakLeft);
        update(levelRight_, peakRight);
    }
    ringBufferWrite(ring, scratch, n);
}

} // namespace tavrin
