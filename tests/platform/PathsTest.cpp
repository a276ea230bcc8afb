/*
 * Checks the path functions on a real file system: where the application's folder lies and how it
 * is created, atomic writes and the removal of their leftovers, and reads with a size cap. Each
 * test works in its own temporary folder, and the helpers at the top change process state such as
 * environment variables and the umask and put it back on destruction. Permission bits are read
 * with lstat, so they are the ones on disk. Writes return an optional error text, bounded reads
 * return a result with a failure code, and the folder lookup throws.
 */
#include "platform/paths/Paths.h"

#include "platform/UserFacingError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace tavrin::platform::paths;

namespace {

/// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            // A variable that was unset is removed again instead of being set to an empty text,
            // because the two are different states.
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void set(const char* name, const std::optional<QString>& value) {
        // Only the value from before the first change is kept. The table test sets the same names
        // in every round, and saving again would record the test's own value as the one to
        // restore.
        if (!saved_.contains(name))
            saved_.emplace(name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt);
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }

private:
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

/// Restores the process umask.
class ScopedUmask {
public:
    // umask returns the previous mask, so one call both sets the new one and saves the old.
    explicit ScopedUmask(mode_t mask)
        : saved_(umask(mask)) {}
    ~ScopedUmask() { umask(saved_); }

private:
    mode_t saved_;
};

mode_t modeOf(const QString& path) {
    struct stat info{};
    // lstat does not follow links, so a link reports its own mode. A failure gives 0, which none
    // of the tests expects as a mode.
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100644
    // becomes 0644.
    return info.st_mode & 07777;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    // The marker keeps a failed read from passing as an empty file, which one of the atomic writes
    // expects to find.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writePlain(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

/// Drops the capabilities that let root ignore file permissions, for the calling
/// thread only (Linux capabilities are per thread). False when that is impossible.
bool dropPermissionOverridesOnThisThread() {
    // A pid of 0 means the calling thread. This header version splits the capabilities over two
    // 32-bit words, hence the array of two below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // The number divided by 32 picks the word and the remainder picks the bit: CAP_DAC_OVERRIDE is
    // 1, so bit 1 of word 0 is cleared. The current sets were read first, so the other
    // capabilities stay as they are.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

/// Probes by creating a file: access() would answer with root's permitted powers.
bool canCreateFileIn(const QString& folder) {
    const QByteArray probe = QFile::encodeName(folder + "/.probe");
    // O_EXCL makes the open fail if the name is taken, so the unlink below only removes a file
    // that this probe created.
    const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    close(fd);
    unlink(probe.constData());
    return true;
}

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }
    QString root() const { return root_.path(); }
    // The Hidden and System filters matter: without them, leftover dot files and dangling links
    // would be missing from the list and a check for leftovers would pass wrongly.
    QStringList folderEntries(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot);
    }

    QTemporaryDir root_;
    // Declared after root_ and so destroyed first: the variables are restored before the folder
    // they may point into is removed.
    ScopedEnvironment environment_;
};

} // namespace

