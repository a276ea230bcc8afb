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
constexpr std::size_t kChunk = ConvolutionEffect::kMaxChunkFrames;
constexpr std::size_t kMaxLength = ConvolutionEffect::kMaxResponseFrames;

/// Non-uniform partitions: the first taps run directly in the time domain; level i
/// then covers taps [P_i, P_(i+1)) (the last one up to the longest response) in
/// partitions of P_i taps. A level's partition j multiplies the input spectrum of j
/// periods ago, and its overlap-save output for the next P_i samples is complete the
/// moment the newest P_i inputs are in, because every tap it carries lies at least P_i
/// samples back: no latency is added at any level, and long responses cost a few large
/// transforms instead of hundreds of small products.
constexpr std::array<std::size_t, ConvolutionEffect::kLevels> kLevelSize{64, 512, 4096, 16384};
constexpr std::size_t kHeadTaps = kLevelSize[0];
constexpr std::size_t kHeadHistory = kHeadTaps - 1;
constexpr std::size_t kLongestLevel = kLevelSize.back();

constexpr std::size_t levelEnd(std::size_t level) {
    return level + 1 < kLevelSize.size() ? kLevelSize[level + 1] : kMaxLength;
}
constexpr std::size_t levelBins(std::size_t level) {
    return kLevelSize[level] + 1;
}
/// The level whose partition is the 512-frame block: a call that brings a whole,
/// aligned block runs taps 64-511 through this level's transform of that very block
/// instead of through the smallest level (one transform per block instead of eight).
constexpr std::size_t kBlockLevel = 1;
/// The longest level pays for its inverse transforms only when it carries at least this
/// many partitions. A shorter tail stays in the level before it as a few more products:
/// that level's transforms run anyway, and its partitions are a quarter the size.
constexpr std::size_t kLongestLevelMinPartitions = 3;
/// The furthest tap the level before the longest carries when the longest is unused.
constexpr std::size_t kSecondLongestReach = kLongestLevel * kLongestLevelMinPartitions;
/// Where a level's taps end for a response of `length` taps.
constexpr std::size_t levelEndFor(std::size_t level, std::size_t length) {
    const bool longestUsed = length > kSecondLongestReach;
    if (!longestUsed && level + 2 == kLevelSize.size())
        return length;
    if (!longestUsed && level + 1 == kLevelSize.size())
        return kLevelSize[level];
    return levelEnd(level);
}
/// Partitions a level holds at most.
constexpr std::size_t levelPartitionsMax(std::size_t level) {
    const std::size_t reach =
        level + 2 == kLevelSize.size() ? kSecondLongestReach : levelEnd(level);
    return (reach - kLevelSize[level]) / kLevelSize[level];
}
/// A level's delay-line depth; the block level keeps the newest block's spectrum too.
constexpr std::size_t levelDepth(std::size_t level) {
    return levelPartitionsMax(level) + (level == kBlockLevel ? 1 : 0);
}
static_assert(levelEnd(kLevelSize.size() - 1) % kLongestLevel == 0);
static_assert(kLevelSize[kBlockLevel] == kPartition && kLevelSize[kBlockLevel - 1] == kHeadTaps);
constexpr std::size_t kMaxLevelDepth = [] {
    std::size_t most = 0;
    for (std::size_t l = 0; l < kLevelSize.size(); ++l)
        most = std::max(most, levelDepth(l));
    return most;
}();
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

using SpectrumProduct = dsp::ComplexProduct;

typedef float Float8 __attribute__((vector_size(32)));

} // namespace

struct ConvolutionEffect::Slot {
    /// Per level, per path: the level's partition spectra, partition j at offset
    /// bins × j (contiguous, in the order the delay line is read).
    std::array<std::array<std::vector<float>, kPaths>, kLevels> irRe;
    std::array<std::array<std::vector<float>, kPaths>, kLevels> irIm;
    std::array<std::vector<float>, kPaths> headRev; ///< the direct taps, reversed
    /// Per path: taps 64-511 at the block level's transform size (one partition).
    std::array<std::vector<float>, kPaths> blockRe, blockIm;
    /// Partitions in use per level; written before the publish, read after it.
    std::array<int, kLevels> levelPartitions{};
    std::atomic<int> partitionCount{0};
    std::atomic<bool> trueStereo{false};
    std::atomic<bool> hasIR{false};
};

