#include "engine/effects/ConvolutionEffect.h"

#include "engine/dsp/Smoother.h"
#include "engine/io/ImpulseResponseLoader.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dsp/RealFFT.h"
#include "platform/dsp/VectorMath.h"

#include <QObject>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace dsp = platform::dsp;

namespace {

constexpr std::size_t kPartition = ConvolutionEffect::kPartitionSize;
constexpr std::size_t kFFT = ConvolutionEffect::kFFTSize;
constexpr std::size_t kBinCount = ConvolutionEffect::kBins;
constexpr std::size_t kDepth = ConvolutionEffect::kDelayLinePartitions;
constexpr std::size_t kChunk = ConvolutionEffect::kMaxChunkFrames;
constexpr std::size_t kHeadHistory = kPartition - 1;
/// A 1024-point forward transform of each operand and one inverse scale a product by
/// 1024; the partition spectra are stored unscaled, so the tail scales on the way out.
constexpr float kTailScale = 1.0f / static_cast<float>(kFFT);
/// How often the main thread looks again for the render thread's acknowledgement
/// while a response waits.
constexpr platform::dispatch::Seconds kRetryInterval{0.005};

/// The source channel of each path (left→left, left→right, right→left, right→right)
/// for a response of `channels` channels; -1 for an empty path.
std::array<int, ConvolutionEffect::kPaths> pathSources(std::size_t channels) {
    if (channels >= 4)
        return {0, 1, 2, 3};
    if (channels >= 2)
        return {0, -1, -1, 1};
    return {0, -1, -1, 0};
}

void zero(std::vector<float>& v) {
    std::fill(v.begin(), v.end(), 0.0f);
}

} // namespace

struct ConvolutionEffect::Slot {
    std::array<std::vector<float>, kPaths> irRe;    ///< 256 × 513 per path
    std::array<std::vector<float>, kPaths> irIm;    ///< 256 × 513 per path
    std::array<std::vector<float>, kPaths> headRev; ///< first 512 taps, reversed
    std::atomic<int> partitionCount{0};
    std::atomic<bool> trueStereo{false};
    std::atomic<bool> hasIR{false};
};

struct ConvolutionEffect::ChannelState {
    std::vector<float> fdlRe = std::vector<float>(kDepth * kBinCount, 0.0f);
    std::vector<float> fdlIm = std::vector<float>(kDepth * kBinCount, 0.0f);
    std::vector<float> window = std::vector<float>(kFFT, 0.0f);
    std::vector<float> timeOut = std::vector<float>(kFFT, 0.0f);
    std::vector<float> inFifo = std::vector<float>(kPartition, 0.0f);
    std::vector<float> outFifo = std::vector<float>(kPartition, 0.0f);
    std::vector<float> outFifoPrev = std::vector<float>(kPartition, 0.0f);
    std::vector<float> headIn = std::vector<float>(kHeadHistory + kChunk, 0.0f);
    std::vector<float> headOut = std::vector<float>(kChunk, 0.0f);
    std::vector<float> headOutPrev = std::vector<float>(kChunk, 0.0f);
};

struct ConvolutionEffect::Buffers {
    std::array<ChannelState, 2> channels;
    std::vector<float> headTemp = std::vector<float>(kChunk, 0.0f);
    std::vector<float> accRe = std::vector<float>(kBinCount, 0.0f);
    std::vector<float> accIm = std::vector<float>(kBinCount, 0.0f);
    /// Main-thread partitioning work area.
    std::vector<float> partitionWork = std::vector<float>(kFFT, 0.0f);
    /// The render thread's transforms and the main thread's partitioning each have
    /// their own plan work buffers, so a publication never disturbs a render call.
    std::unique_ptr<dsp::RealFFT> renderFFT;
    std::unique_ptr<dsp::RealFFT> partitionFFT;
};

ConvolutionEffect::ConvolutionEffect()
    : slots_(std::make_unique<Slot[]>(2)) {
    smoothing_ = Smoother::coefficient(0.005, sampleRate_);
    irBlendStep_ = static_cast<float>(1.0 / std::max(1.0, 0.005 * sampleRate_));
}

ConvolutionEffect::~ConvolutionEffect() = default;

// MARK: - Main thread

