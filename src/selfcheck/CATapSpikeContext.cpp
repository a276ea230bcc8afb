/*
 * Measures captured audio on one device's IO thread and replays it on another's, with a frame ring
 * between them. The two IOProc functions receive the context as client data and pass each cycle on
 * to handleCapture or fillOutput. Buffers are allocated in the constructor, so these handlers
 * allocate nothing themselves. The main thread opens measuring windows with resetWindow and
 * armWake and reads the results through relaxed atomics, which carry single values and do not
 * order one against another.
 */
#include "selfcheck/CATapSpikeContext.h"

#include "devices/AudioProperties.h"
#include "engine/dsp/FlushToZero.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServer.h"
#include "selfcheck/SelfCheckReport.h"

#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;

// The arrays are sized from the clamped members, so the two frame counts must be declared before
// them in the class. Negative counts become 0, and each array still holds at least one stereo
// frame. The trailing parentheses zero the memory, which silence_ depends on.
CATapSpikeContext::CATapSpikeContext(FrameRing* ring, std::int64_t scratchFrames,
                                     std::int64_t primeFrames)
    : ring_(ring)
    , scratchFrames_(std::max<std::int64_t>(scratchFrames, 0))
    , primeFrames_(std::max<std::int64_t>(primeFrames, 0))
    , scratch_(new float[std::size_t(2 * std::max<std::int64_t>(scratchFrames_, 1))]())
    , outScratch_(new float[std::size_t(2 * std::max<std::int64_t>(scratchFrames_, 1))]())
    , silence_(new float[std::size_t(2 * std::max<std::int64_t>(primeFrames_, 1))]()) {}

void CATapSpikeContext::handleCapture(const audio::AudioBufferList* input,
                                      std::uint64_t hostTime) noexcept {
    // Zero marks a stamp that has not been set, so a real cycle must never pass 0 as its host
    // time.
    if (captureFirstHostTime.load(std::memory_order_relaxed) == 0)
        captureFirstHostTime.store(hostTime, std::memory_order_relaxed);
    captureLastHostTime.store(hostTime, std::memory_order_relaxed);
    // Counted before the buffer is examined, so a cycle that brings no data still counts as a tick
    // in the dormancy test.
    captureCallbackCount.fetch_add(1, std::memory_order_relaxed);
    if (input == nullptr || input->numberBuffers == 0 || input->buffers == nullptr)
        return;
    const audio::AudioBuffer& buffer = (*input)[0];
    const std::uint32_t c = buffer.numberChannels;
    deliveredChannels.store(c, std::memory_order_relaxed);
    if (c == 0 || buffer.data == nullptr)
        return;
    // Samples are 4-byte floats, so 4096 bytes of stereo are 4096 / 8 = 512 frames. Frames beyond
    // the scratch size are dropped and enter neither the totals nor the ring.
    const std::int64_t frames = std::int64_t(buffer.dataByteSize / (4u * c));
    const std::int64_t n = std::min(scratchFrames_, frames);
    if (n <= 0)
        return;
    const auto* src = static_cast<const float*>(buffer.data);
    float* dst = scratch_.get();
    // Whatever the device delivers becomes interleaved stereo: mono is copied to both sides, and
    // channels after the second are ignored.
    for (std::int64_t i = 0; i < n; ++i) {
        const float left = src[i * c];
        dst[2 * i] = left;
        dst[2 * i + 1] = c >= 2 ? src[i * c + 1] : left;
    }
    std::array<double, 2> sum{};
    bool nonZero = false;
    for (std::int64_t i = 0; i < 2 * n; ++i) {
        const double s = dst[i];
        // In interleaved stereo the even samples are left and the odd ones right, so the lowest
        // bit of the index picks the side.
        sum[std::size_t(i & 1)] += s * s;
        nonZero = nonZero || !(dst[i] == 0.0f); // a NaN counts as not zero
    }
    for (std::size_t side = 0; side < 2; ++side)
        windowSumSq[side].store(windowSumSq[side].load(std::memory_order_relaxed) + sum[side],
                                std::memory_order_relaxed);
    windowFrames.fetch_add(n, std::memory_order_relaxed);
    // Keeps the first nonzero cycle after arming; later ones find the stamp set and leave it
    // alone.
    if (nonZero && wakeArmed.load(std::memory_order_relaxed) &&
        wakeFirstNonzeroHostTime.load(std::memory_order_relaxed) == 0)
        wakeFirstNonzeroHostTime.store(hostTime, std::memory_order_relaxed);
    captureFramesTotal.fetch_add(n, std::memory_order_relaxed);
    if (ring_ != nullptr) {
        // The silence is written with the first captured frames and not earlier, because an output
        // callback that is already running would have drained it before any audio arrived.
        if (!didPrimeRing.load(std::memory_order_relaxed)) {
            didPrimeRing.store(true, std::memory_order_relaxed);
            ringBufferWrite(ring_, silence_.get(), std::uint32_t(primeFrames_));
        }
        ringBufferWrite(ring_, dst, std::uint32_t(n));
    }
}

