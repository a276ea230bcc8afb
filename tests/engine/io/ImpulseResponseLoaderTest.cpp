/*
 * Writes small audio files, whole, damaged or of the wrong kind, into folders of their own and
 * checks what ImpulseResponseLoader returns or throws for them. A successful load is judged by its
 * channel count, frames, rate and name; a refusal by its error kind and often by its exact
 * sentence. The later tests need no files: they call the loader's static peak-gain and resampling
 * functions on vectors whose results are known from theory.
 */
#include "engine/io/ImpulseResponseLoader.h"

#include "support/AudioFileFixtures.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <sys/stat.h>

namespace tavrin {
namespace {

using LoadError = ImpulseResponseLoader::LoadError;
using test::WavEncoding;

// Compared with what() character for character, so the loader's wording and this text have to
// change together.
const std::string kWrongFileType =
    "That's a filter list, not an impulse response. Sound Correction can't use a "
    "ParametricEQ.txt or GraphicEQ.txt export. Look for the impulse response .wav file "
    "instead, usually named “minimum phase …Hz.wav” or “linear phase …Hz.wav”.";

/// Runs `load` and returns the error it throws (fails the test when it loads).
LoadError loadError(const std::filesystem::path& path) {
    // Only LoadError is caught; an exception of another type leaves the helper and fails the test
    // by itself.
    try {
        ImpulseResponseLoader::load(path);
    } catch (const LoadError& error) {
        return error;
    }
    ADD_FAILURE() << path << " loaded";
    // ADD_FAILURE records the failure without leaving the function, so some value still has to be
    // returned; the test has failed whatever the caller then compares.
    return LoadError::empty();
}

/// Channel c holds (c + 1) / 8 at every sample: which channels were kept shows at once.
std::vector<std::vector<float>> markedChannels(int channels, std::size_t frames) {
    // Eighths are exact in binary floating point, so a float32 file can be compared with ==. Up to
    // eight channels stay within 1.0.
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c)
        data.emplace_back(frames, float(c + 1) / 8.0f);
    return data;
}

// MARK: - Reading

TEST(ImpulseResponseLoaderTest, KeepsFourChannelsOrTheFirstTwoOrOne) {
    const auto folder = test::freshFolder("layouts");
    struct Case {
        int fileChannels;
        int kept;
    };
    // One and four channels are kept whole; other counts fall back to the first two, so a
    // six-channel file yields 0.125 and 0.25.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 4}, Case{5, 2}, Case{6, 2}}) {
        const auto path = folder / ("room " + std::to_string(c.fileChannels) + ".wav");
        test::writeWav(path, markedChannels(c.fileChannels, 1000), 44100, WavEncoding::float32);
        const ImpulseResponse ir = ImpulseResponseLoader::load(path);
        ASSERT_EQ(int(ir.channels.size()), c.kept) << c.fileChannels << " channels";
        for (int k = 0; k < c.kept; ++k) {
            ASSERT_EQ(ir.channels[k].size(), 1000u);
            EXPECT_EQ(ir.channels[k][500], float(k + 1) / 8.0f);
        }
        EXPECT_EQ(ir.sampleRate, 44100.0);
        EXPECT_EQ(ir.name, path.filename().string());
    }
}

TEST(ImpulseResponseLoaderTest, ReadsAtMostTheFrameCap) {
    const auto path = test::freshFolder("long") / "long.wav";
    // 200000 frames are cut to 131072, which is 2^17, and both channels end at the same frame.
    test::writeWav(path, markedChannels(2, 200000), 48000, WavEncoding::pcm16);
    const ImpulseResponse ir = ImpulseResponseLoader::load(path);
    EXPECT_EQ(ir.channels[0].size(), 131072u);
    EXPECT_EQ(ir.channels[1].size(), 131072u);
}

TEST(ImpulseResponseLoaderTest, ReadsOtherFormatsTheDecoderKnows) {
    const auto path = test::freshFolder("flac") / "hall.flac";
    std::string whyNot;
    ASSERT_TRUE(test::encodeWithFFmpeg(path, "flac", markedChannels(4, 3000), 96000, &whyNot))
        << whyNot;
    const ImpulseResponse ir = ImpulseResponseLoader::load(path);
    EXPECT_EQ(ir.channels.size(), 4u);
    EXPECT_EQ(ir.sampleRate, 96000.0);
    EXPECT_EQ(ir.name, "hall.flac");
}

