/*
 * Covers readers made by openUntrusted, and the sample rate converter. The seek test decodes a
 * file once from start to end, then checks that a second reader gives the same samples after each
 * jump. The next test tries a good file, then a link, a pipe, playlists and missing paths, which
 * must all end in an AudioFileError. The converter test feeds a second of audio in pieces,
 * flushes, and checks length and waveform.
 */
#include "platform/media/AudioFileReader.h"
#include "platform/media/SampleRateConverter.h"
#include "support/AudioFileFixtures.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrin::platform::media {
namespace {

namespace fs = std::filesystem;

// Reads from the current position to the end and keeps one channel. It relies on each read
// replacing the contents of planar, since the whole piece is appended.
std::vector<float> readAll(AudioFileReader& reader, int channel) {
    std::vector<std::vector<float>> planar;
    std::vector<float> out;
    while (reader.read(planar, 1000) > 0)
        out.insert(out.end(), planar[std::size_t(channel)].begin(),
                   planar[std::size_t(channel)].end());
    return out;
}

} // namespace

TEST(AudioFileReaderUntrustedTest, SeeksToTheSample) {
    const auto folder = test::freshFolder("reader-seek");
    const auto signal = test::testSignal(2, 40000, 44100);
    std::vector<fs::path> files{folder / "a.wav"};
    test::writeWav(files[0], signal, 44100, test::WavEncoding::pcm24);
    std::string whyNot;
    // The WAV is always tested; FLAC joins only if this FFmpeg can encode it.
    if (test::encodeWithFFmpeg(folder / "a.flac", "flac", signal, 44100, &whyNot))
        files.push_back(folder / "a.flac");
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        auto whole = AudioFileReader::openUntrusted(path);
        const auto all = readAll(*whole, 1);
        const std::int64_t length = whole->format().lengthFrames;
        // The targets and the clamping below are worked out from this length, so it has to match
        // what was decoded.
        ASSERT_EQ(std::int64_t(all.size()), length);
        auto reader = AudioFileReader::openUntrusted(path);
        std::vector<std::vector<float>> planar;
        // One reader takes all the targets in turn, forwards and backwards, so samples buffered
        // before a jump must not leak into the next read. At length - 7 only 7 of the 64 frames
        // remain; length + 99 is clamped to the end and yields none.
        for (const std::int64_t target : {std::int64_t(12345), std::int64_t(0), length - 7,
                                          std::int64_t(4608), std::int64_t(30001), length + 99}) {
            SCOPED_TRACE(target);
            reader->seek(target);
            const std::int64_t at = std::min(target, length);
            EXPECT_EQ(reader->position(), at);
            const auto got = reader->read(planar, 64);
            ASSERT_EQ(got, std::min<std::int64_t>(64, length - at));
            for (std::int64_t i = 0; i < got; ++i)
                ASSERT_EQ(planar[1][std::size_t(i)], all[std::size_t(at + i)]) << i;
            EXPECT_EQ(reader->position(), at + got);
        }
    }
}

TEST(AudioFileReaderUntrustedTest, OnlyLocalRegularAudioFiles) {
    const auto folder = test::freshFolder("reader-untrusted");
    const auto good = folder / "good.wav";
    test::writeWav(good, test::testSignal(1, 100, 48000), 48000, test::WavEncoding::pcm16);
    // The link leads to the good file, so its refusal is due to the link and not to the contents.
    fs::create_symlink(good, folder / "link.wav");
    // Opening a pipe for reading normally waits for a writer, so it has to be refused without
    // blocking the test.
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    // A playlist would make FFmpeg open other files; its demuxer is not on the list.
    std::ofstream(folder / "list.m3u8") << "#EXTM3U\n#EXTINF:1,\n" << good.string() << "\n";
    std::ofstream(folder / "list.ffconcat")
        << "ffconcat version 1.0\nfile '" << good.string() << "'\n";
    EXPECT_NO_THROW(AudioFileReader::openUntrusted(good));
    // The empty name leaves the path of the folder itself, which covers a directory.
    for (const char* name :
         {"link.wav", "fifo.wav", "list.m3u8", "list.ffconcat", "missing.wav", ""}) {
        SCOPED_TRACE(name);
        try {
            AudioFileReader::openUntrusted(folder / name);
            ADD_FAILURE() << "opened";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(std::string(error.what()).back(), '.') << error.what();
        }
    }
}

TEST(SampleRateConverterTest, KeepsTheDurationAndTheTone) {
    SampleRateConverter converter(2, 44100, 48000);
    const auto signal = test::testSignal(2, 44100, 44100);
    std::vector<float> interleaved;
    // The test signal is planar, but the converter takes interleaved frames.
    for (std::size_t i = 0; i < signal[0].size(); ++i) {
        interleaved.push_back(signal[0][i]);
        interleaved.push_back(signal[1][i]);
    }
    std::vector<float> out, tail, all;
    // 44100 frames make 44 pieces of 1000 and a last one of 100. All of out is appended each time,
    // so it must hold only what that call produced.
    for (std::size_t at = 0; at < signal[0].size(); at += 1000) {
        const auto n = std::min<std::size_t>(1000, signal[0].size() - at);
        converter.process(interleaved.data() + 2 * at, std::int64_t(n), out);
        all.insert(all.end(), out.begin(), out.end());
    }
    // Brings out the frames the converter still holds, which belong to the full duration.
    converter.flush(tail);
    all.insert(all.end(), tail.begin(), tail.end());
    EXPECT_NEAR(double(all.size() / 2), 48000.0, 2.0);
    // Mid-file the left channel is still the 220 Hz sine (at the new rate).
    double error = 0;
    for (std::size_t i = 10000; i < 11000; ++i) {
        // Maps an output frame to the nearest input frame: 10000 * 44100 / 48000 = 9187.5, rounded
        // to 9188. Being half a frame off moves a 220 Hz sine by at most about 0.016 of its
        // amplitude, which the limit of 0.02 allows for.
        const double expected = signal[0][std::size_t(std::llround(double(i) * 44100 / 48000))];
        error = std::max(error, std::abs(double(all[2 * i]) - expected));
    }
    EXPECT_LT(error, 0.02);
    // A rate of zero is refused on construction, before any audio is passed in.
    EXPECT_THROW(SampleRateConverter(2, 0, 48000), UserFacingError);
}

} // namespace tavrin::platform::media
