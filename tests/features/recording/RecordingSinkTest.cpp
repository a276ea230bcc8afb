/*
 * Drives both recording sinks, AudioFileSink and LameMP3Sink, from interleaved stereo floats to a
 * decoded file. The parameterized tests hold all six formats to one contract: the file is complete
 * after finish or after destruction, a failed sink leaves nothing behind, and calls after the end
 * do nothing. The remaining tests cover what differs by class: rate conversion, MP3 headers,
 * refused settings and a name taken during the take.
 */
#include "features/recording/AudioFileSink.h"
#include "features/recording/LameMP3Sink.h"
#include "features/recording/RecordingError.h"
#include "support/AudioFileFixtures.h"
#include "support/RecordedAudio.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>

namespace tavrin {
// Named, not anonymous: unity builds put several test files in one unit.
namespace recording_sink_test {

// MP3 has a sink class of its own and the other five formats share AudioFileSink. The fault hook
// receives the offset and size of a write and returns 0 or an errno value; left empty, it injects
// nothing.
std::unique_ptr<RecordingSink> makeSink(RecordingFormat format, const std::filesystem::path& url,
                                        double rate, platform::media::WriteFaultHook fault = {}) {
    if (format == RecordingFormat::mp3)
        return std::make_unique<LameMP3Sink>(url, rate, std::move(fault));
    return std::make_unique<AudioFileSink>(url, format, rate, std::move(fault));
}

// The folder must start out empty, because callers check its entire contents afterwards.
std::filesystem::path target(const std::string& label, RecordingFormat format) {
    return test::freshFolder(label) / ("take." + std::string(fileExtension(format)));
}

/// Writes the signal in blocks of assorted sizes (one larger than a sink chunk).
void writeAll(RecordingSink& sink, const std::vector<float>& signal) {
    const std::int64_t frames = std::int64_t(signal.size() / 2);
    // Uneven sizes make block borders fall at changing places in the sink's buffers. The list adds
    // up to 39622 frames and repeats; for 96000 frames the third round needs only one block, cut
    // from 20000 to the remaining 16756.
    const std::int64_t sizes[] = {20000, 1, 4096, 333, 8192, 7000};
    std::int64_t at = 0;
    for (std::size_t i = 0; at < frames; ++i) {
        const std::int64_t n = std::min(sizes[i % std::size(sizes)], frames - at);
        // The offset is doubled because a frame is two floats, while the count stays in frames.
        sink.write(signal.data() + at * 2, n);
        at += n;
    }
}

// The order is whatever the directory gives, which is enough because callers expect at most one
// entry.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    return out;
}

struct FormatCase {
    RecordingFormat format;
    const char* codec;
    bool lossless;
    double frameTolerance; ///< frames the decoded length may differ by
};

// AAC may be off by one of its 1024-sample frames. MP3 is held to the exact length although 96000
// is no multiple of its 1152-sample frame, so the padding must be recorded in the file and trimmed
// on decoding.
const FormatCase kFormats[] = {
    {RecordingFormat::aac, "aac", false, 1024},   {RecordingFormat::mp3, "mp3", false, 0},
    {RecordingFormat::alac, "alac", true, 0},     {RecordingFormat::flac, "flac", true, 0},
    {RecordingFormat::wav, "pcm_s24le", true, 0}, {RecordingFormat::aiff, "pcm_s24be", true, 0},
};

class RecordingSinkFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RecordingSinkFormatTest, TwoSecondsOfStereoReadBackAsRecorded) {
    const FormatCase& c = GetParam();
    constexpr double kRate = 48000;
    const auto url = target(std::string(rawValue(c.format)), c.format);
    const auto signal = test::stereoTones(96000, kRate);
    auto sink = makeSink(c.format, url, kRate);
    writeAll(*sink, signal);
    sink->finish();
    EXPECT_EQ(sink->finishedPath(), url);
    // The finished file has to be the only entry, which also proves that no temporary stays
    // behind.
    EXPECT_EQ(folderEntries(url.parent_path()), std::vector<std::string>{url.filename().string()});