TEST_F(PathsTest, ApplicationSupportFollowsTheEnvironment) {
    const struct {
        const char* name;
        std::optional<QString> tavrinHome, xdgDataHome, home;
        QString expected; // relative to the test root
    } cases[] = {
        {"TAVRIN_HOME wins", "/custom/tavrin", "/xdg", "/home", "custom/tavrin"},
        {"empty TAVRIN_HOME ignored", "", "/xdg", "/home", "xdg/Tavrin"},
        {"XDG_DATA_HOME", std::nullopt, "/xdg", "/home", "xdg/Tavrin"},
        {"relative XDG_DATA_HOME ignored", std::nullopt, "relative", "/home",
         "home/.local/share/Tavrin"},
        {"HOME fallback", std::nullopt, std::nullopt, "/home", "home/.local/share/Tavrin"},
        {"trailing slashes cleaned", "/slashes//tavrin/", std::nullopt, "/home", "slashes/tavrin"},
    };
    for (const auto& c : cases) {
        // Moves absolute values below the test folder, so "/xdg" becomes root() + "/xdg". Empty,
        // relative and unset values pass unchanged, because they are the cases under test.
        const auto underRoot = [&](const std::optional<QString>& value) {
            return value && value->startsWith('/') ? std::optional(root() + *value) : value;
        };
        // All three variables are set in every round, so nothing carries over from the row before.
        environment_.set("TAVRIN_HOME", underRoot(c.tavrinHome));
        environment_.set("XDG_DATA_HOME", underRoot(c.xdgDataHome));
        environment_.set("HOME", underRoot(c.home));

        const QString expected = root() + "/" + c.expected;
        // The call creates the folder as well as naming it, which the next two checks rely on.
        EXPECT_EQ(applicationSupportDirectory(), expected) << c.name;
        EXPECT_TRUE(QFileInfo(expected).isDir()) << c.name;
        EXPECT_EQ(modeOf(expected), 0700u) << c.name;
    }
}

TEST_F(PathsTest, CreatedFoldersArePrivateWhateverTheUmaskAndExistingOnesKeepTheirMode) {
    // With no umask, a folder made with default permissions would be open to everyone, so 0700 can
    // only come from the code that creates it.
    const ScopedUmask permissive(0);
    environment_.set("TAVRIN_HOME", root() + "/new/deeper/tavrin");
    EXPECT_EQ(applicationSupportDirectory(), root() + "/new/deeper/tavrin");
    for (const char* folder : {"/new", "/new/deeper", "/new/deeper/tavrin"})
        EXPECT_EQ(modeOf(root() + folder), 0700u) << folder;

    const QString shared = root() + "/shared";
    // The umask is still 0 here, so the folder gets exactly 0755.
    ASSERT_EQ(mkdir(QFile::encodeName(shared).constData(), 0755), 0);
    environment_.set("TAVRIN_HOME", shared);
    EXPECT_EQ(applicationSupportDirectory(), shared);
    EXPECT_EQ(modeOf(shared), 0755u);
}

TEST_F(PathsTest, ApplicationSupportThatCannotBeCreatedThrowsASentence) {
    writePlain(root() + "/file", "not a folder");
    // The first path is itself a file, and the second needs that file to be a folder.
    for (const QString& blocked : {root() + "/file", root() + "/file/tavrin"}) {
        environment_.set("TAVRIN_HOME", blocked);
        try {
            applicationSupportDirectory();
            ADD_FAILURE() << "no error for " << blocked.toStdString();
        } catch (const tavrin::UserFacingError& error) {
            const std::string sentence = error.what();
            EXPECT_NE(sentence.find(blocked.toStdString()), std::string::npos) << sentence;
            EXPECT_EQ(sentence.back(), '.') << sentence;
        }
    }
}

TEST_F(PathsTest, AtomicWriteLeavesExactContentsAndMode) {
    // This umask would turn 0666 into 0644 on a plain create, so the last row passes only if the
    // mode is set regardless of it.
    const ScopedUmask usual(022);
    const QString path = root() + "/state.json";
    const struct {
        QByteArray data;
        int permissions;
    } writes[] = {
        {"{\"first\": true}", 0644},
        {"second, replacing the first with a different mode", 0600},
        {"", 0640},
        {QByteArray(1 << 20, 'x'), 0666}, // the umask does not apply either
    };
    // Every round writes the same path, so each one after the first replaces a file with other
    // contents and another mode. The empty third write also shows that no old bytes remain.
    for (const auto& w : writes) {
        EXPECT_EQ(writeFileAtomically(path, w.data, w.permissions), std::nullopt);
        EXPECT_EQ(contentsOf(path), w.data);
        EXPECT_EQ(modeOf(path), static_cast<mode_t>(w.permissions));
        EXPECT_EQ(folderEntries(root()), QStringList{"state.json"}) << "no temporary file left";
    }
}

