/*
 * Stages takes cut short by a kill and checks what recovery makes of them. A helper writes through
 * a real sink, copies its unfinished file into the take's folder and returns the record;
 * recoverInterruptedRecording then works from that record and the folder alone. A playable
 * temporary ends up under the take's name or the next free one, and an unplayable one is deleted
 * and counted as lost.
 */
#include "features/recording/RecordingRecovery.h"

#include "features/recording/AudioFileSink.h"
#include "features/recording/LameMP3Sink.h"
#include "support/AudioFileFixtures.h"
#include "support/RecordedAudio.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tavrin {
namespace recording_recovery_test {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
// Counted in frames, so the stereo signal holds 192000 floats, and 96000 / 48000 gives the two
// seconds.
constexpr std::int64_t kFrames = 96000;

/// A take of `format` as a kill would leave it: the sink has written two seconds, and
/// what reached the disk by then is copied to a hidden temporary of the take's folder
/// before the sink goes. Returns the take's record.
InterruptedRecording killedTake(const std::string& label, RecordingFormat format,
                                const std::vector<float>& signal) {
    const fs::path folder = test::freshFolder(label);
    // The sink works in a folder of its own because its destructor completes the file. Done in the
    // take's folder, that would leave a finished take beside the temporary.
    const fs::path scratch = test::freshFolder(label + "-scratch");
    const fs::path url = scratch / ("take." + std::string(fileExtension(format)));
    std::unique_ptr<RecordingSink> sink;
    if (format == RecordingFormat::mp3)
        sink = std::make_unique<LameMP3Sink>(url, kRate);
    else
        sink = std::make_unique<AudioFileSink>(url, format, kRate);
    sink->write(signal.data(), std::int64_t(signal.size() / 2));
    // Must run while the sink is alive, before its destructor turns the partial file into a
    // complete one. The loop spares the helper from knowing the sink's temporary name, but scratch
    // may hold only one file: copy_file throws if the destination already exists.
    for (const auto& entry : fs::directory_iterator(scratch))
        fs::copy_file(entry.path(), folder / ".tavrin-00000000000000a1.partial");
    return {folder / ("Take." + std::string(fileExtension(format))), format};
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before tests compare
    // whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

/// The two sizes a WAV header states: the RIFF chunk's and the data chunk's (the data
/// chunk follows the 16-byte format chunk FFmpeg writes for PCM, or a LIST chunk).
std::pair<std::uint32_t, std::uint32_t> waveSizes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Builds the number from the highest byte down: the bytes 24 08 00 00 (hex) give 0x0824. The
    // cast to uint8_t keeps a byte above 0x7F from being sign-extended, and at() throws on a file
    // too short to hold the field.
    const auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | std::uint8_t(bytes.at(at + std::size_t(i)));
        return v;
    };
    // The search starts behind the 12 bytes of "RIFF", its size and "WAVE". Without a data chunk
    // the second size is 0.
    const std::size_t data = bytes.find("data", 12);
    return {le32(4), data == std::string::npos ? 0 : le32(data + 4)};
}

// lossless is read only once a take has been recovered, so the false in the alac row says nothing
// about that codec.
struct RecoveryCase {
    RecordingFormat format;
    bool recoverable;
    bool lossless;
};

class RecordingRecoveryFormatTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RecordingRecoveryFormatTest, AKilledTakeBecomesTheFileItWasToBecomeOrIsSaidLost) {
    const RecoveryCase& c = GetParam();
    const auto signal = test::stereoTones(kFrames, kRate);
    const InterruptedRecording take = killedTake(std::string(rawValue(c.format)), c.format, signal);
    const fs::path folder = take.url.parent_path();

    const RecordingRecovery outcome = recoverInterruptedRecording(take);

    // The aac and alac rows end here: the take counts as lost and its temporary must be gone,
    // leaving the folder empty.
    if (!c.recoverable) {
        EXPECT_TRUE(outcome.recovered.empty());
        EXPECT_EQ(outcome.lost, 1);
        EXPECT_TRUE(namesIn(folder).empty()) << "the unplayable temporary is deleted";
        return;
    }
    // Fatal, because the checks below index the first element.
    ASSERT_EQ(outcome.recovered.size(), 1u);
    EXPECT_EQ(outcome.lost, 0);
    EXPECT_EQ(outcome.recovered[0].url, take.url);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{take.url.filename().string()});

    const test::DecodedAudio decoded = test::decodeFile(take.url);
    ASSERT_EQ(decoded.format.channels, 2);
    // What the encoder still held at the kill is gone; most of the take is not.
    EXPECT_GT(decoded.frames, kFrames / 2);
    // 1152 is the number of samples per channel in one MP3 frame, so padding may lengthen the
    // result to at most 97152 frames.
    EXPECT_LE(decoded.frames, kFrames + 1152);
    // The tolerance of 0.05 seconds is 2400 frames at this rate.
    EXPECT_NEAR(outcome.recovered[0].seconds, double(decoded.frames) / kRate, 0.05);
    if (c.format == RecordingFormat::wav) {
        // Strict players trust the header's sizes, not the file's end.
        const auto [riff, data] = waveSizes(take.url);
        // The RIFF size leaves out the 8 bytes of its own tag and size field.
        EXPECT_EQ(riff, fs::file_size(take.url) - 8);
        // A frame takes 6 bytes, two channels of 3 bytes each; a full take of 96000 frames would
        // state 576000.
        EXPECT_EQ(data, std::uint32_t(decoded.frames * 6));
    }
    if (c.lossless) {
        // Only as many frames as were recovered are compared, since the end of the take may be
        // missing.
        const std::vector<float> prefix(signal.begin(),
                                        signal.begin() + std::ptrdiff_t(decoded.frames * 2));
        EXPECT_EQ(decoded.interleaved, prefix) << "recovered audio is the take's, bit for bit";
    }
}

