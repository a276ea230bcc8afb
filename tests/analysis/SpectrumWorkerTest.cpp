#include "analysis/detail/SpectrumWorker.h"

#include "AnalysisTesting.h"
#include "analysis/SpectrumBands.h"
#include "analysis/detail/ColumnQueue.h"
#include "engine/realtime/FrameRing.h"
#include "platform/dsp/RealFFT.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>

namespace tavrin {
namespace {

using detail::SpectrumWorker;

struct RingDeleter {
    void operator()(FrameRing* ring) const { ringBufferDestroy(ring); }
};
using RingPtr = std::shared_ptr<FrameRing>;

RingPtr monoRing(std::uint32_t frames = 65536) {
    return RingPtr(ringBufferCreate(frames, 1), RingDeleter{});
}

SpectrumTap tapOver(const RingPtr& ring) {
    return SpectrumTap(ring, ring.get());
}

void write(const RingPtr& ring, const std::vector<float>& samples) {
    ringBufferWrite(ring.get(), samples.data(), std::uint32_t(samples.size()));
}

/// A worker over two rings (pre, post) that records what it publishes.
struct Harness {
    explicit Harness(bool spectrogram, double rate = 48000.0)
        : worker(
              {tapOver(pre), tapOver(post)}, spectrogram ? std::optional<int>(1) : std::nullopt,
              [this](std::vector<std::vector<float>> bands,
                     std::optional<std::vector<float>> column) {
                  published.push_back(std::move(bands));
                  columns.push_back(std::move(column));
              },
              rate) {}