TEST_F(PathsTest, AtomicWriteWithoutAModeKeepsTheFilePrivate) {
    const ScopedUmask usual(022);
    const QString path = root() + "/audio-machine-state.json";
    EXPECT_EQ(writeFileAtomically(path, "{}"), std::nullopt);
    EXPECT_EQ(modeOf(path), static_cast<mode_t>(0600));
}

// What a kill between an atomic write's create and its rename leaves is removed at the
// next start; nothing else in the folder is touched, and a link is not followed.
TEST_F(PathsTest, InterruptedWritesAreRemovedAndNothingElse) {
    // The pointee lies beside the test folder, under a name built from the folder's own. It stays
    // out of the listing below but has to be removed by hand at the end.
    const QString pointee = root() + "/../outside-" + QFileInfo(root()).fileName();
    writePlain(pointee, "keep me");
    // The first two names have a leading dot and hex digits after ".tmp-", so they count as
    // leftovers. The others each miss one part: the suffix, the dot, valid hex digits or any
    // digits.
    for (const char* name : {".preset.tavrinpreset.tmp-1f2e3d4c5b6a7980", ".metrics.json.tmp-0",
                             "kept.txt", "visible.tmp-1", ".name.tmp-not-hex", ".other.tmp-"})
        writePlain(root() + "/" + name, "x");
    ASSERT_TRUE(QFile::link(pointee, root() + "/.link.json.tmp-ab"));
    // The name matches the pattern, but a folder is not removed.
    ASSERT_TRUE(QDir().mkpath(root() + "/.folder.tmp-1"));

    const QStringList removed = removeInterruptedWrites(root());
    // The three are the two matching files and the link, which is removed itself while its pointee
    // stays.
    EXPECT_EQ(removed.size(), 3) << removed.join(", ").toStdString();
    EXPECT_EQ(folderEntries(root()), (QStringList{".folder.tmp-1", ".name.tmp-not-hex",
                                                  ".other.tmp-", "kept.txt", "visible.tmp-1"}));
    EXPECT_EQ(contentsOf(pointee), "keep me");
    QFile::remove(pointee);
    EXPECT_TRUE(removeInterruptedWrites(root() + "/missing").isEmpty());
}

TEST_F(PathsTest, AtomicWriteReplacesASymlinkAndLeavesItsPointee) {
    const QString pointee = root() + "/elsewhere.txt";
    const QString path = root() + "/settings.json";
    writePlain(pointee, "keep me");
    ASSERT_TRUE(QFile::link(pointee, path));

    EXPECT_EQ(writeFileAtomically(path, "new settings", 0600), std::nullopt);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(contentsOf(path), "new settings");
    EXPECT_EQ(contentsOf(pointee), "keep me");
}

TEST_F(PathsTest, FailedWriteKeepsTheOldFileAndNamesIt) {
    const QString missing = root() + "/missing/state.json";
    const QString folderTarget = root() + "/taken";
    // The target is a folder with something in it, so a file cannot be renamed over it. The other
    // path fails earlier, as its parent does not exist.
    ASSERT_TRUE(QDir().mkpath(folderTarget + "/inside"));

    for (const QString& path : {missing, folderTarget}) {
        const std::optional<QString> error = writeFileAtomically(path, "data", 0600);
        ASSERT_TRUE(error.has_value()) << path.toStdString();
        EXPECT_TRUE(error->contains(path)) << error->toStdString();
    }
    EXPECT_TRUE(QFileInfo(folderTarget + "/inside").isDir());
    EXPECT_EQ(folderEntries(root()), QStringList{"taken"}) << "no temporary file left";
}