// The raw values double as test names, which works because GoogleTest wants only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Formats, RecordingRecoveryFormatTest,
                         ::testing::Values(RecoveryCase{RecordingFormat::wav, true, true},
                                           RecoveryCase{RecordingFormat::aiff, true, true},
                                           RecoveryCase{RecordingFormat::flac, true, true},
                                           RecoveryCase{RecordingFormat::mp3, true, false},
                                           RecoveryCase{RecordingFormat::aac, false, false},
                                           RecoveryCase{RecordingFormat::alac, false, false}),
                         [](const auto& info) { return std::string(rawValue(info.param.format)); });

TEST(RecordingRecovery, ARecoveredTakeNeverReplacesAFileThatTookItsName) {
    const auto signal = test::stereoTones(kFrames, kRate);
    const InterruptedRecording take = killedTake("taken-name", RecordingFormat::wav, signal);
    {
        std::ofstream(take.url) << "the user's own file";
    }
    // Not a temporary of ours: left alone.
    {
        // It shares the prefix and suffix of a real temporary, so recovery has to look at the part
        // between them as well.
        std::ofstream(take.url.parent_path() / ".tavrin-notes.partial") << "x";
    }

    const RecordingRecovery outcome = recoverInterruptedRecording(take);

    ASSERT_EQ(outcome.recovered.size(), 1u);
    EXPECT_EQ(outcome.recovered[0].url.filename(), "Take 2.wav");
    // In byte order a dot sorts before "T" and a space before a dot, which puts "Take 2.wav" ahead
    // of "Take.wav".
    EXPECT_EQ(namesIn(take.url.parent_path()),
              (std::vector<std::string>{".tavrin-notes.partial", "Take 2.wav", "Take.wav"}));
    std::ifstream original(take.url);
    std::string text;
    std::getline(original, text);
    EXPECT_EQ(text, "the user's own file");
}

TEST(RecordingRecovery, AHeaderWithoutAudioIsLostNotNamed) {
    const fs::path folder = test::freshFolder("header-only");
    const fs::path partial = folder / ".tavrin-00000000000000b2.partial";
    // A WAV header whose data chunk never received a frame.
    const unsigned char header[] = {'R', 'I', 'F',  'F',  0xFF, 0xFF, 0xFF, 0xFF, 'W',  'A',  'V',
                                    'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                                    2,   0,   0x80, 0xBB, 0,    0,    0,    0x65, 0x04, 0,    6,
                                    0,   24,  0,    'd',  'a',  't',  'a',  0xFF, 0xFF, 0xFF, 0xFF};
    {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before recovery looks at it.
        std::ofstream(partial, std::ios::binary)
            .write(reinterpret_cast<const char*>(header), sizeof header);
    }

    // A recognisable header is not enough to earn a name: with no frame behind it the file is
    // counted as lost and removed.
    const auto outcome = recoverInterruptedRecording({folder / "Take.wav", RecordingFormat::wav});

    EXPECT_TRUE(outcome.recovered.empty());
    EXPECT_EQ(outcome.lost, 1);
    EXPECT_TRUE(namesIn(folder).empty());
}

// A record survives encoding and decoding unchanged. Decoding yields nothing for a relative path,
// a path ending in a slash, an unknown format, a url that is not a string, or text that is not
// JSON.
TEST(RecordingRecovery, TheRecordNamesOnlyAnAbsoluteFileInAKnownFormat) {
    const InterruptedRecording take{"/home/u/Music/Take.flac", RecordingFormat::flac};
    EXPECT_EQ(InterruptedRecording::decoded(take.encoded()), take);
    for (const char* json :
         {R"({"url":"Take.flac","format":"flac"})", R"({"url":"/home/u/Music/","format":"flac"})",
          R"({"url":"/home/u/Take.ogg","format":"ogg"})", R"({"url":1})", "not json"})
        EXPECT_FALSE(InterruptedRecording::decoded(json)) << json;
}

} // namespace recording_recovery_test
} // namespace tavrin