TEST(ImpulseResponseLoaderTest, RefusesFilterListsBeforeOpeningThem) {
    const auto folder = test::freshFolder("lists");
    // A real WAV named .TXT, and files that do not exist: refused all the same.
    test::writeWav(folder / "ParametricEQ.TXT", markedChannels(1, 100), 48000, WavEncoding::pcm16);
    // The extension decides, in upper, lower or mixed case, before the disk is touched:
    // missing.csv is a wrong file type, whereas the absent missing.wav further down is unreadable.
    for (const char* name : {"ParametricEQ.TXT", "GraphicEQ.txt", "missing.csv", "x.Csv"}) {
        const LoadError error = loadError(folder / name);
        EXPECT_EQ(error.kind(), LoadError::Kind::wrongFileType) << name;
        EXPECT_EQ(std::string(error.what()), kWrongFileType);
    }
}

TEST(ImpulseResponseLoaderTest, ZeroLengthFileContainsNoAudio) {
    const auto path = test::freshFolder("empty") / "empty.wav";
    // The header is valid and only the frames are missing, so this is reported as empty and not as
    // unreadable.
    test::writeWav(path, markedChannels(2, 0), 48000, WavEncoding::pcm16);
    const LoadError error = loadError(path);
    EXPECT_EQ(error.kind(), LoadError::Kind::empty);
    EXPECT_EQ(std::string(error.what()), "The file contains no audio.");
}

TEST(ImpulseResponseLoaderTest, DamagedFilesAreRefusedOrReadAsFarAsTheyGo) {
    const auto folder = test::freshFolder("damaged");
    std::mt19937 random(11);
    std::vector<char> bytes(50000);
    for (char& b : bytes)
        b = char(random());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // anything loads them.
    std::ofstream(folder / "noise.wav", std::ios::binary).write(bytes.data(), 50000);
    // A header announcing 100000 frames where only 2000 follow, and a header cut short.
    test::writeWav(folder / "cut.wav", markedChannels(2, 2000), 48000, WavEncoding::pcm24, 100000);
    {
        std::ifstream in(folder / "cut.wav", std::ios::binary);
        std::vector<char> header(44);
        in.read(header.data(), 44);
        std::ofstream(folder / "header-only.wav", std::ios::binary).write(header.data(), 30);
    }

    for (const char* name : {"noise.wav", "header-only.wav", "missing.wav"}) {
        const LoadError error = loadError(folder / name);
        EXPECT_EQ(error.kind(), LoadError::Kind::unreadable) << name;
        const std::string sentence = error.what();
        // rfind with position 0 only tries the start of the string, so this is a prefix test.
        // message() holds the reason alone, what() puts the prefix before it.
        EXPECT_EQ(sentence.rfind("The impulse response could not be read: ", 0), 0u) << sentence;
        EXPECT_FALSE(error.message().empty());
    }
    // The frames really present decide the length, not the 100000 announced. The last one must
    // still hold channel 1's marker of 0.25, within 24-bit rounding.
    const ImpulseResponse cut = ImpulseResponseLoader::load(folder / "cut.wav");
    ASSERT_EQ(cut.channels.size(), 2u);
    EXPECT_EQ(cut.channels[0].size(), 2000u);
    EXPECT_NEAR(cut.channels[1][1999], 0.25f, 1e-6);
}

TEST(ImpulseResponseLoaderTest, OpensOnlyARegularFileOfItsOwnThroughAnAudioDemuxer) {
    const auto folder = test::freshFolder("untrusted");
    test::writeWav(folder / "room.wav", markedChannels(2, 100), 48000, WavEncoding::pcm16);
    // The target is a valid WAV that loads at the end of this test, so the refusal is due to the
    // link alone.
    std::filesystem::create_symlink(folder / "room.wav", folder / "link.wav");
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0); // would block a plain open
    // A playlist that names a local file: a demuxer outside the audio whitelist.
    std::ofstream(folder / "list.wav") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                       << (folder / "room.wav").string() << "\n#EXT-X-ENDLIST\n";
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"link.wav", "it is a link, not an audio file"},
        {"fifo.wav", "it is not a regular file"},
        // Once "Invalid argument": the reason a format is not read is that it is no audio.
        {"list.wav", "it is not an audio file FFmpeg can read"},
    };
    for (const auto& c : cases) {
        const LoadError error = loadError(folder / c.name);
        EXPECT_EQ(error.kind(), LoadError::Kind::unreadable) << c.name;
        EXPECT_EQ(error.message(),
                  std::string("“") + c.name + "” could not be opened: " + c.reason + ".");
    }
    EXPECT_EQ(ImpulseResponseLoader::load(folder / "room.wav").channels.size(), 2u);
}