    const test::DecodedAudio decoded = test::decodeFile(url);
    EXPECT_EQ(decoded.format.codec, c.codec);
    EXPECT_EQ(decoded.format.sampleRate, kRate);
    ASSERT_EQ(decoded.format.channels, 2);
    EXPECT_NEAR(double(decoded.frames), 96000.0, c.frameTolerance);
    if (c.lossless) {
        EXPECT_EQ(decoded.format.bitsPerSample, 24);
        // Exact equality of floats holds only if the test tones are already representable in 24
        // bits.
        EXPECT_EQ(decoded.interleaved, signal);
        return;
    }
    // Lossy formats are judged by similarity, over frames 4800 to 91200, which skips 0.1 seconds
    // at either end where encoders distort most. The channels carry 440 and 660 Hz, so swapped
    // channels fail as well.
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        const auto in = test::channelOf(signal, 2, ch);
        const auto out = test::channelOf(decoded.interleaved, 2, ch);
        EXPECT_GT(test::correlation(in, out, 4800, 91200), 0.995);
        EXPECT_NEAR(test::toneFrequency(out, kRate, 4800, 91200), ch == 0 ? 440.0 : 660.0, 0.5);
        EXPECT_NEAR(test::toneAmplitude(out, 4800, 91200), 0.5, 0.01);
    }
}

TEST_P(RecordingSinkFormatTest, ReleasedWithoutFinishLeavesAPlayableFile) {
    const FormatCase& c = GetParam();
    const auto url = target("release", c.format);
    const auto signal = test::stereoTones(48000, 48000);
    {
        // The sink dies at the end of this block without finish being called, so its destructor
        // has to complete the file.
        auto sink = makeSink(c.format, url, 48000);
        writeAll(*sink, signal);
    }
    ASSERT_TRUE(std::filesystem::exists(url));
    const test::DecodedAudio decoded = test::decodeFile(url);
    EXPECT_NEAR(double(decoded.frames), 48000.0, std::max(c.frameTolerance, 0.0));
    EXPECT_EQ(folderEntries(url.parent_path()).size(), 1u);
}

TEST_P(RecordingSinkFormatTest, AFullDiskFailsTheWriteAndLeavesNoFileBehind) {
    const FormatCase& c = GetParam();
    const auto url = target("full", c.format);
    const auto signal = test::stereoTones(48000, 48000);
    {
        // The simulated disk holds 60000 bytes: any write that would end beyond that reports
        // ENOSPC.
        auto sink = makeSink(c.format, url, 48000, [](std::int64_t offset, std::size_t bytes) {
            return offset + std::int64_t(bytes) > 60000 ? ENOSPC : 0;
        });
        try {
            // One second may not fill the disk: AAC at 256000 bit/s takes about 32000 bytes for
            // it. Twenty seconds go past the limit in every format, even if the encoder holds some
            // data back.
            for (int i = 0; i < 20; ++i)
                sink->write(signal.data(), 48000);
            FAIL() << "wrote past a full disk";
        } catch (const UserFacingError& error) {
            EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
                << error.what();
        }
        // A failed sink does nothing more, and finishing it changes nothing.
        EXPECT_NO_THROW(sink->write(signal.data(), 100));
        EXPECT_NO_THROW(sink->finish());
        // An empty path is how a caller learns that no file came of the recording.
        EXPECT_TRUE(sink->finishedPath().empty());
    }
    // Checked after the sink is destroyed, since its destructor must not bring the failed file
    // back.
    EXPECT_TRUE(folderEntries(url.parent_path()).empty());
}

TEST_P(RecordingSinkFormatTest, EmptyWritesAndCallsAfterFinishChangeNothing) {
    const FormatCase& c = GetParam();
    const auto url = target("after-finish", c.format);
    const auto signal = test::stereoTones(4800, 48000);
    auto sink = makeSink(c.format, url, 48000);
    sink->write(signal.data(), 0);
    // A negative frame count is treated like zero and must not reach the pointer arithmetic or the
    // encoder.
    sink->write(signal.data(), -5);
    sink->write(signal.data(), 4800);
    sink->finish();
    // The size is taken once the file is complete, so a late write that appended data or a second
    // finish that rewrote the file at another length would show.
    const auto size = std::filesystem::file_size(url);
    EXPECT_NO_THROW(sink->write(signal.data(), 4800));
    EXPECT_NO_THROW(sink->finish());
    EXPECT_EQ(std::filesystem::file_size(url), size);
}

