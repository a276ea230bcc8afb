/*
 * Exercises the life of an OutputFile: it is created under a temporary name beside its target,
 * written and seeked, and then either renamed by commitAs or removed when it goes out of scope.
 * The tests look at the folder itself as well as at the object, so stray files show up. The
 * failure tests compare the whole message, which joins the target's name and the system's reason.
 */
#include "platform/media/OutputFile.h"

#include "support/AudioFileFixtures.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrin::platform::media {
// Named, not anonymous: unity builds put several test files in one unit.
namespace output_file_test {

// Directory iteration also returns names that begin with a dot, so a temporary file left behind is
// seen. The order is unspecified, which does not matter for lists of at most one entry.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename());
    return out;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OutputFileTest, WritesUnderAHiddenPrivateNameAndAppearsOnlyWhenCommitted) {
    const auto folder = test::freshFolder("output-commit");
    const auto target = folder / "Take.wav";
    OutputFile file(target);
    // A copy, since path() gives the target's name once the commit has succeeded.
    const std::filesystem::path temporary = file.path();
    EXPECT_EQ(temporary.parent_path(), folder);
    EXPECT_EQ(temporary.filename().string().front(), '.');
    struct stat info{};
    ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
    // The mask keeps the permission bits alone: read and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    file.write("abcdef", 6);
    // Overwriting in the middle keeps the rest: XY at offset 1 turns abcdef into aXYdef. Seeking
    // to size(), 6 here, then appends, which gives the seven bytes of aXYdef!.
    file.seek(1);
    file.write("XY", 2);
    file.seek(file.size());
    file.write("!", 1);
    EXPECT_FALSE(std::filesystem::exists(target));

    ASSERT_TRUE(file.commitAs(target));
    EXPECT_EQ(file.path(), target);
    EXPECT_EQ(contents(target), "aXYdef!");
    EXPECT_EQ(entries(folder), std::vector<std::filesystem::path>{"Take.wav"});
}

TEST(OutputFileTest, NeverReplacesAFileThatTookTheNameMeanwhile) {
    const auto folder = test::freshFolder("output-collision");
    const auto target = folder / "Take.wav";
    OutputFile file(target);
    file.write("new", 3);
    // The unnamed stream is closed at the end of this statement, so the rival file is complete
    // before the commit is tried.
    std::ofstream(target) << "old";

    EXPECT_FALSE(file.commitAs(target));
    EXPECT_EQ(contents(target), "old");
    // A refused commit leaves the object and its data usable, so the caller can try again under
    // another name.
    ASSERT_TRUE(file.commitAs(folder / "Take 2.wav"));
    EXPECT_EQ(contents(folder / "Take 2.wav"), "new");
}

TEST(OutputFileTest, DroppedUncommittedLeavesNothingBehind) {
    const auto folder = test::freshFolder("output-drop");
    {
        OutputFile file(folder / "Take.wav");
        file.write("data", 4);
    }
    EXPECT_TRUE(entries(folder).empty());
}

TEST(OutputFileTest, AFolderThatCannotHoldFilesIsASentence) {
    const auto folder = test::freshFolder("output-unwritable");
    std::ofstream(folder / "plain-file") << "x";
    // A path under a regular file fails for every user, root included.
    try {
        OutputFile file(folder / "plain-file" / "Take.wav");
        FAIL() << "created a file under a regular file";
    } catch (const AudioFileError& error) {
        EXPECT_STREQ(error.what(), "“Take.wav” could not be created: Not a directory.");
    }
}

TEST(OutputFileTest, AnInjectedWriteFaultFailsThatWriteWithTheSystemsReason) {
    const auto folder = test::freshFolder("output-fault");
    // The limit is 8 bytes: the first write ends at 0 + 8 and passes, the next would end at 8 + 1
    // and fails.
    OutputFile file(folder / "Take.wav", [](std::int64_t offset, std::size_t bytes) {
        return offset + std::int64_t(bytes) > 8 ? ENOSPC : 0;
    });
    file.write("12345678", 8);
    try {
        file.write("9", 1);
        FAIL() << "the write past the fault succeeded";
    } catch (const AudioFileError& error) {
        EXPECT_STREQ(error.what(), "“Take.wav” could not be written: No space left on device.");
    }
    // The failed byte is not counted, so the size still describes what was written.
    EXPECT_EQ(file.size(), 8);
}

} // namespace output_file_test
} // namespace tavrin::platform::media