void ConvolutionEffect::prepare(std::int64_t /*channels*/, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    smoothing_ = Smoother::coefficient(0.005, sampleRate);
    irBlendStep_ = static_cast<float>(1.0 / std::max(1.0, 0.005 * sampleRate));
    acknowledgeStoppedRenderer();
    if (impulse_)
        rebuildImpulse();
    snapSmoothing();
    clearState();
}

void ConvolutionEffect::reset() {
    acknowledgeStoppedRenderer();
    publishPendingImpulse();
    snapSmoothing();
    clearState();
}

void ConvolutionEffect::acknowledgeStoppedRenderer() {
    // The render thread is not inside process(): nothing reads either slot, so the
    // idle one may be refilled at once.
    settledGeneration_.store(irPublishCount_.load(std::memory_order_relaxed),
                             std::memory_order_release);
}

void ConvolutionEffect::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    if (enabled) {
        isWarmingUp_.store(false, std::memory_order_relaxed);
        const int slot = publishedSlot();
        const bool has = slots_[slot].hasIR.load(std::memory_order_relaxed);
        tgtMix_.store(has ? 1.0f : 0.0f, std::memory_order_relaxed);
    } else {
        tgtMix_.store(0.0f, std::memory_order_relaxed);
    }
}

void ConvolutionEffect::setImpulse(std::optional<ImpulseResponse> impulse) {
    impulse_ = std::move(impulse);
}

void ConvolutionEffect::rebuildImpulse() {
    if (!impulse_ || impulse_->channels.empty() || impulse_->channels.front().empty()) {
        slots_[0].hasIR.store(false, std::memory_order_relaxed);
        slots_[1].hasIR.store(false, std::memory_order_relaxed);
        tgtMix_.store(0.0f, std::memory_order_relaxed);
        pending_.reset();
        return;
    }
    if (!allocateBuffers())
        return;
    auto converted = convertedChannels();
    if (canFillIdleSlot()) {
        pending_.reset();
        publish(converted);
    } else {
        pending_ = std::move(converted);
        scheduleRetry();
    }
}

bool ConvolutionEffect::publishPendingImpulse() {
    if (!pending_)
        return true;
    if (!canFillIdleSlot())
        return false;
    const auto channels = std::move(*pending_);
    pending_.reset();
    publish(channels);
    return true;
}

bool ConvolutionEffect::canFillIdleSlot() const {
    // The acquire pairs with the render thread's release once it has stopped reading
    // the previous slot: its last reads happen before our writes.
    return settledGeneration_.load(std::memory_order_acquire) ==
           irPublishCount_.load(std::memory_order_relaxed);
}

void ConvolutionEffect::scheduleRetry() {
    // Replaces any earlier retry, so one that a scheduler dropped is never waited on.
    retry_.cancel();
    // The context dies with the stage, and a retry that has not run dies with it.
    if (!retryContext_)
        retryContext_ = std::make_unique<QObject>();
    retry_ = platform::dispatch::mainQueue().postAfter(
        kRetryInterval,
        [this] {
            if (!publishPendingImpulse())
                scheduleRetry();
        },
        retryContext_.get());
}

bool ConvolutionEffect::allocateBuffers() {
    if (buffersReady_.load(std::memory_order_relaxed))
        return true;
    auto buffers = std::make_unique<Buffers>();
    buffers->renderFFT = std::make_unique<dsp::RealFFT>(kFFT);
    buffers->partitionFFT = std::make_unique<dsp::RealFFT>(kFFT);
    if (!buffers->renderFFT->isValid() || !buffers->partitionFFT->isValid())
        return false;
    for (int s = 0; s < 2; ++s) {
        for (int p = 0; p < kPaths; ++p) {
            slots_[s].irRe[p].assign(kDepth * kBinCount, 0.0f);
            slots_[s].irIm[p].assign(kDepth * kBinCount, 0.0f);
            slots_[s].headRev[p].assign(kPartition, 0.0f);
        }
    }
    buffers_ = std::move(buffers);
    buffersReady_.store(true, std::memory_order_release);
    return true;
}

