// A program picked from disk is keyed as the audio server keys the processes that run it.
#include "platform/workspace/ProgramFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::platform::workspace {
namespace {

// Builds a small tree in a temporary directory: "bin" serves as the search path for commands and
// "share" holds desktop entries. Tests add their own files to it, and it is deleted with the
// fixture.
class ProgramFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Through a link, as /bin is to /usr/bin: keys name the real file.
        root_ = QDir(dir_.path()).canonicalPath().toStdString();
        ASSERT_TRUE(QDir(QString::fromStdString(root_)).mkpath("bin"));
        ASSERT_TRUE(QDir(QString::fromStdString(root_)).mkpath("share"));
        // Four magic bytes are enough to pass as a program here, since nothing is run. The literal
        // is split because the "E" would otherwise belong to the hex escape.
        write("bin/player",
              "\x7f"
              "ELF",
              true);
        write("bin/interp",
              "\x7f"
              "ELF",
              true);
        write("bin/a-name-longer-than-fifteen",
              "\x7f"
              "ELF",
              true);
        ASSERT_TRUE(QFile::link(path("bin/player"), path("bin/alias")));
        write("bin/script", "#!" + root_ + "/bin/interp -u\nprint()\n", true);
        write("bin/envscript", "#!/usr/bin/env interp\nprint()\n", true);
        write("bin/notrunnable",
              "\x7f"
              "ELF",
              false);
        // The interpreter named here is itself a script, which gives no key.
        write("bin/nested", "#!" + root_ + "/bin/script\n", true);
        write("bin/bare", "#!\necho\n", true);
    }
    void write(const std::string& name, const std::string& text, bool runnable) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        file.close();
        if (runnable)
            file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    // Builds on the canonical root, so expected keys made from it match the resolved paths in the
    // result.
    QString path(const std::string& name) const {
        return QString::fromStdString(root_ + "/" + name);
    }
    std::string key(const std::string& name) const {
        // The second argument is the list of directories searched for commands, so a program of
        // the same name on the test machine is not picked up.
        return programKeyOfFile(root_ + "/" + name, (root_ + "/bin").c_str());
    }
    std::string entry(const std::string& body) {
        // Opening for writing empties the file, so each case replaces the entry of the one before.
        write("share/app.desktop", body, false);
        return key("share/app.desktop");
    }

    QTemporaryDir dir_;
    std::string root_;
};

