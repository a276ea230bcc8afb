/*
 * Renders one slot of the plug-in stage in place in an interleaved float block, and puts the
 * received audio back when the source misbehaves. load() sets the source up and arms the node
 * last; render() then keeps a dry copy of the touched channels, lets renderSource() write the wet
 * signal over the block, scans the result for samples that are not finite and glides between dry
 * and wet. A failure latches failed_, which turns later render calls away until load() or
 * setFailed() clears it. The flags are atomic, but source_, instance_ and the fault counters are
 * plain members, so loading, unloading and rate changes must not overlap a render call.
 */
#include "features/pluginhost/AUHostNode.h"

#include "engine/dsp/Smoother.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace tavrin {

namespace {

// Exponent bits all ones: NaN or an infinity.
inline bool notFinite(float x) noexcept {
    // memcpy reads the bits without breaking the aliasing rules, as a pointer cast would. 1.0f is
    // 0x3f800000 and fails the mask test; infinity is 0x7f800000 and passes it, and a NaN differs
    // from that only in bits the mask drops.
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// GCC's -O2 vectorises a loop only when its count is known: runs of sixteen samples,
// then the rest one by one.
constexpr std::int64_t kRun = 16;

// Any sample of the block NaN or infinite, branch-free.
bool anyNotFinite(const float* block, std::int64_t samples) noexcept {
    std::uint32_t allOnes = 0;
    std::int64_t i = 0;
    // With 40 samples this loop takes 0 to 31 in two runs and stops, as 32 + 16 exceeds 40; the
    // loop below takes the last 8. A block shorter than one run goes there whole.
    for (; i + kRun <= samples; i += kRun)
        for (std::int64_t k = 0; k < kRun; ++k)
            allOnes |= std::uint32_t(notFinite(block[i + k]));
    for (; i < samples; ++i)
        allOnes |= std::uint32_t(notFinite(block[i]));
    return allOnes != 0;
}

// Applies `op` to the touched channels' samples; one run of samples when no channel lies
// beyond them, so the loop vectorises.
template <typename Op>
void forTouched(float* block, std::int64_t frames, std::int64_t channels, std::int64_t touched,
                Op op) noexcept {
    // Holds for mono and stereo, where the touched samples are contiguous. With 6 channels and 2
    // touched, the loop at the end skips samples 2 to 5 of each frame instead.
    if (touched == channels) {
        const std::int64_t samples = frames * channels;
        std::int64_t i = 0;
        for (; i + kRun <= samples; i += kRun)
            for (std::int64_t k = 0; k < kRun; ++k)
                block[i + k] = op(block[i + k]);
        for (; i < samples; ++i)
            block[i] = op(block[i]);
        return;
    }
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t c = 0; c < touched; ++c)
            block[f * channels + c] = op(block[f * channels + c]);
}

} // namespace

// dry_ holds two interleaved channels, so 512 frames need 1024 floats there and 512 in each of the
// planar buffers.
AUHostNode::AUHostNode(std::int32_t maxFrames)
    : maxFrames_(maxFrames)
    , left_(std::make_unique<float[]>(std::size_t(maxFrames)))
    , right_(std::make_unique<float[]>(std::size_t(maxFrames)))
    , dry_(std::make_unique<float[]>(2 * std::size_t(maxFrames))) {}

AUHostNode::~AUHostNode() {
    unload();
}

bool AUHostNode::load(const QUuid& id, const AURenderSource& source, double sampleRate,
                      std::string* failureText) {
    // The old instance must be torn down before source_ is overwritten below, since that may
    // release its last owner while instance_ still points at it.
    unload();
    id_ = id;
    source_ = source;
    sampleTime_.store(0.0);
    faultCallCount_ = 0;
    overBudgetRun_ = 0;
    sampleRate_.store(sampleRate);
    failed_.store(false);
    bypassed_.store(false);
    // Starting at 0 makes a newly loaded node fade in from the dry signal instead of jumping to
    // the wet one.
    curMix_.store(0.0f);
    if (source.kind == AURenderSource::Kind::unit) {
        if (!source.instance) {
            if (failureText)
                *failureText = "AU format/callback setup failed (in=-10867 out=-10867 "
                               "max=-10867 cb=-10867)";
            return false;
        }
        const std::int32_t status = source.instance->setUp(sampleRate, maxFrames_);
        if (status != 0) {
            // instance_ is not set yet, so a later unload() would not tear down a set-up that
            // failed halfway.
            source.instance->tearDown();
            if (failureText)
                *failureText = fmt::format("AudioUnitInitialize failed: {}", status);
            return false;
        }
        // The raw pointer stays valid because source_ keeps a share of the instance until unload()
        // resets it.
        instance_ = source.instance.get();
        latencySeconds_.store(source.instance->latencySeconds());
    }
    isLoaded_.store(true);
    // Stored last because render() tests it first: a thread that sees the node armed also sees
    // everything set above.
    armed_.store(true);
    return true;
}