TEST_P(RecordingSinkFormatTest, AFolderThatCannotBeWrittenFailsAtOnceLeavingNothing) {
    const FormatCase& c = GetParam();
    const auto folder = test::freshFolder("unwritable");
    std::ofstream(folder / "not-a-folder") << "x";
    // A regular file stands where a folder is needed, which fails with "Not a directory" even for
    // a user whom permission bits do not stop. The name stays "take.wav" for every format, as the
    // expected message quotes it.
    const auto url = folder / "not-a-folder" / "take.wav";
    try {
        // The constructor itself has to throw, so that a recording never starts on a path it
        // cannot write.
        makeSink(c.format, url, 48000);
        FAIL() << "a sink was made";
    } catch (const RecordingError& error) {
        // Only the MP3 sink reports this failure as a RecordingError; a different format arriving
        // here fails the test.
        EXPECT_EQ(c.format, RecordingFormat::mp3);
        EXPECT_EQ(error.code(), RecordingError::mp3OpenFile);
        EXPECT_STREQ(error.what(), "Could not open the file for writing");
    } catch (const platform::media::AudioFileError& error) {
        EXPECT_STREQ(error.what(), "“take.wav” could not be created: Not a directory.");
    }
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"not-a-folder"});
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordingSinkFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(rawValue(info.param.format)); });

// MP3 is missing from the table because its sink is a separate class, with its own rate test
// below.
TEST(RecordingSinkTest, OnlyAACAboveTheCapIsConverted) {
    struct Case {
        RecordingFormat format;
        double chainRate;
        bool converter;
        double fileRate;
    };
    const Case cases[] = {{RecordingFormat::aac, 96000, true, 48000},
                          {RecordingFormat::aac, 48000, false, 48000},
                          {RecordingFormat::aac, 44100, false, 44100},
                          {RecordingFormat::flac, 192000, false, 192000},
                          {RecordingFormat::alac, 192000, false, 192000},
                          {RecordingFormat::wav, 192000, false, 192000},
                          {RecordingFormat::aiff, 192000, false, 192000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.format)) + " at " + std::to_string(c.chainRate));
        // Each sink is made and dropped without a write, since converter and file rate are settled
        // in the constructor.
        AudioFileSink sink(target("rates", c.format), c.format, c.chainRate);
        EXPECT_EQ(sink.hasConverter(), c.converter);
        EXPECT_EQ(sink.fileRate(), c.fileRate);
    }
}

// 192000 frames at 96 kHz last two seconds, which is 96000 frames at 48 kHz. Had the samples been
// stored unconverted under the lower rate, the file would last four seconds and the 440 Hz tone
// would read as 220 Hz.
TEST(RecordingSinkTest, AACAt96kHzIsA48kHzFileOfTheSameDurationAndTone) {
    const auto url = target("aac96", RecordingFormat::aac);
    const auto signal = test::stereoTones(192000, 96000);
    AudioFileSink sink(url, RecordingFormat::aac, 96000);
    writeAll(sink, signal);
    sink.finish();
    const auto decoded = test::decodeFile(url);
    EXPECT_EQ(decoded.format.sampleRate, 48000);
    EXPECT_NEAR(double(decoded.frames), 96000.0, 1024);
    const auto left = test::channelOf(decoded.interleaved, 2, 0);
    EXPECT_NEAR(test::toneFrequency(left, 48000, 4800, 91200), 440.0, 0.5);
    EXPECT_NEAR(test::toneAmplitude(left, 4800, 91200), 0.5, 0.01);
}

TEST(RecordingSinkTest, MP3FollowsTheChainRateUpToTheCap) {
    struct Case {
        double chainRate;
        int streamRate;
    };
    for (const Case c : {Case{96000, 48000}, Case{44100, 44100}, Case{48000, 48000}}) {
        SCOPED_TRACE(c.chainRate);
        const auto url = target("mp3-rates", RecordingFormat::mp3);
        LameMP3Sink sink(url, c.chainRate);
        EXPECT_EQ(sink.outputSampleRate(), c.streamRate);
        const auto signal = test::stereoTones(std::int64_t(c.chainRate), c.chainRate);
        // The chain rate doubles as the frame count, so each case records one second and the
        // decoded length should be near the stream rate, within one MP3 frame.
        sink.write(signal.data(), std::int64_t(c.chainRate));
        sink.finish();
        const auto decoded = test::decodeFile(url);
        EXPECT_EQ(decoded.format.sampleRate, c.streamRate);
        EXPECT_NEAR(double(decoded.frames), double(c.streamRate), 1152);
        const auto left = test::channelOf(decoded.interleaved, 2, 0);
        EXPECT_NEAR(test::toneFrequency(left, c.streamRate, 2400, std::size_t(c.streamRate) - 2400),
                    440.0, 0.5);
    }
}