void CATapSpikeContext::fillOutput(audio::AudioBufferList* output) noexcept {
    outputCallbackCount.fetch_add(1, std::memory_order_relaxed);
    if (output == nullptr || output->buffers == nullptr)
        return;
    // Every buffer is cleared first, so the early returns below, and the channels that the replay
    // does not fill, give silence and not stale memory.
    for (std::uint32_t b = 0; b < output->numberBuffers; ++b)
        if ((*output)[b].data != nullptr)
            std::memset((*output)[b].data, 0, (*output)[b].dataByteSize);
    if (output->numberBuffers == 0 || ring_ == nullptr)
        return;
    audio::AudioBuffer& buffer = (*output)[0];
    const std::uint32_t c = buffer.numberChannels;
    if (c < 1 || buffer.data == nullptr)
        return;
    const std::int64_t n = std::min(scratchFrames_, std::int64_t(buffer.dataByteSize / (4u * c)));
    if (n <= 0)
        return;
    ringBufferRead(ring_, outScratch_.get(), std::uint32_t(n));
    auto* dst = static_cast<float*>(buffer.data);
    // A mono device gets the left side alone. On a device with more than two channels the rest
    // keep the zeros written above.
    for (std::int64_t i = 0; i < n; ++i) {
        dst[i * c] = outScratch_[std::size_t(2 * i)];
        if (c >= 2)
            dst[i * c + 1] = outScratch_[std::size_t(2 * i + 1)];
    }
}

// Clears just the sums and the frame count behind windowRMS. Callback counts, total frames and
// host times run on, so callers compare two readings of those.
void CATapSpikeContext::resetWindow() noexcept {
    for (auto& side : windowSumSq)
        side.store(0, std::memory_order_relaxed);
    windowFrames.store(0, std::memory_order_relaxed);
}

// Nothing here disarms the wake again; on a repeated call it is the zeroed stamp that allows a new
// one to be taken.
void CATapSpikeContext::armWake() noexcept {
    wakeFirstNonzeroHostTime.store(0, std::memory_order_relaxed);
    wakeArmed.store(true, std::memory_order_relaxed);
}

// Averages over both sides, hence 2 * n samples. With 4 frames and sums of 0.16 left and 0 right
// it gives sqrt(0.16 / 8) = 0.141, while the left side alone gives sqrt(0.16 / 4) = 0.2. An empty
// window reads as 0.
double CATapSpikeContext::windowRMS() const noexcept {
    const std::int64_t n = windowFrames.load(std::memory_order_relaxed);
    return n > 0 ? std::sqrt((windowSumSq[0].load(std::memory_order_relaxed) +
                              windowSumSq[1].load(std::memory_order_relaxed)) /
                             double(2 * n))
                 : 0.0;
}

double CATapSpikeContext::windowRMS(std::size_t side) const noexcept {
    const std::int64_t n = windowFrames.load(std::memory_order_relaxed);
    return n > 0 ? std::sqrt(windowSumSq[side].load(std::memory_order_relaxed) / double(n)) : 0.0;
}

// A cycle without a valid time is stamped 1 and not 0, because handleCapture takes 0 to mean that
// no stamp exists yet.
audio::OSStatus spikeCaptureIOProc(audio::AudioObjectID, const audio::AudioTimeStamp* now,
                                   const audio::AudioBufferList* inputData,
                                   const audio::AudioTimeStamp*, audio::AudioBufferList*,
                                   const audio::AudioTimeStamp*, void* clientData) {
    enableFlushToZero();
    // The server's own stamp of this cycle: no clock is read on this thread.
    const std::uint64_t hostTime = now != nullptr && now->hostTimeValid() ? now->hostTime : 1;
    if (clientData != nullptr)
        static_cast<CATapSpikeContext*>(clientData)->handleCapture(inputData, hostTime);
    return 0;
}

audio::OSStatus spikeOutputIOProc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                  const audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                  audio::AudioBufferList* outputData, const audio::AudioTimeStamp*,
                                  void* clientData) {
    // The floating-point mode belongs to the thread, so it is set on the IO thread itself and not
    // once at startup.
    enableFlushToZero();
    if (clientData != nullptr)
        static_cast<CATapSpikeContext*>(clientData)->fillOutput(outputData);
    return 0;
}

// Reports its own failure under the given label, so callers just clean up and return. On success
// the caller owns the device and must destroy it before the tap.
std::optional<audio::AudioObjectID> makeSpikeAggregate(const std::string& tapUID,
                                                       SelfCheckReport& report,
                                                       const std::string& label,
                                                       double sampleRate) {
    audio::AggregateDeviceDescription description;
    // A new UUID on each call keeps the two chains, and separate runs, from asking for the same
    // device UID.
    description.uid = "com.quarrowhill.tavrin.catapspike." +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    description.name = "Tavrin Tap Spike";
    description.isPrivate = true;
    description.stacked = false;
    description.tapAutoStart = true;
    description.taps = {{tapUID, true}};
    audio::AudioObjectID device = 0;
    const audio::OSStatus status =
        audio::AudioServer::current().createAggregateDevice(description, device);
    if (status == audio::kStatusOK && device != 0) {
        // The result is not checked here; in the capture chain a rate that did not take effect
        // would show up in the effective-rate check.
        setNominalSampleRate(device, sampleRate);
        return device;
    }
    report.fail(fmt::format("  FAIL — {} aggregate create failed (status {})", label, status));
    return std::nullopt;
}

double hostTickSeconds() {
    return 1e-9; // host ticks are nanoseconds of the monotonic clock
}

} // namespace tavrin::selfcheck