struct ConvolutionEffect::ChannelState {
    /// Per level: the delay line of input spectra (depth × bins, contiguous ring), the
    /// transform window (the previous P inputs, then the newest P), and the level's
    /// output for the current P samples from the published and the previous slot.
    std::array<std::vector<float>, kLevels> fdlRe, fdlIm, window, out, outPrev;
    /// The newest inputs, as many as the longest level needs (a ring).
    std::vector<float> history = std::vector<float>(kLongestLevel, 0.0f);
    std::vector<float> headIn = std::vector<float>(kHeadHistory + kChunk, 0.0f);
    std::vector<float> headOut = std::vector<float>(kChunk, 0.0f);
    std::vector<float> headOutPrev = std::vector<float>(kChunk, 0.0f);

    ChannelState() {
        for (std::size_t l = 0; l < kLevels; ++l) {
            fdlRe[l].assign(levelDepth(l) * levelBins(l), 0.0f);
            fdlIm[l].assign(levelDepth(l) * levelBins(l), 0.0f);
            window[l].assign(2 * kLevelSize[l], 0.0f);
            out[l].assign(kLevelSize[l], 0.0f);
            outPrev[l].assign(kLevelSize[l], 0.0f);
        }
    }
};

struct ConvolutionEffect::Buffers {
    std::array<ChannelState, 2> channels;
    std::vector<float> headTemp = std::vector<float>(kChunk, 0.0f);
    std::vector<float> accRe = std::vector<float>(kLongestLevel + 1, 0.0f);
    std::vector<float> accIm = std::vector<float>(kLongestLevel + 1, 0.0f);
    std::vector<float> timeOut = std::vector<float>(2 * kLongestLevel, 0.0f);
    /// Main-thread partitioning work area.
    std::vector<float> partitionWork = std::vector<float>(2 * kLongestLevel, 0.0f);
    /// Per level: the render thread's transforms and the main thread's partitioning
    /// each have their own plans and work buffers, so a publication never disturbs a
    /// render call. Planned once, when the buffers are first needed.
    std::array<std::unique_ptr<dsp::RealFFT>, kLevels> renderFFT;
    std::array<std::unique_ptr<dsp::RealFFT>, kLevels> partitionFFT;
    /// Per level: the newest spectrum's delay-line slot and how many slots hold input.
    std::array<std::size_t, kLevels> fdlHead{};
    std::array<std::size_t, kLevels> fdlFilled{};
    /// False after a whole-block call: the smallest level's delay line and the block
    /// level's output are brought up to date when a shorter call next needs them.
    bool smallLevelsCurrent = true;
};

ConvolutionEffect::ConvolutionEffect()
    : slots_(std::make_unique<Slot[]>(2)) {
    smoothing_ = Smoother::coefficient(0.005, sampleRate_);
    irBlendStep_ = static_cast<float>(1.0 / std::max(1.0, 0.005 * sampleRate_));
}

ConvolutionEffect::~ConvolutionEffect() = default;

// MARK: - Main thread

