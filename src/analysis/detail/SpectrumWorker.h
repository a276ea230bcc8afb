#pragma once

#include "analysis/RepeatingTimer.h"
#include "analysis/SpectrumTap.h"
#include "analysis/detail/WindowedFFT.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin::detail {

/// One analysed mono signal of the spectrum worker: a sliding history of the newest
/// `capacity` samples (zeros until audio arrives) and its 56 smoothed band values.
struct SpectrumLane {
    SpectrumLane(SpectrumTap tap, int capacity);

    SpectrumTap tap;
    int capacity;
    std::vector<float> sampleBuf; ///< newest sample last
    std::vector<float> readBuf;
    std::vector<float> smoothed; ///< published band values, 0 … 1
};

/// The spectrogram's second, longer FFT over one lane: 240 bands of total power,
/// corrected for the window's noise bandwidth, on a −60 … +6 dB scale, unsmoothed.
/// Threading: the spectrum worker's queue only.
class SpectrogramPass {
public:
    static constexpr int kBands = 240;

    SpectrogramPass(int laneIndex, int n, double sampleRate);

    int laneIndex() const { return laneIndex_; }
    int size() const { return fft_.size(); }
    const std::vector<std::pair<int, int>>& ranges() const { return ranges_; }
    /// The column for the lane's newest n samples; none without an FFT or when the
    /// lane's history is shorter than n.
    std::optional<std::vector<float>> column(const SpectrumLane& lane);

private:
    int laneIndex_;
    WindowedFFT fft_;
    std::vector<std::pair<int, int>> ranges_;
    float ampScale_;
    float enbw_;
    std::vector<float> out_;
};

/// The spectrum analyser's worker: every 33 ms (first after 80 ms) on the queue
/// "com.quarrowhill.tavrin.spectrum" it drains every lane's tap, recomputes the 56 bands
/// of each lane from a 4096-point FFT of its newest samples (the loudest bin per band,
/// window gain taken out, −78 … +6 dB mapped to 0 … 1, rising by 35 % and falling by
/// 12 % of the distance per analysis), runs the spectrogram pass when it has one, and
/// publishes, unless no lane received anything.
///
/// Threading: made, started and stopped on the main thread; tick() and analyze() on the
/// worker's queue (tests call tick() directly). stop() waits for a tick in progress.
/// Allocation: lanes, tables and FFTs at construction; a tick allocates only what it
/// publishes.
class SpectrumWorker {
public:
    static constexpr int kFFTSize = 4096;
    static constexpr int kBands = 56;
    using Publish = std::function<void(std::vector<std::vector<float>> bands,
                                       std::optional<std::vector<float>> column)>;

    SpectrumWorker(std::vector<SpectrumTap> taps, std::optional<int> spectrogramLane,
                   Publish publish, double sampleRate);
    ~SpectrumWorker();

    void start();
    void stop();
    void tick();
    /// Drains one lane and recomputes its bands; false when no frame arrived.
    bool analyze(SpectrumLane& lane);

    const std::vector<std::pair<int, int>>& binRanges() const { return binRanges_; }
    const std::vector<SpectrumLane>& lanes() const { return lanes_; }
    const SpectrogramPass* spectrogram() const { return spectrogram_.get(); }

private:
    std::unique_ptr<SpectrogramPass> spectrogram_;
    Publish publish_;
    WindowedFFT fft_;
    std::vector<std::pair<int, int>> binRanges_;
    float scale_;
    std::vector<SpectrumLane> lanes_;
    RepeatingTimer timer_;
};

} // namespace tavrin::detail
