/*
 * Pins down how any string becomes a file name of at most kMaxNameBytes bytes, and how a base name
 * becomes a path that nothing in the folder occupies. Asking for a free path creates no file, so
 * the tests write each file themselves before they ask for the next name.
 */
#include "features/recording/RecordingFileNames.h"

#include "support/AudioFileFixtures.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tavrin::recording_names {
// Named, not anonymous: unity builds put several test files in one unit.
namespace recording_names_test {

TEST(RecordingFileNamesTest, NamesFromOutsideBecomeOneSafeFileName) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Control characters are dropped, a slash becomes a hyphen, and an empty result or bare dots
    // fall back to "Recording". The explicit length 7 keeps the bytes behind the embedded zero,
    // and the split literal keeps "c" out of the \x7f escape.
    const Case cases[] = {
        {"Tavrin 12-3-24, 9.41", "Tavrin 12-3-24, 9.41"},
        {std::string("a\0b\x01\x1f\x7f"
                     "c",
                     7),
         "abc"},
        {"line\nbreak\ttab", "linebreaktab"},
        {"../../etc/passwd", "..-..-etc-passwd"},
        {"", "Recording"},
        {".", "Recording"},
        {"..", "Recording"},
        {"\n\r", "Recording"},
        {"Straße 𝄞", "Straße 𝄞"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizedFileName(c.in), c.out);
}

TEST(RecordingFileNamesTest, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "é"; // two bytes each
    name += ".flac";
    const std::string cut = sanitizedFileName(name);
    EXPECT_LE(cut.size(), kMaxNameBytes);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".flac");
    EXPECT_EQ((cut.size() - 5) % 2, 0u) << "a character was cut in half";
    EXPECT_EQ(sanitizedFileName(std::string(300, 'x')).size(), kMaxNameBytes);
}

TEST(RecordingFileNamesTest, TakenNamesGetNumbersThenAUniqueSuffixNeverAnOverwrite) {
    const auto folder = test::freshFolder("names");
    std::vector<std::string> given;
    // Call 0 gets the plain name, calls 1 to 98 get the numbers 2 to 99, and calls 99 to 101 get
    // an eight-character suffix.
    for (int i = 0; i < 102; ++i) {
        const auto path = freeRecordingPath(folder, "Take", "wav");
        ASSERT_FALSE(std::filesystem::exists(path));
        given.push_back(path.filename().string());
        std::ofstream(path) << "x";
    }
    EXPECT_EQ(given[0], "Take.wav");
    EXPECT_EQ(given[1], "Take 2.wav");
    EXPECT_EQ(given[98], "Take 99.wav");
    for (int i = 99; i < 102; ++i) {
        EXPECT_EQ(given[std::size_t(i)].rfind("Take ", 0), 0u);
        EXPECT_EQ(given[std::size_t(i)].size(), std::string("Take 0123abcd.wav").size());
    }
}

TEST(RecordingFileNamesTest, NumberedNamesOfALongBaseStillFit) {
    const auto folder = test::freshFolder("names-long");
    const std::string base(300, 'n');
    std::ofstream(freeRecordingPath(folder, base, "aiff")) << "x";
    const auto second = freeRecordingPath(folder, base, "aiff");
    // The base must give up room for " 2.aiff", or the number would push the name over the limit.
    EXPECT_LE(second.filename().string().size(), kMaxNameBytes);
    EXPECT_EQ(second.filename().string().substr(second.filename().string().size() - 7), " 2.aiff");
}

TEST(RecordingFileNamesTest, ADanglingLinkCountsAsATakenName) {
    const auto folder = test::freshFolder("names-link");
    // exists() follows links and reports false for this one, so that check alone would hand out
    // "Take.mp3".
    std::filesystem::create_symlink(folder / "nowhere", folder / "Take.mp3");
    EXPECT_EQ(freeRecordingPath(folder, "Take", "mp3").filename(), "Take 2.mp3");
}

} // namespace recording_names_test
} // namespace tavrin::recording_names
