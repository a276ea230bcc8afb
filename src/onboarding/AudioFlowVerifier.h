#pragma once

#include "audioengine/AudioEngine.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

/// Proves that sound played into the plug-in's virtual device comes back on its input:
/// plays a short tone into the device with an IO proc of its own, listens to the
/// device's loopback input with another, and answers as soon as the captured signal is
/// loud and long enough. Non-destructive: it never changes the default output, the
/// engine's routing or any setting; both procs are removed before it answers.
///
/// Threading: main thread. The two IO procs run on the device's real-time thread and
/// share only atomics with the main thread.
class AudioFlowVerifier : public QObject {
    Q_OBJECT
public:
    struct Metrics {
        std::int64_t capturedBlocks = 0;
        /// Float values captured, every channel counted.
        std::int64_t capturedFrames = 0;
        double peak = 0;
        /// Of the last callback that delivered samples.
        double rms = 0;
        std::uint64_t ringFramesWrittenDelta = 0;
        std::uint64_t ringFramesReadDelta = 0;
        std::uint64_t underrunFrames = 0;
        bool operator==(const Metrics&) const = default;
    };

    struct Outcome {
        enum class Kind {
            success,
            engineNotRouting,
            captureUnavailable,
            toneUnavailable,
            silent,
            deviceMissing
        };
        Kind kind = Kind::deviceMissing;
        std::string message;            ///< engineNotRouting, captureUnavailable, toneUnavailable
        std::optional<Metrics> metrics; ///< success, silent
        bool operator==(const Outcome&) const = default;
    };

    /// What the verifier reads of the application's engine.
    struct EngineView {
        std::function<AudioEngine::Status()> status;
        /// The running bridge's counters; absent without a ring (read as zeros).
        std::function<std::optional<AudioEngine::BridgeDiagnostics>()> counters;
        static EngineView of(const AudioEngine& engine);
    };

    static constexpr double kToneFrequency = 440;
    static constexpr float kToneAmplitude = 0.18f;
    static constexpr double kToneSeconds = 2.2;
    static constexpr double kPollSeconds = 0.1;
    static constexpr double kPeakThreshold = 0.003;
    static constexpr double kMinimumCaptureSeconds = 0.2;
    static constexpr double kFallbackRate = 48000;

    static const char* const kEngineNotRunningMessage;
    static const char* const kCaptureUnavailableMessage;
    static const char* const kToneUnavailableMessage;

    explicit AudioFlowVerifier(QObject* parent = nullptr);
    ~AudioFlowVerifier() override;

    /// Answers once, on the main queue, after at most `listenSeconds` of listening (one
    /// poll interval more at worst). Dropped unanswered when the verifier is destroyed;
    /// its procs are removed then too.
    void verify(const EngineView& engine, double listenSeconds, std::function<void(Outcome)> done);

    /// The tone for `seconds` at `rate`: a sine of `amplitude` with 30 ms linear fades
    /// (a quarter of the tone at most), one value per frame.
    static std::vector<float> makeToneBuffer(double rate, double frequency, float amplitude,
                                             double seconds);

    struct Run;

private:
    void poll(const std::shared_ptr<Run>& run);
    void finishRun(const std::shared_ptr<Run>& run, bool heard);

    std::shared_ptr<Run> running_;
};

} // namespace tavrin