TEST(RecordingSinkTest, MP3StartsWithTheEncodersInfoFrameAt320kbps) {
    const auto url = target("mp3-tag", RecordingFormat::mp3);
    const auto signal = test::stereoTones(48000, 48000);
    LameMP3Sink sink(url, 48000);
    sink.write(signal.data(), 48000);
    sink.finish();
    std::ifstream in(url, std::ios::binary);
    // At 320 kbit/s and 48 kHz the first frame is 144 * 320000 / 48000 = 960 bytes, so 1024 bytes
    // cover all of it.
    std::vector<unsigned char> head(1024);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // MPEG-1 layer III frame sync, bit-rate index 14 (320 kbit/s), 48 kHz.
    ASSERT_EQ(head[0], 0xFF);
    // The mask drops the lowest bit, which only tells whether a checksum follows, so either
    // setting passes.
    EXPECT_EQ(head[1] & 0xFE, 0xFA);
    EXPECT_EQ(head[2] >> 4, 14);
    EXPECT_EQ((head[2] >> 2) & 3, 1);
    // Built from iterators and not from a C string, because the header holds zero bytes that would
    // end the text early.
    const std::string text(head.begin(), head.end());
    EXPECT_NE(text.find("Info"), std::string::npos)
        << "no info frame (constant bit rate) at the start";
    EXPECT_NE(text.find("LAME"), std::string::npos);
}

TEST(RecordingSinkTest, SettingsTheEncodersRefuseFailTheStartLeavingNothing) {
    const auto folder = test::freshFolder("refusals");
    try {
        // 12345 is a positive whole number and passes the chain rate check, so the refusal comes
        // from the encoder and arrives as an AudioFileError.
        AudioFileSink sink(folder / "take.m4a", RecordingFormat::aac, 12345);
        FAIL() << "the AAC encoder took 12345 Hz";
    } catch (const platform::media::AudioFileError& error) {
        EXPECT_NE(std::string(error.what()).find("the aac encoder refused the settings"),
                  std::string::npos)
            << error.what();
    }
    // LAME maps any positive rate onto one of its own; a rate that is no rate at all
    // is what it can be refused for.
    for (const double rate : {0.0, std::nan("")}) {
        try {
            LameMP3Sink sink(folder / "take.mp3", rate);
            FAIL() << "the MP3 encoder took " << rate << " Hz";
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.code(), RecordingError::mp3Settings);
            EXPECT_STREQ(error.what(), "The MP3 encoder rejected its settings");
        }
    }
    // A chain rate must be a positive whole number. Zero, a negative, NaN and the fraction 48000.5
    // are turned down as chainFormat before any encoder is named in the error.
    for (const double rate : {0.0, -48000.0, std::nan(""), 48000.5}) {
        try {
            AudioFileSink sink(folder / "take.flac", RecordingFormat::flac, rate);
            FAIL() << "a chain rate of " << rate << " was taken";
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.code(), RecordingError::chainFormat);
            EXPECT_STREQ(error.what(), "Could not describe the chain format");
        }
    }
    // All the attempts above share this folder, so a leftover from any one of them would appear
    // here.
    EXPECT_TRUE(folderEntries(folder).empty());
}

TEST(RecordingSinkTest, AFileThatTookTheNameDuringTheTakeIsKeptAndTheRecordingGetsTheNextName) {
    const auto url = target("collision", RecordingFormat::wav);
    const auto signal = test::stereoTones(4800, 48000);
    AudioFileSink sink(url, RecordingFormat::wav, 48000);
    sink.write(signal.data(), 4800);
    // The name is free when the sink is made and gets taken before finish, so the sink has to look
    // again at the moment it names its file. Writing here does not touch the recording, which
    // lives under a temporary name until then.
    std::ofstream(url) << "someone else's";
    sink.finish();
    EXPECT_EQ(sink.finishedPath(), url.parent_path() / "take 2.wav");
    std::ifstream in(url);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
    // The recording must be whole under its new name, with all 4800 frames, and not merely moved
    // out of the way.
    EXPECT_EQ(test::decodeFile(sink.finishedPath()).frames, 4800);
}

} // namespace recording_sink_test
} // namespace tavrin