void AUHostNode::unload() {
    // Disarming comes first, so a render call that starts later returns at once. The teardown must
    // precede the release of source_.instance, or instance_ would dangle. A second call finds
    // instance_ null and does nothing more.
    armed_.store(false);
    isLoaded_.store(false);
    latencySeconds_.store(0.0);
    if (instance_ != nullptr)
        instance_->tearDown();
    instance_ = nullptr;
    source_.instance.reset();
}

bool AUHostNode::isBoundToAnotherRate(double sampleRate) const {
    if (!isLoaded_.load() || source_.kind != AURenderSource::Kind::unit || instance_ == nullptr)
        return false;
    // A plug-in without a fixed rate gives an empty optional and so false: changeSampleRate() is
    // enough for it.
    const std::optional<double> bound = instance_->boundSampleRate();
    return bound && *bound != sampleRate;
}

bool AUHostNode::changeSampleRate(double sampleRate, std::string* failureText) {
    // Nothing to re-initialise counts as success. The new rate is not recorded, which is harmless
    // for the test sources: sampleRate_ serves only the time budget of a unit.
    if (!isLoaded_.load() || source_.kind != AURenderSource::Kind::unit || instance_ == nullptr)
        return true;
    instance_->tearDown();
    const std::int32_t status = instance_->setUp(sampleRate, maxFrames_);
    if (status != 0) {
        // The instance is torn down at this point but instance_ still points at it; the flag is
        // what keeps render() from calling into it.
        failed_.store(true);
        if (failureText)
            *failureText = fmt::format("AU rate change to {:f} Hz failed (in=0 out=0 max=0 cb=0 "
                                       "init={}) — node flagged failed",
                                       sampleRate, status);
        return false;
    }
    sampleTime_.store(0.0);
    sampleRate_.store(sampleRate);
    // Late calls counted against the old rate's budget must not add up with those at the new rate.
    overBudgetRun_ = 0;
    latencySeconds_.store(instance_->latencySeconds());
    return true;
}

void AUHostNode::render(float* block, std::int64_t frames, std::int64_t channels,
                        bool fadeOut) noexcept {
    if (!armed_.load() || frames <= 0 || channels <= 0 || failed_.load() || frames > maxFrames_) {
        // Each of these exits leaves the block as received, so the mix goes back to 0 and the node
        // fades in from dry when it next renders.
        curMix_.store(0.0f);
        return;
    }
    const bool bypassed = fadeOut || bypassed_.load();
    // The user's mix is kept apart from the bypass, so a node set to 0.7 glides to 0 when bypassed
    // and back to 0.7 afterwards.
    const float target = bypassed ? 0.0f : wet_.load();
    float mix = curMix_.load();
    // Settled fully dry (bypassed, or the user's mix at 0): nothing to render.
    if (mix == 0.0f && target == 0.0f)
        return;

    // The stores hold two channels: further channels are never touched.
    const std::int64_t touched = std::min<std::int64_t>(channels, 2);
    // The dry copy is packed to the touched channels: with 6 channels, the second sample of frame
    // 3 is block[19] but dry[7].
    float* dry = dry_.get();
    if (touched == channels) {
        std::memcpy(dry, block, std::size_t(frames * channels) * sizeof(float));
    } else {
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t c = 0; c < touched; ++c)
                dry[f * touched + c] = block[f * channels + c];
    }

    const std::int32_t status = renderSource(block, frames, channels, touched);
    lastRenderStatus_.store(status);

    // Branch-free over the whole block, so the scan vectorises; with no channel beyond
    // the second, the block is one run of samples.
    std::uint32_t allOnes = 0;
    if (touched == channels) {
        allOnes = std::uint32_t(anyNotFinite(block, frames * channels));
    } else {
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t c = 0; c < touched; ++c)
                allOnes |= std::uint32_t(notFinite(block[f * channels + c]));
    }
    // The scan sees only the result, so a NaN that was already in the input and passed through
    // fails the node too; the restore then puts it back as it came.
    const bool bad = status != 0 || allOnes != 0;
    if (bad) {
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t c = 0; c < touched; ++c)
                block[f * channels + c] = dry[f * touched + c];
        failed_.store(true);
        curMix_.store(0.0f);
        return;
    }

    // Fully wet and staying there: the block already holds the result.
    if (mix == 1.0f && target == 1.0f)
        return;
    Smoother glide(mix);
    glide.setCoefficient(mixSmoothing_.load());
    for (std::int64_t f = 0; f < frames; ++f) {
        // One step per frame, so both channels of a frame get the same mix. With d = 0.2, s = 0.6
        // and mix = 0.25 the sample becomes 0.2 + 0.4 × 0.25 = 0.3.
        mix = glide.next(target);
        for (std::int64_t c = 0; c < touched; ++c) {
            float& s = block[f * channels + c];
            const float d = dry[f * touched + c];
            s = d + (s - d) * mix;
        }
    }
    glide.settle(target);
    // The next block starts its glide from this value, so a fade runs on across blocks.
    curMix_.store(glide.current());
}