TEST_F(ProgramFileTest, AnExecutableALinkAndAScriptAreKeyedByWhatRunsThem) {
    const auto bin = root_ + "/bin/";
    // A key is the real path of the program, followed by "//" and a name where the process runs
    // under another one. The link "alias" therefore gives "player//alias", and a script gives its
    // interpreter and its own name. Started through env, the process takes the name of the
    // interpreter, so "envscript" has no second part. The shell's path is looked up because
    // "/bin/sh" leads to different programs on different systems.
    const struct {
        const char* file;
        std::string key;
    } cases[] = {
        {"bin/player", bin + "player"},
        {"bin/alias", bin + "player//alias"},
        // The kernel keeps 15 bytes of the name.
        {"bin/a-name-longer-than-fifteen", bin + "a-name-longer-than-fifteen"},
        {"bin/script", bin + "interp//script"},
        {"bin/envscript", bin + "interp"},
        {"bin/notrunnable", ""},
        {"bin/nested", ""},
        // Launchers run a script whose "#!" names nothing with the shell.
        {"bin/bare", QFileInfo("/bin/sh").canonicalFilePath().toStdString() + "//sh"},
        {"bin/missing", ""},
        {"bin", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(key(c.file), c.key);
    }
    EXPECT_EQ(programKeyOfFile("bin/player", (root_ + "/bin").c_str()), "") << "a relative path";
}

TEST_F(ProgramFileTest, ADesktopEntryIsKeyedByTheProgramItsExecLineStarts) {
    const auto bin = root_ + "/bin/";
    // Most refused cases need a reason other than a missing program: the sandboxed entry and the
    // link both name "player", which is on the path, so only "X-Flatpak" and the type can refuse
    // them. In the escaped case the value holds "\s", which stands for a space, so the command is
    // still "player". Leading assignments after env are skipped.
    const struct {
        const char* what;
        std::string body;
        std::string key;
    } cases[] = {
        {"a command on the path", "[Desktop Entry]\nType=Application\nExec=player %U\n",
         bin + "player"},
        {"a link on the path", "[Desktop Entry]\nType=Application\nExec=alias --new\n",
         bin + "player//alias"},
        {"env with assignments", "[Desktop Entry]\nType=Application\nExec=env A=1 B=2 alias %f\n",
         bin + "player//alias"},
        {"a quoted absolute path",
         "[Desktop Entry]\nType=Application\nExec=\"" + bin + "script\" %F\n",
         bin + "interp//script"},
        {"escaped in the value", "[Desktop Entry]\nType=Application\nExec=\\splayer\n",
         bin + "player"},
        {"the first Exec of the entry's own group",
         "[Desktop Action new]\nExec=alias\n[Desktop Entry]\nType=Application\nExec=player\n"
         "Exec=alias\n",
         bin + "player"},
        {"a sandboxed application",
         "[Desktop Entry]\nType=Application\nExec=player run org.example.App\n"
         "X-Flatpak=org.example.App\n",
         ""},
        {"a link, not an application",
         "[Desktop Entry]\nType=Link\nURL=https://example.com\nExec=player\n", ""},
        {"no Exec line", "[Desktop Entry]\nType=Application\n", ""},
        {"a field code alone", "[Desktop Entry]\nType=Application\nExec=%U\n", ""},
        {"a program not on the path", "[Desktop Entry]\nType=Application\nExec=nowhere\n", ""},
        {"a program that cannot run", "[Desktop Entry]\nType=Application\nExec=notrunnable\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(entry(c.body), c.key);
    }
}

// What is picked is outside input: a file that never ends, blocks or is huge is refused
// at once with a reason, and a program is read only as far as the kernel reads it.
TEST_F(ProgramFileTest, OnlyRegularFilesAreReadAndOnlySoFar) {
    const auto bin = root_ + "/bin/";
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo((root_ + "/share/fifo.desktop").c_str(), 0600), 0);
    // A link is judged by what it leads to: this one ends at a device that never reaches an end of
    // file.
    ASSERT_TRUE(QFile::link("/dev/zero", path("share/zero.desktop")));
    {
        QFile sparse(path("share/sparse.desktop"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        sparse.write("[Desktop Entry]\nType=Application\nExec=player\n");
        sparse.resize(qint64(1) << 30); // a gibibyte of nothing, a few blocks on disk
    }
    // The three lines before the filler take 16, 17 and 12 bytes, 45 together, so the file is
    // exactly as large as allowed and must still be accepted. The filler starts with "#" and
    // counts as a comment line.
    write("share/edge.desktop",
          "[Desktop Entry]\nType=Application\nExec=player\n" +
              std::string(kMaxDesktopEntryBytes - 45, '#'),
          false);
    {
        // A program the size of a gibibyte, mostly holes: only its first line is read.
        QFile sparse(path("bin/huge"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        sparse.write("#!" + QByteArray::fromStdString(root_) + "/bin/interp\n");
        // The size limit is for desktop entries: a program of the same size as the refused sparse
        // entry still gets its key.
        sparse.resize(qint64(1) << 30);
        sparse.setPermissions(sparse.permissions() | QFile::ExeOwner);
    }
    ASSERT_TRUE(QFile::link("/dev/zero", path("bin/zero")));
    const struct {
        const char* file;
        std::string key;
        std::string problem;
    } cases[] = {
        {"share/fifo.desktop", "", "it is not a regular file"},
        {"share/zero.desktop", "", "it is not a regular file"},
        {"share/sparse.desktop", "", "it is larger than 256 KB"},
        {"share/edge.desktop", bin + "player", ""},
        {"bin/huge", bin + "interp//huge", ""},
        {"bin/zero", "", "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Fresh for each case, so an accepted file is shown to leave the reason empty.
        std::string problem;
        EXPECT_EQ(programKeyOfFile(root_ + "/" + c.file, (root_ + "/bin").c_str(), &problem),
                  c.key);
        EXPECT_EQ(problem, c.problem);
    }
}

// A device or a FIFO is refused for what it is before anything opens it (opening one
// already acts on it), under any name: a desktop entry, a program, a script's
// interpreter.
TEST_F(ProgramFileTest, WhatIsNoRegularFileIsNeverOpened) {
    const std::string fifo = root_ + "/share/fifo";
    // The owner's execute bit is set, so a missing permission cannot be what refuses the FIFO as a
    // program.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
    ASSERT_TRUE(QFile::link(QString::fromStdString(fifo), path("share/fifo.desktop")));
    ASSERT_TRUE(QFile::link(QString::fromStdString(fifo), path("bin/fifo")));
    write("bin/fifoscript", "#!" + root_ + "/bin/fifo\n", true);
    // Non-blocking, so that reading the watch returns at once when no event is waiting.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is on the FIFO itself, so an open through either link or through the script's
    // interpreter line is reported too.
    ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    for (const char* name : {"share/fifo.desktop", "bin/fifo", "bin/fifoscript"}) {
        SCOPED_TRACE(name);
        std::string problem;
        EXPECT_EQ(programKeyOfFile(root_ + "/" + name, (root_ + "/bin").c_str(), &problem), "");
        alignas(inotify_event) char events[4096];
        // A failed read means that no open was recorded. The check runs after each name, so a
        // failure is traced to the name that caused it.
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    }
    ::close(watch);
}

} // namespace
} // namespace tavrin::platform::workspace