    RingPtr pre = monoRing();
    RingPtr post = monoRing();
    std::vector<std::vector<std::vector<float>>> published;
    std::vector<std::optional<std::vector<float>>> columns;
    SpectrumWorker worker;
};

int loudestBand(const std::vector<float>& bands) {
    return int(std::max_element(bands.begin(), bands.end()) - bands.begin());
}

// A band shows its loudest bin with the window's gain taken out: a sine of amplitude A
// on a bin reads 2A, on a scale where −78 dB is 0 and +6 dB (full scale) is 1.
TEST(SpectrumWorkerTest, SineOnABinReadsItsLevelAfterSettling) {
    const double hz = 85 * 48000.0 / 4096; // bin 85, about 996 Hz
    for (const double amplitude : {1.0, 0.01}) {
        Harness h(false);
        const std::vector<float> tone = test::monoSine(hz, 48000, 40 * 1584, amplitude);
        for (int tick = 0; tick < 40; ++tick) {
            write(h.post,
                  std::vector<float>(tone.begin() + tick * 1584, tone.begin() + (tick + 1) * 1584));
            h.worker.tick();
        }
        const std::vector<float>& post = h.published.back()[1];
        const int band = loudestBand(post);
        const auto [start, end] = h.worker.binRanges()[std::size_t(band)];
        EXPECT_LE(start, 85);
        EXPECT_GT(end, 85);
        const double expected = std::min(1.0, (20.0 * std::log10(2.0 * amplitude) + 78.0) / 84.0);
        EXPECT_NEAR(post[std::size_t(band)], expected, 1e-3) << amplitude;
        // The pre-EQ lane got nothing and reads nothing; far bands read nearly nothing.
        EXPECT_EQ(h.published.back()[0], std::vector<float>(56, 0.0f));
        EXPECT_LT(post[0], 0.05f);
    }
}

TEST(SpectrumWorkerTest, ToneLandsInTheBandHoldingItsFrequency) {
    for (const double hz : {100.0, 1000.0, 5000.0, 15000.0}) {
        Harness h(false);
        write(h.post, test::monoSine(hz, 48000, 8192, 0.5));
        h.worker.tick();
        const int band = loudestBand(h.published.back()[1]);
        const auto [start, end] = h.worker.binRanges()[std::size_t(band)];
        const double bin = hz / (48000.0 / 4096);
        EXPECT_LE(start, std::ceil(bin)) << hz;
        EXPECT_GE(end, std::floor(bin)) << hz;
    }
}

// A tone between two bins leaks into every bin under a rectangular window (about
// 1/(π·distance), −70 dB two octaves away); the Hann window's sidelobes fall so fast that
// bands two octaves and more from the tone stay at the floor.
TEST(SpectrumWorkerTest, AnOffBinToneDoesNotLeakIntoDistantBands) {
    const double bin = 85.5; // halfway between two bins: the most leakage
    Harness h(false);
    const std::vector<float> tone = test::monoSine(bin * 48000.0 / 4096, 48000, 40 * 1584, 1.0);
    for (int tick = 0; tick < 40; ++tick) {
        write(h.post,
              std::vector<float>(tone.begin() + tick * 1584, tone.begin() + (tick + 1) * 1584));
        h.worker.tick();
    }
    const std::vector<float>& post = h.published.back()[1];
    EXPECT_GT(post[std::size_t(loudestBand(post))], 0.9f);
    int distant = 0;
    for (std::size_t band = 0; band < post.size(); ++band) {
        const auto [start, end] = h.worker.binRanges()[band];
        if (end <= bin / 4 || start >= bin * 4) {
            ++distant;
            EXPECT_LT(post[band], 0.02f)
                << "band " << band << " (bins " << start << "…" << end << ")";
        }
    }
    EXPECT_GT(distant, 20);
}

TEST(SpectrumWorkerTest, RisesBy35AndFallsBy12PercentOfTheDistance) {
    Harness h(false);
    const double hz = 85 * 48000.0 / 4096;
    write(h.post, test::monoSine(hz, 48000, 4096, 1.0));
    h.worker.tick();
    const int band = loudestBand(h.published.back()[1]);
    EXPECT_NEAR(h.published.back()[1][std::size_t(band)], 0.35f, 1e-3f);
    write(h.post, test::monoSine(hz, 48000, 4096, 1.0));
    h.worker.tick();
    EXPECT_NEAR(h.published.back()[1][std::size_t(band)], 0.35f + 0.65f * 0.35f, 1e-3f);
    const float before = h.published.back()[1][std::size_t(band)];
    write(h.post, std::vector<float>(4096, 0.0f));
    h.worker.tick();
    EXPECT_NEAR(h.published.back()[1][std::size_t(band)], before * 0.88f, 1e-3f);
}

TEST(SpectrumWorkerTest, PublishesOnlyWhenSomeLaneReceivedFrames) {
    Harness h(false);
    h.worker.tick();
    EXPECT_TRUE(h.published.empty());
    write(h.pre, test::monoSine(1000, 48000, 1024, 0.5));
    h.worker.tick();
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_EQ(h.published[0].size(), 2u);
    EXPECT_GT(*std::max_element(h.published[0][0].begin(), h.published[0][0].end()), 0.0f);
    EXPECT_EQ(h.published[0][1], std::vector<float>(56, 0.0f));
    EXPECT_FALSE(h.columns[0].has_value());
}

TEST(SpectrumWorkerTest, TapWithoutRingNeverPublishes) {
    std::size_t calls = 0;
    SpectrumWorker worker(
        {SpectrumTap(), SpectrumTap()}, std::nullopt, [&](auto, auto) { ++calls; }, 48000.0);
    worker.tick();
    EXPECT_EQ(calls, 0u);
}

TEST(SpectrumWorkerTest, SpectrogramColumnsCoverTheirBandsOnTheirScale) {
    Harness h(true);
    ASSERT_NE(h.worker.spectrogram(), nullptr);
    EXPECT_EQ(h.worker.spectrogram()->size(), 8192);
    EXPECT_EQ(h.worker.lanes()[0].capacity, 8192);

    // Silence reads 0 everywhere.
    write(h.post, std::vector<float>(8192, 0.0f));
    h.worker.tick();
    ASSERT_TRUE(h.columns.back().has_value());
    EXPECT_EQ(*h.columns.back(), std::vector<float>(240, 0.0f));

    // A full-scale sine on bin 1000 (its three-bin main lobe inside one band) reads 1.0;
    // a sine of amplitude 0.01 (amp 0.02, −34 dB) reads (−34 + 60)/66.
    const float quiet = float((20.0 * std::log10(0.02) + 60.0) / 66.0);
    for (const auto& [amp, value] : {std::pair{1.0, 1.0f}, std::pair{0.01, quiet}}) {
        write(h.post, test::monoSine(1000 * 48000.0 / 8192, 48000, 8192, amp));
        h.worker.tick();
        const std::vector<float>& column = *h.columns.back();
        ASSERT_EQ(column.size(), 240u);
        const int band = loudestBand(column);
        const auto [start, end] = h.worker.spectrogram()->ranges()[std::size_t(band)];
        EXPECT_LT(start, 1000);
        EXPECT_GT(end, 1001);
        EXPECT_NEAR(column[std::size_t(band)], value, 2e-3f) << amp;
    }
    // Only the pre-EQ lane moved: the column repeats from the unchanged post history.
    const std::vector<float> last = *h.columns.back();
    write(h.pre, test::monoSine(440, 48000, 512, 0.5));
    h.worker.tick();
    EXPECT_EQ(*h.columns.back(), last);
}

/// Pink noise with an exact 1/f power spectrum: random phases, amplitude 1/√f per bin,
/// one period of `length` samples.
std::vector<float> pinkNoise(int length, unsigned seed) {
    platform::dsp::RealFFT fft{std::size_t(length)};
    std::vector<float> re(fft.bins()), im(fft.bins()), out(static_cast<std::size_t>(length));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    for (std::size_t k = 1; k + 1 < fft.bins(); ++k) {
        const double p = phase(rng);
        const double a = 1.0 / std::sqrt(double(k));
        re[k] = float(a * std::cos(p));
        im[k] = float(a * std::sin(p));
    }
    fft.inverse(re.data(), im.data(), out.data());
    const float peak = std::abs(*std::max_element(
        out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    for (float& s : out)
        s *= 0.5f / peak;
    return out;
}

// Pink noise has equal power per octave; the columns' band totals (corrected for the
// window's noise bandwidth) must show it: octave averages within 1 dB of each other
// above the octaves where bands are narrower than a bin.
TEST(SpectrumWorkerTest, PinkNoiseIsFlatPerOctave) {
    Harness h(true);
    const std::vector<float> noise = pinkNoise(1 << 18, 7);
    const auto& ranges = h.worker.spectrogram()->ranges();
    std::vector<double> power(240, 0.0);
    std::size_t offset = 0;
    for (int tick = 0; tick < 120; ++tick) {
        std::vector<float> block(1584);
        for (float& s : block) {
            s = noise[offset];
            offset = (offset + 1) % noise.size();
        }
        write(h.post, block);
        h.worker.tick();
        if (tick < 6)
            continue; // history still holds the zeros it started with
        const std::vector<float>& column = *h.columns.back();
        for (std::size_t i = 0; i < 240; ++i)
            power[i] += std::pow(10.0, (column[i] * 66.0 - 60.0) / 10.0) / 114.0;
    }
    // Each band holds the same share of an octave (equal log width), so the mean band
    // power of every octave is the same.
    const double binWidth = 48000.0 / 8192;
    std::vector<double> octaveDB;
    for (double lo = 1000.0; lo * 2 <= 20000.0; lo *= 2) {
        double total = 0.0;
        int count = 0;
        for (std::size_t i = 0; i < 240; ++i) {
            const double centre = 0.5 * (ranges[i].first + ranges[i].second) * binWidth;
            if (centre >= lo && centre < 2 * lo) {
                total += power[i];
                ++count;
            }
        }
        ASSERT_GT(count, 0);
        octaveDB.push_back(10.0 * std::log10(total / count));
        RecordProperty("octave" + std::to_string(int(lo)), std::to_string(octaveDB.back()));
    }
    const auto [lo, hi] = std::minmax_element(octaveDB.begin(), octaveDB.end());
    EXPECT_LT(*hi - *lo, 1.0);
}

TEST(ColumnQueueTest, KeepsTheEightNewestInOrderAndNothingAfterFinish) {
    detail::ColumnQueue queue(8);
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(queue.push({float(i)}));
    EXPECT_EQ(queue.size(), 8u);
    for (int i = 4; i < 12; ++i)
        EXPECT_EQ(queue.pop(), std::vector<float>{float(i)});
    EXPECT_FALSE(queue.pop().has_value());
    queue.push({1.0f});
    queue.finish();
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_FALSE(queue.push({2.0f}));
}

} // namespace
} // namespace tavrin