std::int32_t AUHostNode::renderSource(float* block, std::int64_t frames, std::int64_t channels,
                                      std::int64_t touched) noexcept {
    switch (source_.kind) {
    case AURenderSource::Kind::unit: {
        if (instance_ == nullptr)
            return AURenderSource::kUninitializedStatus;
        float* left = left_.get();
        float* right = right_.get();
        // The instance takes two separate channels. A mono block feeds its one channel to both
        // sides, and only the left output is written back.
        for (std::int64_t f = 0; f < frames; ++f) {
            left[f] = block[f * channels];
            right[f] = channels >= 2 ? block[f * channels + 1] : left[f];
        }
        // steady_clock reads the vDSO clock: no system call.
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t status = instance_->render(left, right, std::int32_t(frames));
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sampleTime_.store(sampleTime_.load() + double(frames));
        // Returns before anything is copied back and leaves the over-budget run as it was, though
        // the sample time has already moved on.
        if (status != 0)
            return status;
        // 480 frames at 48000 Hz allow 10 ms. Three calls in a row above that end in
        // kOverBudgetStatus on the third; one call within the budget sets the run back to 0.
        overBudgetRun_ = took > double(frames) / sampleRate_.load() ? overBudgetRun_ + 1 : 0;
        if (overBudgetRun_ >= kOverBudgetRenders)
            return AURenderSource::kOverBudgetStatus;
        for (std::int64_t f = 0; f < frames; ++f) {
            block[f * channels] = left[f];
            if (channels >= 2)
                block[f * channels + 1] = right[f];
        }
        return 0;
    }
    case AURenderSource::Kind::faultAfter:
        // With a count of 2, the first two calls pass the block through unchanged and the third
        // fails.
        if (faultCallCount_ < source_.count) {
            ++faultCallCount_;
            return 0;
        }
        return AURenderSource::kFaultStatus;
    case AURenderSource::Kind::testGain: {
        const float gain = source_.value;
        forTouched(block, frames, channels, touched, [gain](float s) { return s * gain; });
        return 0;
    }
    case AURenderSource::Kind::testClip: {
        const float ceiling = source_.value;
        // With a ceiling of 0.5, 0.8 becomes 0.5 and -0.8 becomes -0.5. A NaN stays NaN, as both
        // comparisons are false, so the scan in render() still catches it.
        forTouched(block, frames, channels, touched,
                   [ceiling](float s) { return std::max(std::min(s, ceiling), -ceiling); });
        return 0;
    }
    case AURenderSource::Kind::faultError:
        return AURenderSource::kFaultStatus;
    case AURenderSource::Kind::faultNaN: {
        // The first two samples the node touches, in block order.
        block[0] = std::numeric_limits<float>::quiet_NaN();
        // In mono the second touched sample belongs to the next frame, so a block of a single
        // frame gets just the NaN.
        if (touched >= 2)
            block[1] = std::numeric_limits<float>::infinity();
        else if (frames >= 2)
            block[channels] = std::numeric_limits<float>::infinity();
        return 0;
    }
    }
    return AURenderSource::kFaultStatus;
}

} // namespace tavrin