std::vector<std::vector<float>> ConvolutionEffect::convertedChannels() const {
    const auto& response = *impulse_;
    // Only the channels some path reads are kept.
    const std::size_t used = response.channels.size() >= 4   ? 4
                             : response.channels.size() >= 2 ? 2
                                                             : 1;
    std::vector<std::vector<float>> channels;
    channels.reserve(used);
    for (std::size_t c = 0; c < used; ++c) {
        const auto& source = response.channels[c];
        if (response.sampleRate != sampleRate_) {
            channels.push_back(
                ImpulseResponseLoader::resample(source, response.sampleRate, sampleRate_));
        } else {
            const std::size_t n =
                std::min(source.size(), static_cast<std::size_t>(kMaxResponseFrames));
            channels.emplace_back(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    return channels;
}

void ConvolutionEffect::publish(const std::vector<std::vector<float>>& channels) {
    const auto& first = channels.front();
    const std::size_t length = std::min(first.size(), static_cast<std::size_t>(kMaxResponseFrames));

    std::size_t peakIndex = 0;
    float peak = 0.0f;
    for (std::size_t i = 0; i < length; ++i) {
        const float magnitude = std::fabs(first[i]);
        if (magnitude > peak) {
            peak = magnitude;
            peakIndex = i;
        }
    }

    const int count = irPublishCount_.load(std::memory_order_relaxed);
    Slot& slot = slots_[(count & 1) ^ 1];
    const auto sources = pathSources(channels.size());
    const std::size_t partitions = std::min((std::max(length, kPartition) - 1) / kPartition,
                                            static_cast<std::size_t>(kMaxTailPartitions));
    auto& work = buffers_->partitionWork;
    for (int path = 0; path < kPaths; ++path) {
        auto& head = slot.headRev[path];
        zero(head);
        if (sources[path] < 0)
            continue;
        const auto& c = channels[static_cast<std::size_t>(sources[path])];
        const std::size_t available = std::min(c.size(), length);
        for (std::size_t j = 0; j < kPartition; ++j) {
            const std::size_t tap = kPartition - 1 - j;
            head[j] = tap < available ? c[tap] : 0.0f;
        }
        for (std::size_t i = 0; i < partitions; ++i) {
            const std::size_t begin = kPartition * (i + 1);
            const std::size_t end = std::min(kPartition * (i + 2), available);
            zero(work);
            if (begin < end)
                std::copy(c.begin() + static_cast<std::ptrdiff_t>(begin),
                          c.begin() + static_cast<std::ptrdiff_t>(end), work.begin());
            buffers_->partitionFFT->forward(work.data(), slot.irRe[path].data() + kBinCount * i,
                                            slot.irIm[path].data() + kBinCount * i);
        }
    }
    slot.partitionCount.store(static_cast<int>(partitions), std::memory_order_relaxed);
    slot.trueStereo.store(channels.size() >= 4, std::memory_order_relaxed);
    slot.hasIR.store(true, std::memory_order_relaxed);
    warmupTargetFrames_.store(static_cast<std::int64_t>(peakIndex), std::memory_order_relaxed);
    // The publish: every slot write above happens before the render thread's acquire.
    irPublishCount_.store(count + 1, std::memory_order_release);
    tgtMix_.store(isEnabled_ ? 1.0f : 0.0f, std::memory_order_relaxed);
    // A response that arrives during a warm-up restarts it: the count must cover the
    // response that will be heard.
    if (isWarmingUp_.load(std::memory_order_relaxed))
        postWarmupCommand(kWarmupRestart);
}

void ConvolutionEffect::postWarmupCommand(WarmupCommand command) {
    warmupCommand_.store(command, std::memory_order_seq_cst);
}

void ConvolutionEffect::startWarmup() {
    postWarmupCommand(kWarmupRestart);
    tgtMix_.store(0.0f, std::memory_order_relaxed);
    isWarmingUp_.store(true, std::memory_order_seq_cst);
}

void ConvolutionEffect::cancelWarmup() {
    isWarmingUp_.store(false, std::memory_order_seq_cst);
    postWarmupCommand(kWarmupRestart);
}

void ConvolutionEffect::finishWarmup() {
    postWarmupCommand(kWarmupFinish);
    isWarmingUp_.store(false, std::memory_order_seq_cst);
}

std::int64_t ConvolutionEffect::warmedFrames() const {
    // Command first: the render thread stores the count before it withdraws the
    // command, so a withdrawn command's effect is always visible here.
    const int command = warmupCommand_.load(std::memory_order_seq_cst);
    const std::int64_t warmed = warmedFrames_.load(std::memory_order_seq_cst);
    if (command == kWarmupRestart)
        return 0;
    if (command == kWarmupFinish)
        return std::max(warmed, warmupTargetFrames());
    return warmed;
}

void ConvolutionEffect::snapSmoothing() {
    curMix_.store(tgtMix_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    curWetGain_.store(tgtWetGain_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    irBlend_ = 1.0f;
    irBlendHeld_ = false;
    const std::int32_t generation = irPublishCount_.load(std::memory_order_relaxed);
    renderedIRGeneration_.store(generation, std::memory_order_relaxed);
    settledGeneration_.store(generation, std::memory_order_release);
}

void ConvolutionEffect::clearState() {
    // A command posted before a clear is superseded by it.
    warmupCommand_.store(kWarmupNone, std::memory_order_seq_cst);
    clearSignalState();
}

int ConvolutionEffect::partitionCount(int slot) const {
    return slots_[slot & 1].partitionCount.load(std::memory_order_relaxed);
}

bool ConvolutionEffect::isTrueStereo(int slot) const {
    return slots_[slot & 1].trueStereo.load(std::memory_order_relaxed);
}

bool ConvolutionEffect::hasResponse(int slot) const {
    return slots_[slot & 1].hasIR.load(std::memory_order_relaxed);
}

// MARK: - Render thread

void ConvolutionEffect::clearSignalState() noexcept {
    irBlend_ = 1.0f;
    irBlendHeld_ = false;
    const std::int32_t generation = irPublishCount_.load(std::memory_order_acquire);
    renderedIRGeneration_.store(generation, std::memory_order_relaxed);
    settledGeneration_.store(generation, std::memory_order_release);
    if (buffersReady_.load(std::memory_order_acquire)) {
        // The delay lines need no zeroing: fdlFilled bounds what the tail reads, and
        // every slot it reads is written after this clear.
        for (auto& channel : buffers_->channels) {
            zero(channel.window);
            zero(channel.inFifo);
            zero(channel.outFifo);
            zero(channel.outFifoPrev);
            zero(channel.headIn);
            zero(channel.headOut);
            zero(channel.headOutPrev);
        }
    }
    fifoFill_ = 0;
    fdlHead_ = 0;
    fdlFilled_ = 0;
    warmedFrames_.store(0, std::memory_order_seq_cst);
    stateCleared_ = true;
}

void ConvolutionEffect::applyWarmupCommand() noexcept {
    int command = warmupCommand_.load(std::memory_order_seq_cst);
    if (command == kWarmupNone)
        return;
    if (command == kWarmupRestart) {
        warmedFrames_.store(0, std::memory_order_seq_cst);
    } else {
        const std::int64_t target = warmupTargetFrames_.load(std::memory_order_relaxed);
        if (warmedFrames_.load(std::memory_order_relaxed) < target)
            warmedFrames_.store(target, std::memory_order_seq_cst);
    }
    // Withdrawn only if the main thread has not posted another one meanwhile.
    warmupCommand_.compare_exchange_strong(command, kWarmupNone, std::memory_order_seq_cst);
}

void ConvolutionEffect::process(float* buffer, std::int64_t frames,
                                std::int64_t channels) noexcept {
    if (buffer == nullptr || channels < 2 || frames <= 0)
        return;
    const float targetMix = tgtMix_.load(std::memory_order_relaxed);
    const bool warming = isWarmingUp_.load(std::memory_order_seq_cst);
    if (curMix_.load(std::memory_order_relaxed) == 0.0f && targetMix == 0.0f && !warming) {
        if (!stateCleared_) {
            clearSignalState();
        } else {
            // Silent and reading no slot: take any publication at once, so the main
            // thread never waits on a stage nobody hears.
            const std::int32_t generation = irPublishCount_.load(std::memory_order_acquire);
            if (generation != renderedIRGeneration_.load(std::memory_order_relaxed)) {
                renderedIRGeneration_.store(generation, std::memory_order_relaxed);
                settledGeneration_.store(generation, std::memory_order_release);
            }
        }
        return;
    }
    if (!buffersReady_.load(std::memory_order_acquire))
        return;
    stateCleared_ = false;

    applyWarmupCommand();
    const std::int64_t warmed = warmedFrames_.load(std::memory_order_relaxed);
    if (warmed < warmupTargetFrames_.load(std::memory_order_relaxed))
        warmedFrames_.store(warmed + frames, std::memory_order_seq_cst);

    const std::int32_t generation = irPublishCount_.load(std::memory_order_acquire);
    if (generation != renderedIRGeneration_.load(std::memory_order_relaxed)) {
        renderedIRGeneration_.store(generation, std::memory_order_relaxed);
        irBlend_ = 0.0f;
        irBlendHeld_ = true;
        // The tail already computed with the old response plays on as the previous path.
        for (auto& channel : buffers_->channels)
            std::copy(channel.outFifo.begin(), channel.outFifo.end(), channel.outFifoPrev.begin());
    }
    const int published = generation & 1;
    const int previous = published ^ 1;

    std::int64_t done = 0;
    while (done < frames) {
        const std::int64_t count = std::min<std::int64_t>(frames - done, kMaxChunkFrames);
        processChunk(buffer + done * channels, count, channels, published, previous);
        done += count;
    }
    if (irBlend_ >= 1.0f && settledGeneration_.load(std::memory_order_relaxed) != generation) {
        // Done with the previous slot: the main thread may refill it.
        settledGeneration_.store(generation, std::memory_order_release);
    }
}

void ConvolutionEffect::processChunk(float* frames, std::int64_t count, std::int64_t stride,
                                     int published, int previous) noexcept {
    auto& left = buffers_->channels[0];
    auto& right = buffers_->channels[1];
    const auto n = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < n; ++i) {
        left.headIn[kHeadHistory + i] = frames[i * static_cast<std::size_t>(stride)];
        right.headIn[kHeadHistory + i] = frames[i * static_cast<std::size_t>(stride) + 1];
    }
    const bool blending = irBlend_ < 1.0f;
    computeHead(published, count, false);
    if (blending)
        computeHead(previous, count, true);
    for (auto* channel : {&left, &right})
        std::memmove(channel->headIn.data(), channel->headIn.data() + n,
                     sizeof(float) * kHeadHistory);

    const float targetWet = tgtWetGain_.load(std::memory_order_relaxed);
    const float targetMix = tgtMix_.load(std::memory_order_relaxed);
    Smoother wetGain(curWetGain_.load(std::memory_order_relaxed));
    Smoother mix(curMix_.load(std::memory_order_relaxed));
    wetGain.setCoefficient(smoothing_);
    mix.setCoefficient(smoothing_);
    for (std::size_t i = 0; i < n; ++i) {
        float* frame = frames + i * static_cast<std::size_t>(stride);
        const float xLeft = frame[0];
        const float xRight = frame[1];
        const auto fill = static_cast<std::size_t>(fifoFill_);
        left.inFifo[fill] = xLeft;
        right.inFifo[fill] = xRight;
        float wetLeft = left.outFifo[fill] + left.headOut[i];
        float wetRight = right.outFifo[fill] + right.headOut[i];
        if (blending) {
            const float prevLeft = left.outFifoPrev[fill] + left.headOutPrev[i];
            const float prevRight = right.outFifoPrev[fill] + right.headOutPrev[i];
            wetLeft = prevLeft + (wetLeft - prevLeft) * irBlend_;
            wetRight = prevRight + (wetRight - prevRight) * irBlend_;
            if (!irBlendHeld_)
                irBlend_ = std::min(1.0f, irBlend_ + irBlendStep_);
        }
        if (++fifoFill_ == static_cast<std::int64_t>(kPartition)) {
            transformInput();
            computeTail(published, false);
            if (blending)
                computeTail(previous, true);
            fifoFill_ = 0;
            irBlendHeld_ = false;
        }
        const float g = wetGain.next(targetWet);
        const float m = mix.next(targetMix);
        frame[0] = xLeft + (wetLeft * g - xLeft) * m;
        frame[1] = xRight + (wetRight * g - xRight) * m;
    }
    mix.settle(targetMix);
    wetGain.settle(targetWet);
    curMix_.store(mix.current(), std::memory_order_relaxed);
    curWetGain_.store(wetGain.current(), std::memory_order_relaxed);
}

void ConvolutionEffect::computeHead(int slotIndex, std::int64_t count, bool previous) noexcept {
    const Slot& slot = slots_[slotIndex];
    auto& left = buffers_->channels[0];
    auto& right = buffers_->channels[1];
    const auto n = static_cast<std::size_t>(count);
    float* outLeft = previous ? left.headOutPrev.data() : left.headOut.data();
    float* outRight = previous ? right.headOutPrev.data() : right.headOut.data();
    float* temp = buffers_->headTemp.data();
    const bool trueStereo = slot.trueStereo.load(std::memory_order_relaxed);
    dsp::correlate(left.headIn.data(), slot.headRev[0].data(), outLeft, n, kPartition);
    if (trueStereo) {
        dsp::correlate(right.headIn.data(), slot.headRev[2].data(), temp, n, kPartition);
        dsp::add(outLeft, temp, outLeft, n);
    }
    dsp::correlate(right.headIn.data(), slot.headRev[3].data(), outRight, n, kPartition);
    if (trueStereo) {
        dsp::correlate(left.headIn.data(), slot.headRev[1].data(), temp, n, kPartition);
        dsp::add(outRight, temp, outRight, n);
    }
}

void ConvolutionEffect::transformInput() noexcept {
    fdlHead_ = (fdlHead_ + 1) % static_cast<std::int64_t>(kDepth);
    fdlFilled_ = std::min<std::int64_t>(static_cast<std::int64_t>(kDepth), fdlFilled_ + 1);
    const auto offset = static_cast<std::size_t>(fdlHead_) * kBinCount;
    for (auto& channel : buffers_->channels) {
        std::memmove(channel.window.data(), channel.window.data() + kPartition,
                     sizeof(float) * kPartition);
        std::memcpy(channel.window.data() + kPartition, channel.inFifo.data(),
                    sizeof(float) * kPartition);
        buffers_->renderFFT->forward(channel.window.data(), channel.fdlRe.data() + offset,
                                     channel.fdlIm.data() + offset);
    }
}

void ConvolutionEffect::computeTail(int slotIndex, bool previous) noexcept {
    const Slot& slot = slots_[slotIndex];
    auto& channels = buffers_->channels;
    const int partitions = slot.partitionCount.load(std::memory_order_relaxed);
    if (partitions <= 0) {
        for (auto& channel : channels)
            zero(previous ? channel.outFifoPrev : channel.outFifo);
        return;
    }
    const bool trueStereo = slot.trueStereo.load(std::memory_order_relaxed);
    const auto used = static_cast<std::size_t>(std::min<std::int64_t>(fdlFilled_, partitions));
    float* accRe = buffers_->accRe.data();
    float* accIm = buffers_->accIm.data();
    for (std::size_t out = 0; out < 2; ++out) {
        std::fill_n(accRe, kBinCount, 0.0f);
        std::fill_n(accIm, kBinCount, 0.0f);
        for (std::size_t in = 0; in < 2; ++in) {
            if (!trueStereo && in != out)
                continue;
            const std::size_t path = 2 * in + out;
            const float* irRe = slot.irRe[path].data();
            const float* irIm = slot.irIm[path].data();
            const ChannelState& source = channels[in];
            for (std::size_t k = 0; k < used; ++k) {
                const std::size_t line =
                    ((static_cast<std::size_t>(fdlHead_) + kDepth - k) % kDepth) * kBinCount;
                dsp::complexMultiplyAccumulate(source.fdlRe.data() + line,
                                               source.fdlIm.data() + line, irRe + kBinCount * k,
                                               irIm + kBinCount * k, accRe, accIm, kBinCount);
            }
        }
        ChannelState& target = channels[out];
        buffers_->renderFFT->inverse(accRe, accIm, target.timeOut.data());
        dsp::scale(target.timeOut.data() + kPartition, kTailScale,
                   previous ? target.outFifoPrev.data() : target.outFifo.data(), kPartition);
    }
}

} // namespace tavrin
