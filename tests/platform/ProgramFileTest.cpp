// A program picked from disk is keyed as the audio server keys the processes that run it.
#include "platform/workspace/ProgramFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::platform::workspace {
namespace {

class ProgramFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Through a link, as /bin is to /usr/bin: keys name the real file.
        root_ = QDir(dir_.path()).canonicalPath().toStdString();
        ASSERT_TRUE(QDir(QString::fromStdString(root_)).mkpath("bin"));
        ASSERT_TRUE(QDir(QString::fromStdString(root_)).mkpath("share"));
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
        write("bin/nested", "#!" + root_ + "/bin/script\n", true);
    }
    void write(const std::string& name, const std::string& text, bool runnable) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        file.close();
        if (runnable)
            file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    QString path(const std::string& name) const {
        return QString::fromStdString(root_ + "/" + name);
    }
    std::string key(const std::string& name) const {
        return programKeyOfFile(root_ + "/" + name, (root_ + "/bin").c_str());
    }
    std::string entry(const std::string& body) {
        write("share/app.desktop", body, false);
        return key("share/app.desktop");
    }

    QTemporaryDir dir_;
    std::string root_;
};

TEST_F(ProgramFileTest, AnExecutableALinkAndAScriptAreKeyedByWhatRunsThem) {
    const auto bin = root_ + "/bin/";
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

} // namespace
} // namespace tavrin::platform::workspace
