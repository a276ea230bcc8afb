/*
 * Checks on real files that copyFileExclusively creates a new file with the source's exact bytes
 * or reports an error. The result is an optional error, so nullopt means success and has_value()
 * means the copy was refused or failed. Each test gets its own temporary folder from the fixture,
 * which also writes the inputs and reads the results back.
 */
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::platform::paths {
namespace {

class CopyFileExclusivelyTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return root.filePath(name); }
    static void write(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString& file) {
        QFile f(file);
        // A file that cannot be opened reads as empty, so checks for absence use QFile::exists
        // instead.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir root;
};

TEST_F(CopyFileExclusivelyTest, CopiesEveryByteIntoANewFile) {
    QByteArray big(200000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    write(path("source"), big);
    EXPECT_EQ(copyFileExclusively(path("source"), path("copy")), std::nullopt);
    EXPECT_EQ(read(path("copy")), big);
}

TEST_F(CopyFileExclusivelyTest, NeverReplacesOrWritesThroughWhatIsAlreadyThere) {
    write(path("source"), "new");
    write(path("existing"), "old");
    write(path("pointee"), "kept");
    ASSERT_TRUE(QFile::link(path("pointee"), path("link")));
    // The pointee is not created, so a copy that followed this link would create it under the name
    // "nowhere".
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));

    for (const char* name : {"existing", "link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(copyFileExclusively(path("source"), path(name)).has_value());
    }
    EXPECT_EQ(read(path("existing")), "old");
    EXPECT_EQ(read(path("pointee")), "kept");
    EXPECT_FALSE(QFile::exists(path("nowhere")));
}

TEST_F(CopyFileExclusivelyTest, AFailedCopyLeavesNothingBehind) {
    QDir().mkdir(path("folder"));
    // One source does not exist and the other is a folder.
    for (const char* source : {"absent", "folder"}) {
        SCOPED_TRACE(source);
        EXPECT_TRUE(copyFileExclusively(path(source), path("copy")).has_value());
        EXPECT_FALSE(QFile::exists(path("copy")));
    }
    write(path("source"), "x");
    EXPECT_TRUE(copyFileExclusively(path("source"), path("missing-folder/copy")).has_value());
}

} // namespace
} // namespace tavrin::platform::paths