void ConvolutionEffect::prepare(std::int64_t /*channels*/, double sampleRate,
                                std::int64_t /*maxBlockFrames*/) {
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
    // A sample beyond the usable range would overflow every output block into silence:
    // such a response counts as none, whoever made it.
    if (!impulse_ || impulse_->channels.empty() || impulse_->channels.front().empty() ||
        !impulse_->hasUsableSamples()) {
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
    for (std::size_t l = 0; l < kLevels; ++l) {
        buffers->renderFFT[l] = std::make_unique<dsp::RealFFT>(2 * kLevelSize[l]);
        buffers->partitionFFT[l] = std::make_unique<dsp::RealFFT>(2 * kLevelSize[l]);
        if (!buffers->renderFFT[l]->isValid() || !buffers->partitionFFT[l]->isValid())
            return false;
    }
    for (int s = 0; s < 2; ++s) {
        for (int p = 0; p < kPaths; ++p) {
            for (std::size_t l = 0; l < kLevels; ++l) {
                slots_[s].irRe[l][p].assign(levelPartitionsMax(l) * levelBins(l), 0.0f);
                slots_[s].irIm[l][p].assign(levelPartitionsMax(l) * levelBins(l), 0.0f);
            }
            slots_[s].headRev[p].assign(kHeadTaps, 0.0f);
            slots_[s].blockRe[p].assign(levelBins(kBlockLevel), 0.0f);
            slots_[s].blockIm[p].assign(levelBins(kBlockLevel), 0.0f);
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
    // Reported in 512-tap partitions after the first 512 taps, whatever the layout.
    const std::size_t partitions = std::min((std::max(length, kPartition) - 1) / kPartition,
                                            static_cast<std::size_t>(kMaxTailPartitions));
    for (std::size_t l = 0; l < kLevels; ++l) {
        const std::size_t size = kLevelSize[l];
        const std::size_t end = std::min(length, levelEndFor(l, length));
        slot.levelPartitions[l] = end > size ? int((end - size + size - 1) / size) : 0;
    }
    auto& work = buffers_->partitionWork;
    for (int path = 0; path < kPaths; ++path) {
        auto& head = slot.headRev[path];
        zero(head);
        if (sources[path] < 0)
            continue;
        const auto& c = channels[static_cast<std::size_t>(sources[path])];
        const std::size_t available = std::min(c.size(), length);
        for (std::size_t j = 0; j < kHeadTaps; ++j) {
            const std::size_t tap = kHeadTaps - 1 - j;
            head[j] = tap < available ? c[tap] : 0.0f;
        }
        {
            const std::size_t size = kLevelSize[kBlockLevel];
            std::fill_n(work.begin(), 2 * size, 0.0f);
            if (kHeadTaps < available)
                std::copy(c.begin() + static_cast<std::ptrdiff_t>(kHeadTaps),
                          c.begin() + static_cast<std::ptrdiff_t>(std::min(size, available)),
                          work.begin() + static_cast<std::ptrdiff_t>(kHeadTaps));
            buffers_->partitionFFT[kBlockLevel]->forward(work.data(), slot.blockRe[path].data(),
                                                         slot.blockIm[path].data());
        }
        for (std::size_t l = 0; l < kLevels; ++l) {
            const std::size_t size = kLevelSize[l];
            const std::size_t bins = levelBins(l);
            for (std::size_t j = 0; j < std::size_t(slot.levelPartitions[l]); ++j) {
                const std::size_t begin = size * (j + 1);
                const std::size_t end = std::min(begin + size, available);
                std::fill_n(work.begin(), 2 * size, 0.0f);
                if (begin < end)
                    std::copy(c.begin() + static_cast<std::ptrdiff_t>(begin),
                              c.begin() + static_cast<std::ptrdiff_t>(end), work.begin());
                buffers_->partitionFFT[l]->forward(work.data(),
                                                   slot.irRe[l][path].data() + bins * j,
                                                   slot.irIm[l][path].data() + bins * j);
            }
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
        // The delay lines need no zeroing: fdlFilled bounds what a level reads, and
        // every slot it reads is written after this clear.
        for (auto& channel : buffers_->channels) {
            for (std::size_t l = 0; l < kLevels; ++l) {
                zero(channel.window[l]);
                zero(channel.out[l]);
                zero(channel.outPrev[l]);
            }
            zero(channel.history);
            zero(channel.headIn);
            zero(channel.headOut);
            zero(channel.headOutPrev);
        }
        buffers_->fdlHead.fill(0);
        buffers_->fdlFilled.fill(0);
        buffers_->smallLevelsCurrent = true;
    }
    framesSinceClear_ = 0;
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
        // What the levels computed with the old response plays on as the previous path;
        // the new response's output for the same periods comes from the delay lines at
        // once, so no level waits for its next boundary to be heard with it.
        for (auto& channel : buffers_->channels)
            for (std::size_t l = 0; l < kLevels; ++l)
                std::copy(channel.out[l].begin(), channel.out[l].end(), channel.outPrev[l].begin());
        for (std::size_t l = 0; l < kLevels; ++l)
            computeLevel(generation & 1, l, false);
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
    // Between two boundaries of the shortest level no level's output changes: add the
    // levels' outputs to the head's a stretch at a time, then mix sample by sample.
    std::size_t release = irBlendHeld_ ? n + 1 : 0; // first frame no longer held
    for (std::size_t pos = 0; pos < n;) {
        const auto at = static_cast<std::size_t>(framesSinceClear_);
        if (at % kPartition == 0 && n - pos >= kPartition) {
            processWholeBlock(frames + pos * static_cast<std::size_t>(stride), pos, stride,
                              published, previous, blending);
            pos += kPartition;
            if (release > n)
                release = pos;
            continue;
        }
        if (!buffers_->smallLevelsCurrent)
            catchUpSmallLevels(published, previous, blending);
        const std::size_t len = std::min(n - pos, kHeadTaps - (at & (kHeadTaps - 1)));
        const std::size_t ring = at & (kLongestLevel - 1); // a stretch never wraps
        for (std::size_t i = 0; i < len; ++i) {
            const float* frame = frames + (pos + i) * static_cast<std::size_t>(stride);
            left.history[ring + i] = frame[0];
            right.history[ring + i] = frame[1];
        }
        for (auto* channel : {&left, &right}) {
            for (std::size_t l = 0; l < kLevels; ++l) {
                const std::size_t offset = at & (kLevelSize[l] - 1);
                dsp::add(channel->headOut.data() + pos, channel->out[l].data() + offset,
                         channel->headOut.data() + pos, len);
                if (blending)
                    dsp::add(channel->headOutPrev.data() + pos, channel->outPrev[l].data() + offset,
                             channel->headOutPrev.data() + pos, len);
            }
        }
        const std::size_t next = at + len;
        framesSinceClear_ = static_cast<std::int64_t>(next);
        pos += len;
        if (next % kHeadTaps == 0) {
            for (std::size_t l = 0; l < kLevels && next % kLevelSize[l] == 0; ++l) {
                transformInput(l, next);
                computeLevel(published, l, false);
                if (blending)
                    computeLevel(previous, l, true);
            }
            if (next % kPartition == 0 && release > n)
                release = pos;
        }
    }
    // Settled gains give their targets every frame: the same sums without the two
    // smoothers' recursions in the loop.
    const bool settled = !blending && wetGain.isSettled(targetWet) && mix.isSettled(targetMix);
    for (std::size_t i = 0; settled && i < n; ++i) {
        float* frame = frames + i * static_cast<std::size_t>(stride);
        const float xLeft = frame[0];
        const float xRight = frame[1];
        frame[0] = xLeft + (left.headOut[i] * targetWet - xLeft) * targetMix;
        frame[1] = xRight + (right.headOut[i] * targetWet - xRight) * targetMix;
    }
    for (std::size_t i = 0; !settled && i < n; ++i) {
        float* frame = frames + i * static_cast<std::size_t>(stride);
        const float xLeft = frame[0];
        const float xRight = frame[1];
        float wetLeft = left.headOut[i];
        float wetRight = right.headOut[i];
        if (blending) {
            const float prevLeft = left.headOutPrev[i];
            const float prevRight = right.headOutPrev[i];
            wetLeft = prevLeft + (wetLeft - prevLeft) * irBlend_;
            wetRight = prevRight + (wetRight - prevRight) * irBlend_;
            if (i >= release)
                irBlend_ = std::min(1.0f, irBlend_ + irBlendStep_);
        }
        const float g = wetGain.next(targetWet);
        const float m = mix.next(targetMix);
        frame[0] = xLeft + (wetLeft * g - xLeft) * m;
        frame[1] = xRight + (wetRight * g - xRight) * m;
    }
    if (release <= n)
        irBlendHeld_ = false;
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
    dsp::correlate(left.headIn.data(), slot.headRev[0].data(), outLeft, n, kHeadTaps);
    if (trueStereo) {
        dsp::correlate(right.headIn.data(), slot.headRev[2].data(), temp, n, kHeadTaps);
        dsp::add(outLeft, temp, outLeft, n);
    }
    dsp::correlate(right.headIn.data(), slot.headRev[3].data(), outRight, n, kHeadTaps);
    if (trueStereo) {
        dsp::correlate(left.headIn.data(), slot.headRev[1].data(), temp, n, kHeadTaps);
        dsp::add(outRight, temp, outRight, n);
    }
}

void ConvolutionEffect::processWholeBlock(const float* frames, std::size_t pos, std::int64_t stride,
                                          int published, int previous, bool blending) noexcept {
    auto& buffers = *buffers_;
    auto& left = buffers.channels[0];
    auto& right = buffers.channels[1];
    const auto at = static_cast<std::size_t>(framesSinceClear_);
    const std::size_t ring = at & (kLongestLevel - 1); // a block never wraps
    for (std::size_t i = 0; i < kPartition; ++i) {
        left.history[ring + i] = frames[i * static_cast<std::size_t>(stride)];
        right.history[ring + i] = frames[i * static_cast<std::size_t>(stride) + 1];
    }
    const std::size_t next = at + kPartition;
    // The block's own spectrum is in: taps 64 on of the block level answer this block.
    transformInput(kBlockLevel, next);
    computeBlock(published, pos, false);
    if (blending)
        computeBlock(previous, pos, true);
    for (auto* channel : {&left, &right}) {
        for (std::size_t l = kBlockLevel + 1; l < kLevels; ++l) {
            const std::size_t offset = at & (kLevelSize[l] - 1);
            dsp::add(channel->headOut.data() + pos, channel->out[l].data() + offset,
                     channel->headOut.data() + pos, kPartition);
            if (blending)
                dsp::add(channel->headOutPrev.data() + pos, channel->outPrev[l].data() + offset,
                         channel->headOutPrev.data() + pos, kPartition);
        }
    }
    framesSinceClear_ = static_cast<std::int64_t>(next);
    for (std::size_t l = kBlockLevel + 1; l < kLevels && next % kLevelSize[l] == 0; ++l) {
        transformInput(l, next);
        computeLevel(published, l, false);
        if (blending)
            computeLevel(previous, l, true);
    }
    buffers.smallLevelsCurrent = false;
}

void ConvolutionEffect::computeBlock(int slotIndex, std::size_t pos, bool previous) noexcept {
    const Slot& slot = slots_[slotIndex];
    auto& buffers = *buffers_;
    constexpr std::size_t level = kBlockLevel;
    constexpr std::size_t size = kLevelSize[level];
    constexpr std::size_t depth = levelDepth(level);
    constexpr std::size_t bins = levelBins(level);
    const std::size_t filled = buffers.fdlFilled[level];
    // Partition j of the level multiplies the spectrum of j + 1 blocks ago.
    const auto used =
        std::min<std::size_t>(filled - 1, static_cast<std::size_t>(slot.levelPartitions[level]));
    const bool trueStereo = slot.trueStereo.load(std::memory_order_relaxed);
    const std::size_t head = buffers.fdlHead[level];
    for (std::size_t out = 0; out < 2; ++out) {
        SpectrumProduct products[2 * (kMaxLevelDepth + 1)];
        std::size_t count = 0;
        for (std::size_t in = 0; in < 2; ++in) {
            if (!trueStereo && in != out)
                continue;
            const std::size_t path = 2 * in + out;
            const ChannelState& source = buffers.channels[in];
            const float* xRe = source.fdlRe[level].data();
            const float* xIm = source.fdlIm[level].data();
            products[count++] = {xRe + head * bins, xIm + head * bins, slot.blockRe[path].data(),
                                 slot.blockIm[path].data()};
            for (std::size_t k = 0; k < used; ++k) {
                const std::size_t line = ((head + depth - 1 - k) % depth) * bins;
                products[count++] = {xRe + line, xIm + line,
                                     slot.irRe[level][path].data() + bins * k,
                                     slot.irIm[level][path].data() + bins * k};
            }
        }
        dsp::sumOfComplexProducts(products, count, buffers.accRe.data(), buffers.accIm.data(),
                                  bins);
        buffers.renderFFT[level]->inverse(buffers.accRe.data(), buffers.accIm.data(),
                                          buffers.timeOut.data());
        ChannelState& target = buffers.channels[out];
        float* wet = (previous ? target.headOutPrev : target.headOut).data() + pos;
        // The head's output is already there; the transform's scale folds into the sum.
        const float scale = 1.0f / static_cast<float>(2 * size);
        const float* y = buffers.timeOut.data() + size;
        // Eight at a time, each read before it is written: otherwise the compiler must
        // assume `wet` and `y` overlap and goes element by element.
        static_assert(size % 8 == 0);
        for (std::size_t i = 0; i < size; i += 8) {
            Float8 w, v;
            std::memcpy(&w, wet + i, sizeof w);
            std::memcpy(&v, y + i, sizeof v);
            w += v * scale;
            std::memcpy(wet + i, &w, sizeof w);
        }
    }
}

void ConvolutionEffect::catchUpSmallLevels(int published, int previous, bool blending) noexcept {
    // Only whole blocks ran since these levels were last current, so the time is a block
    // boundary. The smallest level's delay line is rebuilt from the input history, and
    // both levels' outputs for the current period are computed.
    auto& buffers = *buffers_;
    const auto now = static_cast<std::size_t>(framesSinceClear_);
    constexpr std::size_t small = kBlockLevel - 1;
    const std::size_t count = std::min(levelDepth(small), now / kLevelSize[small]);
    buffers.fdlFilled[small] = 0;
    // The window's newer half as it stood one period before the first rebuilt one.
    const std::size_t size = kLevelSize[small];
    const std::size_t end = now - count * size;
    for (auto& channel : buffers.channels) {
        float* window = channel.window[small].data();
        std::fill_n(window, 2 * size, 0.0f);
        if (end >= size)
            std::memcpy(window + size,
                        channel.history.data() + ((end - size) & (kLongestLevel - 1)),
                        sizeof(float) * size);
    }
    for (std::size_t k = count; k-- > 0;)
        transformInput(small, now - k * kLevelSize[small]);
    for (std::size_t level : {small, kBlockLevel}) {
        computeLevel(published, level, false);
        if (blending)
            computeLevel(previous, level, true);
    }
    buffers.smallLevelsCurrent = true;
}

void ConvolutionEffect::transformInput(std::size_t level, std::size_t frames) noexcept {
    const std::size_t size = kLevelSize[level];
    const std::size_t depth = levelDepth(level);
    const std::size_t bins = levelBins(level);
    auto& buffers = *buffers_;
    buffers.fdlHead[level] = (buffers.fdlHead[level] + 1) % depth;
    buffers.fdlFilled[level] = std::min(depth, buffers.fdlFilled[level] + 1);
    const std::size_t offset = buffers.fdlHead[level] * bins;
    // The newest `size` inputs end at `frames`; in the ring they may wrap once.
    const std::size_t first = (frames - size) & (kLongestLevel - 1);
    const std::size_t straight = std::min(size, kLongestLevel - first);
    for (auto& channel : buffers.channels) {
        float* window = channel.window[level].data();
        std::memcpy(window, window + size, sizeof(float) * size);
        std::memcpy(window + size, channel.history.data() + first, sizeof(float) * straight);
        std::memcpy(window + size + straight, channel.history.data(),
                    sizeof(float) * (size - straight));
        buffers.renderFFT[level]->forward(window, channel.fdlRe[level].data() + offset,
                                          channel.fdlIm[level].data() + offset);
    }
}

void ConvolutionEffect::computeLevel(int slotIndex, std::size_t level, bool previous) noexcept {
    const Slot& slot = slots_[slotIndex];
    auto& buffers = *buffers_;
    auto& channels = buffers.channels;
    const std::size_t size = kLevelSize[level];
    const std::size_t depth = levelDepth(level);
    const std::size_t bins = levelBins(level);
    const auto used = std::min<std::size_t>(buffers.fdlFilled[level],
                                            static_cast<std::size_t>(slot.levelPartitions[level]));
    if (used == 0) {
        for (auto& channel : channels)
            zero(previous ? channel.outPrev[level] : channel.out[level]);
        return;
    }
    const bool trueStereo = slot.trueStereo.load(std::memory_order_relaxed);
    float* accRe = buffers.accRe.data();
    float* accIm = buffers.accIm.data();
    const std::size_t head = buffers.fdlHead[level];
    for (std::size_t out = 0; out < 2; ++out) {
        SpectrumProduct products[2 * kMaxLevelDepth];
        std::size_t count = 0;
        for (std::size_t in = 0; in < 2; ++in) {
            if (!trueStereo && in != out)
                continue;
            const std::size_t path = 2 * in + out;
            const float* irRe = slot.irRe[level][path].data();
            const float* irIm = slot.irIm[level][path].data();
            const ChannelState& source = channels[in];
            for (std::size_t k = 0; k < used; ++k) {
                const std::size_t line = ((head + depth - k) % depth) * bins;
                products[count++] = {source.fdlRe[level].data() + line,
                                     source.fdlIm[level].data() + line, irRe + bins * k,
                                     irIm + bins * k};
            }
        }
        dsp::sumOfComplexProducts(products, count, accRe, accIm, bins);
        ChannelState& target = channels[out];
        buffers.renderFFT[level]->inverse(accRe, accIm, buffers.timeOut.data());
        // One forward transform of each operand and one inverse scale by the FFT size;
        // the partition spectra are stored unscaled.
        dsp::scale(buffers.timeOut.data() + size, 1.0f / static_cast<float>(2 * size),
                   (previous ? target.outPrev[level] : target.out[level]).data(), size);
    }
}

} // namespace tavrin