TEST_F(PathsTest, FailedWriteInAReadOnlyFolderKeepsTheOldFile) {
    const QString folder = root() + "/locked";
    const QString path = folder + "/state.json";
    ASSERT_TRUE(QDir().mkpath(folder));
    writePlain(path, "old contents");
    // Mode 0500 allows listing and entering the folder but not creating or renaming in it. The
    // file itself stays writable, so a write in place would still succeed and change the old
    // contents.
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0500), 0);

    // Root ignores folder permissions: write from a thread without that power.
    bool locked = false;
    std::optional<QString> error;
    // The dropped capabilities end with this thread, so the rest of the process keeps its own.
    std::thread writer([&] {
        // The order matters: the probe tells the truth about the folder only after the
        // capabilities are gone. If it can still create a file, the write is not tried and the
        // test is skipped.
        locked = dropPermissionOverridesOnThisThread() && !canCreateFileIn(folder);
        if (locked)
            error = writeFileAtomically(path, "new contents", 0600);
    });
    // locked and error are plain variables, so they may be read only once the writer has ended.
    writer.join();
    // Makes the folder writable again before any check can return, so that the temporary folder
    // can be deleted.
    chmod(QFile::encodeName(folder).constData(), 0700);
    if (!locked)
        GTEST_SKIP() << "cannot make a folder read-only for this process";

    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(path)) << error->toStdString();
    EXPECT_EQ(contentsOf(path), "old contents");
    EXPECT_EQ(folderEntries(folder), QStringList{"state.json"});
}

namespace {

class BoundedReadTest : public ::testing::Test {
protected:
    QString at(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    void write(const char* name, const QByteArray& bytes) const {
        QFile f(at(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir_;
};

} // namespace

TEST_F(BoundedReadTest, ReadsARegularFileUpToAndIncludingTheCap) {
    // The file is exactly as long as the cap and must be accepted; the next test refuses one that
    // is a single byte longer.
    write("exact", QByteArray(100, 'x'));
    const auto exact = readFileBounded(at("exact"), 100);
    ASSERT_TRUE(exact.ok()) << exact.message.toStdString();
    EXPECT_EQ(exact.bytes, QByteArray(100, 'x'));
    EXPECT_TRUE(exact.message.isEmpty());

    write("empty", {});
    // A cap of 0 still admits an empty file.
    const auto empty = readFileBounded(at("empty"), 0);
    EXPECT_TRUE(empty.ok());
    EXPECT_TRUE(empty.bytes.isEmpty());
}

// Each entry that is not a plain file of ours is refused without hanging, following a
// link or reading without bound.
TEST_F(BoundedReadTest, RefusesWhatIsNotABoundedRegularFile) {
    write("big", QByteArray(101, 'x'));
    write("target", "{}");
    // The link's target is a small regular file that would be accepted by itself, so the refusal
    // can only be due to the link.
    ASSERT_EQ(::symlink(at("target").toUtf8().constData(), at("link").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", at("zero").toUtf8().constData()), 0);
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(at("fifo").toUtf8().constData(), 0600), 0);
    QDir(dir_.path()).mkdir("folder");
    const struct {
        const char* name;
        ReadFailure failure;
    } cases[] = {
        {"big", ReadFailure::tooLarge},          {"link", ReadFailure::notRegularFile},
        {"zero", ReadFailure::notRegularFile},   {"fifo", ReadFailure::notRegularFile},
        {"folder", ReadFailure::notRegularFile}, {"absent", ReadFailure::missing},
        {"absent/below", ReadFailure::missing},
    };
    for (const auto& c : cases) {
        const auto read = readFileBounded(at(c.name), 100);
        EXPECT_EQ(read.failure, c.failure) << c.name;
        EXPECT_TRUE(read.bytes.isEmpty()) << c.name;
        EXPECT_TRUE(read.message.contains(at(c.name))) << c.name;
    }
    // Here the device is named directly, without a link. It reports no size and never ends, so a
    // check of the reported size alone would let it through.
    EXPECT_EQ(readFileBounded("/dev/zero", 100).failure, ReadFailure::notRegularFile);
}