// A file is measured before anything of it is read: one larger than the loader takes is
// refused as too large whatever it holds (here the header would not even parse), and a
// few valid frames padded with zeros to the bound are read, frames and all.
TEST(ImpulseResponseLoaderTest, MeasuresAFileBeforeReadingIt) {
    const auto folder = test::freshFolder("measured");
    {
        std::ofstream(folder / "huge.wav", std::ios::binary) << "no header at all";
        // Growing the file after the text is written pads it with zeros. One byte over the bound
        // is refused, while a file of exactly kMaxFileBytes, as below, is still read.
        std::filesystem::resize_file(folder / "huge.wav", ImpulseResponseLoader::kMaxFileBytes + 1);
    }
    const LoadError error = loadError(folder / "huge.wav");
    EXPECT_EQ(error.kind(), LoadError::Kind::unreadable);
    EXPECT_EQ(error.message(), "“huge.wav” could not be opened: it is larger than 64 MB.");

    test::writeWav(folder / "padded.wav", markedChannels(2, 2000), 48000, WavEncoding::pcm16);
    // The padding lies after the audio the header announces, so it adds no frames to the 2000.
    std::filesystem::resize_file(folder / "padded.wav", ImpulseResponseLoader::kMaxFileBytes);
    const ImpulseResponse padded = ImpulseResponseLoader::load(folder / "padded.wav");
    ASSERT_EQ(padded.channels.size(), 2u);
    EXPECT_EQ(padded.channels[0].size(), 2000u);
}

// MARK: - Peak gain

