// LV2 hosting: one render slot of the hosted LV2 plug-in stage.
#pragma once

#include "features/pluginhost/AURenderSource.h"

#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrin {

/// One slot of the plug-in stage's fixed pool: a set-up source and every buffer that
/// rendering it needs, with a 5 ms dry/wet crossfade and its own fault guard (a
/// render error or a sample that is not finite restores the block it received and
/// marks the node failed, so the audio always survives).
///
/// A plug-in's render call has a time budget: the duration of the audio it renders.
/// A plug-in that exceeds it on kOverBudgetRenders calls in a row fails the node like
/// a render error (the stage could not keep up with it anyway); one late call, as when
/// the thread is preempted, does not.
///
/// A node touches at most `maxFrames` frames and the first two channels of a block:
/// further channels pass as they came.
///
/// Threading: load(), unload(), changeSampleRate() and the setters on the main thread,
/// only while the render thread cannot reach the node (the stage guarantees it);
/// render() on the render thread. The flags both sides touch are single atomic words.
/// Buffers are allocated at construction, never after.
class AUHostNode {
public:
    explicit AUHostNode(std::int32_t maxFrames);
    ~AUHostNode();
    AUHostNode(const AUHostNode&) = delete;
    AUHostNode& operator=(const AUHostNode&) = delete;

    /// Unloads, then sets the source up at `sampleRate`. On failure the node stays not
    /// loaded (with the new id and source) and `failureText` says why. [main thread]
    bool load(const QUuid& id, const AURenderSource& source, double sampleRate,
              std::string* failureText);
    /// Disarms and tears the source down. [main thread]
    void unload();
    /// Re-initialises a loaded plug-in at a new rate; on failure the node is marked
    /// failed (it stays loaded and armed) and `failureText` says why. [main thread]
    bool changeSampleRate(double sampleRate, std::string* failureText);
    /// Whether the node holds a plug-in made for a fixed rate other than `sampleRate`
    /// (it needs a new instance, not a re-initialisation). [main thread]
    bool isBoundToAnotherRate(double sampleRate) const;
    /// Renders the first min(frames, maxFrames) frames of an interleaved block in
    /// place; `fadeOut` treats the node as bypassed (the stage is switched off).
    /// [audio thread]
    void render(float* block, std::int64_t frames, std::int64_t channels,
                bool fadeOut = false) noexcept;

    const QUuid& id() const { return id_; }
    const AURenderSource& source() const { return source_; }
    std::int32_t maxFrames() const { return maxFrames_; }

    // Flags shared with the render thread. Any thread.
    bool isLoaded() const { return isLoaded_.load(); }
    bool armed() const { return armed_.load(); }
    bool bypassed() const { return bypassed_.load(); }
    bool failed() const { return failed_.load(); }
    float curMix() const { return curMix_.load(); }
    std::int32_t lastRenderStatus() const { return lastRenderStatus_.load(); }
    double latencySeconds() const { return latencySeconds_.load(); }
    double sampleTime() const { return sampleTime_.load(); }

    void setArmed(bool armed) { armed_.store(armed); }
    void setBypassed(bool bypassed) { bypassed_.store(bypassed); }
    void setFailed(bool failed) { failed_.store(failed); }
    void setCurMix(float mix) { curMix_.store(mix); }
    void setSampleTime(double t) { sampleTime_.store(t); }
    void setMixSmoothing(float k) { mixSmoothing_.store(k); }
    /// The user's wet share while not bypassed, 0 (dry) to 1 (wet); the node glides to
    /// a new value like a bypass. Values outside, and NaN, are brought to the range.
    void setWet(float wet) { wet_.store(wet >= 0.0f ? std::min(wet, 1.0f) : 0.0f); }
    float wet() const { return wet_.load(); }

    static constexpr int kOverBudgetRenders = 3;

private:
    std::int32_t renderSource(float* block, std::int64_t frames, std::int64_t channels,
                              std::int64_t touched) noexcept;

    QUuid id_ = QUuid::createUuid();
    std::atomic<bool> isLoaded_{false};
    std::atomic<bool> armed_{false};
    std::atomic<bool> bypassed_{false};
    std::atomic<bool> failed_{false};
    std::atomic<float> curMix_{0.0f};
    std::atomic<float> mixSmoothing_{0.0f};
    std::atomic<float> wet_{1.0f};
    std::atomic<std::int32_t> lastRenderStatus_{0};
    std::atomic<double> latencySeconds_{0.0};
    std::atomic<double> sampleTime_{0.0};
    std::atomic<double> sampleRate_{48000.0};
    int overBudgetRun_ = 0; ///< render thread (reset by load)
    AURenderSource source_;
    PluginInstance* instance_ = nullptr; ///< set up while loaded; raw for the render thread
    std::int64_t faultCallCount_ = 0;    ///< render thread (reset by load)
    std::int32_t maxFrames_;
    std::unique_ptr<float[]> left_;
    std::unique_ptr<float[]> right_;
    std::unique_ptr<float[]> dry_; ///< 2 × maxFrames
};

} // namespace tavrin
