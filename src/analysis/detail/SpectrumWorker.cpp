/*
 * Turns tapped audio into smoothed band levels and, if asked, spectrogram columns. Each lane pairs
 * a tap with a sliding history of its newest samples. On a tick analyze() drains each tap into its
 * history and updates that lane's bands; the spectrogram pass then reads the history of its chosen
 * lane, so it has to come after. Bands and column are published together.
 */
#include "analysis/detail/SpectrumWorker.h"

#include "analysis/SpectrumBands.h"
#include "analysis/detail/TapDrain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace std::chrono_literals;

namespace tavrin::detail {

namespace {

constexpr double kSpectrogramSeconds = 0.17;
// Display scale of the 56 bands: −78 dB reads 0, +6 dB (a full-scale sine) reads 1.
constexpr float kBandFloorDB = 78.0f;
constexpr float kBandSpanDB = 84.0f;
// Share of the remaining distance covered per update: a band at 0 heading for 1 reads 0.35, then
// 0.58, while one falling from 1 to 0 reads 0.88, then 0.77.
constexpr float kRise = 0.35f;
constexpr float kFall = 0.12f;
// Spectrogram scale: −60 dB reads 0, +6 dB reads 1.
constexpr float kColumnFloorDB = 60.0f;
constexpr float kColumnSpanDB = 66.0f;

// Maps an amplitude to 0 … 1 on a dB scale. The 1e-9 floor keeps log10 away from zero. An
// amplitude of 1 (0 dB) gives 78/84 = 0.93 on the band scale and 60/66 = 0.91 on the column scale.
float unitValue(float amp, float floorDB, float spanDB) {
    const float v = (20.0f * std::log10(std::max(1e-9f, amp)) + floorDB) / spanDB;
    return v <= 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

SpectrumLane::SpectrumLane(SpectrumTap t, int cap)
    : tap(std::move(t))
    , capacity(cap)
    , sampleBuf(std::size_t(cap))
    , readBuf(std::size_t(cap))
    , smoothed(std::size_t(SpectrumWorker::kBands)) {}

SpectrogramPass::SpectrogramPass(int laneIndex, int n, double sampleRate)
    : laneIndex_(laneIndex)
    , fft_(n)
    , ranges_(spectrum_bands::logBandRanges(kBands, n, sampleRate))
    , out_(std::size_t(kBands)) {
    const float s1 = fft_.windowSum();
    // Equals 2 / s1, dividing out the window's sum; the 1e-6 floor guards against a zero sum.
    ampScale_ = 2.0f / (std::max(1e-6f, s1 / float(n)) * float(n));
    // The window's equivalent noise bandwidth in bins, n·Σw²/(Σw)². A window spreads one tone over
    // several bins, and column() divides by this so that summing them does not overstate the tone.
    enbw_ = s1 > 0.0f ? float(n) * fft_.windowSquareSum() / (s1 * s1) : 1.0f;
}

std::optional<std::vector<float>> SpectrogramPass::column(const SpectrumLane& lane) {
    const int n = fft_.size();
    if (!fft_.isValid() || lane.capacity < n)
        return std::nullopt;
    // The newest samples are at the end of the history, so the FFT takes the last n.
    fft_.run(lane.sampleBuf.data() + (lane.capacity - n));
    if (ranges_.size() != out_.size())
        return out_;
    const std::vector<float>& mags = fft_.magnitudes();
    const int half = n / 2;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        float sum = 0.0f;
        for (int k = ranges_[i].first; k < std::min(ranges_[i].second, half); ++k)
            sum += mags[std::size_t(k)];
        // The FFT's values are treated as power: they are summed first and the root is taken
        // afterwards.
        const float amp = std::sqrt(sum / std::max(1e-6f, enbw_)) * ampScale_;
        out_[i] = unitValue(amp, kColumnFloorDB, kColumnSpanDB);
    }
    return out_;
}

SpectrumWorker::SpectrumWorker(std::vector<SpectrumTap> taps, std::optional<int> spectrogramLane,
                               Publish publish, double sampleRate)
    : publish_(std::move(publish))
    , fft_(kFFTSize)
    , binRanges_(spectrum_bands::logBandRanges(kBands, kFFTSize, sampleRate))
    , timer_("com.quarrowhill.tavrin.spectrum", 80ms, 33ms, [this] { tick(); }) {
    if (spectrogramLane)
        spectrogram_ = std::make_unique<SpectrogramPass>(
            *spectrogramLane, spectrum_bands::spectrogramFFTSize(sampleRate, kSpectrogramSeconds),
            sampleRate);
    const float coherentGain = std::max(1e-6f, fft_.windowSum() / float(kFFTSize));
    scale_ = 2.0f / (coherentGain * float(kFFTSize));
    // One history serves both FFTs, so it is as long as the longer one; each reads its own length
    // from the end.
    const int capacity = std::max(kFFTSize, spectrogram_ ? spectrogram_->size() : 0);
    lanes_.reserve(taps.size());
    for (SpectrumTap& tap : taps)
        lanes_.emplace_back(std::move(tap), capacity);
}

SpectrumWorker::~SpectrumWorker() {
    stop();
}

void SpectrumWorker::start() {
    timer_.start();
}

void SpectrumWorker::stop() {
    timer_.cancel();
}

void SpectrumWorker::tick() {
    if (!fft_.isValid())
        return;
    bool anyNew = false;
    for (SpectrumLane& lane : lanes_)
        anyNew = analyze(lane) || anyNew;
    // With no new audio in any lane nothing is published: the levels hold and the spectrogram does
    // not advance.
    if (!anyNew)
        return;
    std::optional<std::vector<float>> column;
    if (spectrogram_ && spectrogram_->laneIndex() >= 0 &&
        std::size_t(spectrogram_->laneIndex()) < lanes_.size())
        column = spectrogram_->column(lanes_[std::size_t(spectrogram_->laneIndex())]);
    if (!publish_)
        return;
    std::vector<std::vector<float>> bands;
    bands.reserve(lanes_.size());
    for (const SpectrumLane& lane : lanes_)
        bands.push_back(lane.smoothed);
    publish_(std::move(bands), std::move(column));
}

// Slides the new samples into the lane's history, then runs one FFT however many chunks arrived.
// Returns false, leaving the smoothed levels untouched, when the tap was empty.
bool SpectrumWorker::analyze(SpectrumLane& lane) {
    float* history = lane.sampleBuf.data();
    const std::size_t capacity = std::size_t(lane.capacity);
    const std::int64_t total =
        drainTap(lane.tap, lane.readBuf.data(), std::uint32_t(lane.capacity),
                 [&](const float* samples, std::uint32_t got) {
                     if (got < capacity) {
                         // The two spans overlap, hence memmove. With a capacity of 8192 and 1600
                         // new samples, the newest 6592 move to the front and the new ones follow.
                         std::memmove(history, history + got, (capacity - got) * sizeof(float));
                         std::memcpy(history + (capacity - got), samples, got * sizeof(float));
                     } else {
                         std::memcpy(history, samples, capacity * sizeof(float));
                     }
                 });
    if (total == 0)
        return false;

    fft_.run(history + (capacity - std::size_t(kFFTSize)));
    const std::vector<float>& mags = fft_.magnitudes();
    for (std::size_t i = 0; i < binRanges_.size(); ++i) {
        float peak = 0.0f;
        for (int k = binRanges_[i].first; k < binRanges_[i].second; ++k)
            peak = std::max(peak, mags[std::size_t(k)]);
        // A band shows its strongest bin, not the sum, so wide high bands do not read higher
        // merely for having more bins.
        const float v = unitValue(std::sqrt(peak) * scale_, kBandFloorDB, kBandSpanDB);
        float& s = lane.smoothed[i];
        s += (v - s) * (v > s ? kRise : kFall);
    }
    return true;
}

} // namespace tavrin::detail