TEST(ImpulseResponseLoaderTest, PeakGainOfKnownResponses) {
    struct Case {
        const char* label;
        std::vector<std::vector<float>> channels;
        double rate;
        double expectedDB;
        double tolerance;
    };
    const std::vector<float> unit = {1.0f, 0.0f, 0.0f};
    const std::vector<float> half = {0.5f, 0.0f};
    const std::vector<float> zeros(100, 0.0f);
    // A single tap has a flat response, so 1.0 gives 0 dB and 0.5 about −6.02 dB. Silence stops at
    // a floor of −180 dB instead of minus infinity. In true stereo, channels 0 and 2 add up: 0.5 +
    // 0.5 = 1, or 0 dB. Without channels, samples or a rate the result is exactly 0 dB, not the
    // floor.
    const Case cases[] = {
        {"unit at 44.1 kHz", {unit}, 44100, 0.0, 1e-9},
        {"unit at 48 kHz", {unit, unit}, 48000, 0.0, 1e-9},
        {"unit at 192 kHz", {unit}, 192000, 0.0, 1e-9},
        {"half", {half}, 48000, 20.0 * std::log10(0.5), 1e-6},
        {"silence", {zeros}, 48000, -180.0, 1e-9},
        // True stereo: the direct and cross halves arriving at one side add up.
        {"true stereo", {half, {0.0f}, half, {0.0f}}, 48000, 0.0, 1e-6},
        {"louder side wins", {half, unit}, 48000, 0.0, 1e-9},
        {"no channels", {}, 48000, 0.0, 0.0},
        {"empty first channel", {{}}, 48000, 0.0, 0.0},
        {"no rate", {unit}, 0, 0.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ImpulseResponseLoader::peakGainDB(c.channels, c.rate), c.expectedDB,
                    c.tolerance)
            << c.label;
}

TEST(ImpulseResponseLoaderTest, PeakGainFindsAResonance) {
    // Two taps 0.5, 0.5 form a low-pass: 0 dB at DC, falling towards Nyquist. Flipping
    // the second makes a high-pass whose peak sits at Nyquist, the last frequency looked at.
    EXPECT_NEAR(ImpulseResponseLoader::peakGainDB({{0.5f, 0.5f}}, 48000), 0.0, 1e-3);
    // At Nyquist the second tap changes sign once more: 0.5 + 0.5 = 1. A search that stopped short
    // of Nyquist would read too low.
    EXPECT_NEAR(ImpulseResponseLoader::peakGainDB({{0.5f, -0.5f}}, 48000), 0.0, 1e-6);
    EXPECT_NEAR(ImpulseResponseLoader::peakGainDB({{1.0f, 1.0f}}, 48000), 20.0 * std::log10(2.0),
                1e-3);
}

// MARK: - Rate conversion

TEST(ImpulseResponseLoaderTest, ResampleDesignFollowsTheRatio) {
    using Design = ImpulseResponseLoader::ResampleDesign;
    // The argument is source rate over target rate. Up to 1 the filter has 64 taps and the full
    // band; above 1 the taps grow with the ratio and the cutoff shrinks as 0.97 / ratio, so 2
    // gives 128 taps and 0.485. 48000 / 44100 gives about 69.7 and so 70 taps, and 16 would need
    // 1024 but is capped at 512.
    EXPECT_EQ(ImpulseResponseLoader::resampleDesign(44100.0 / 48000.0), (Design{64, 1.0}));
    EXPECT_EQ(ImpulseResponseLoader::resampleDesign(96000.0 / 48000.0), (Design{128, 0.485}));
    EXPECT_EQ(ImpulseResponseLoader::resampleDesign(48000.0 / 44100.0).taps, 70);
    EXPECT_EQ(ImpulseResponseLoader::resampleDesign(16.0).taps, 512);
}

TEST(ImpulseResponseLoaderTest, ResampleLengthsAndPassThrough) {
    const std::vector<float> second(44100, 0.25f);
    EXPECT_EQ(ImpulseResponseLoader::resample(second, 44100, 48000).size(), 48000u);
    EXPECT_EQ(ImpulseResponseLoader::resample(std::vector<float>(96000, 0.0f), 96000, 48000).size(),
              48000u);
    // 130000 frames would become about 141497, so the result is cut to the same 131072 frames that
    // loading allows.
    EXPECT_EQ(
        ImpulseResponseLoader::resample(std::vector<float>(130000, 0.0f), 44100, 48000).size(),
        131072u);
    EXPECT_EQ(ImpulseResponseLoader::resample(second, 48000, 48000), second);
    EXPECT_EQ(ImpulseResponseLoader::resample({0.5f}, 44100, 48000), std::vector<float>{0.5f});
    // A rate that is zero or NaN returns the input unchanged, as equal rates and a single sample
    // do.
    EXPECT_EQ(ImpulseResponseLoader::resample(second, 0, 48000), second);
    EXPECT_EQ(ImpulseResponseLoader::resample(second, 44100, std::nan("")), second);
    // Two samples at a ratio of 1e9 are far less than one output frame, so nothing is left.
    EXPECT_TRUE(ImpulseResponseLoader::resample({0.5f, 0.5f}, 1e9, 1).empty());
}

TEST(ImpulseResponseLoaderTest, ResampledSineMatchesTheSineAtTheNewRate) {
    struct Case {
        double from;
        double to;
        double hz;
    };
    for (const Case c :
         {Case{44100, 48000, 1000}, Case{96000, 48000, 5000}, Case{48000, 44100, 3000}}) {
        std::vector<float> x(20000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = float(0.5 * std::sin(2 * std::numbers::pi * c.hz * double(i) / c.from));
        const auto y = ImpulseResponseLoader::resample(x, c.from, c.to);
        double worst = 0;
        // Away from the edges, where the kernel runs out of input.
        for (std::size_t i = 1000; i + 1000 < y.size(); ++i) {
            // Output i is compared with the sine at time i / to, with no offset, so the resampler
            // must not add a delay of its own. An error of 2e-3 is 0.4 % of the 0.5 amplitude.
            const double expected = 0.5 * std::sin(2 * std::numbers::pi * c.hz * double(i) / c.to);
            worst = std::max(worst, std::fabs(double(y[i]) - expected));
        }
        EXPECT_LT(worst, 2e-3) << c.from << " → " << c.to;
    }
}

} // namespace
} // namespace tavrin
