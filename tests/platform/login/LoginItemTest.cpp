/*
 * Exercises the autostart entry that LoginItem writes, reads back and removes, inside a temporary
 * folder. Most tests pass that folder to the constructor, so the user's real autostart folder is
 * left alone; the one about the default folder only asks for paths. Both registerItem and
 * unregisterItem return an optional error, so an empty result means success.
 */
#include "platform/login/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::platform::login {
namespace {

using Status = LoginItem::Status;

// The autostart folder is not created up front, so registering has to make it.
class LoginItemTest : public ::testing::Test {
protected:
    QString folder() const { return temp.filePath("autostart"); }
    // A failed ASSERT here leaves only this helper, not the test that called it. The file is
    // closed on return, so the text is on disk before the status is read.
    void writeEntry(const QByteArray& text) {
        QDir().mkpath(folder());
        QFile file(folder() + "/" + LoginItem::kEntryFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A missing or unreadable entry gives an empty array.
    QByteArray entry() const {
        QFile file(folder() + "/" + LoginItem::kEntryFileName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir temp;
};

TEST_F(LoginItemTest, RegisteringWritesTheEntryAndUnregisteringRemovesIt) {
    LoginItem item(folder(), "/opt/tavrin/bin/Tavrin");
    EXPECT_EQ(item.status(), Status::notRegistered);
    ASSERT_FALSE(item.registerItem().has_value());
    EXPECT_EQ(item.status(), Status::enabled);
    const QByteArray text = entry();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The line breaks on both sides make sure that a whole line matches, not part of a longer one.
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/tavrin/bin/Tavrin\"\n"));
    // No temporary file is left beside the entry.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    ASSERT_FALSE(item.unregisterItem().has_value());
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
    EXPECT_FALSE(item.unregisterItem().has_value()) << "nothing to remove is no error";
}

TEST_F(LoginItemTest, AnEntryTheDesktopSwitchedOffDoesNotCount) {
    // One item serves every case while the file changes beneath it, so status() has to look at the
    // file on each call.
    LoginItem item(folder(), "/bin/true");
    const struct {
        QByteArray text;
        Status expected;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", Status::enabled},
        {"[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n", Status::notRegistered},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", Status::notRegistered},
        {"[Desktop Entry]\nExec=x\nHidden=false\n", Status::enabled},
    };
    for (const auto& c : cases) {
        writeEntry(c.text);
        EXPECT_EQ(item.status(), c.expected) << c.text.constData();
    }
}

// The path is escaped twice: once for the quoted Exec argument, then again because a backslash is
// itself escaped in a desktop entry string. A quote becomes \" and then \\", and one backslash
// grows to two and then four. A space needs only the surrounding quotes.
TEST_F(LoginItemTest, TheProgramPathStaysOneArgumentWhateverItHolds) {
    const struct {
        QString program;
        QByteArray exec;
    } cases[] = {
        {"/home/a b/Tavrin", "Exec=\"/home/a b/Tavrin\"\n"},
        {"/x/\"q\"/T", "Exec=\"/x/\\\\\"q\\\\\"/T\"\n"},
        {"/x/$HOME/`id`", "Exec=\"/x/\\\\$HOME/\\\\`id\\\\`\"\n"},
        {"/x/back\\slash", "Exec=\"/x/back\\\\\\\\slash\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(LoginItem::entryText(c.program).contains(c.exec))
            << LoginItem::entryText(c.program).constData();
}

TEST_F(LoginItemTest, TheDefaultFolderFollowsXdgConfigHomeAndIgnoresARelativeOne) {
    // The environment belongs to the whole process, so the old value is put back at the end. The
    // checks between are EXPECTs, which do not return early and skip that.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", temp.filePath("cfg").toUtf8());
    EXPECT_EQ(LoginItem::defaultFolder(), temp.filePath("cfg") + "/autostart");
    EXPECT_EQ(LoginItem().folder(), temp.filePath("cfg") + "/autostart");
    qputenv("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(LoginItem::defaultFolder(), QDir::homePath() + "/.config/autostart");
    qputenv("XDG_CONFIG_HOME", saved);
}

TEST_F(LoginItemTest, AFolderThatCannotBeMadeIsAnErrorAndWritesNothing) {
    // A plain file in the way makes creation fail even for root, whom folder permissions would not
    // stop.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    LoginItem item(folder(), "/bin/true");
    EXPECT_TRUE(item.registerItem().has_value());
    EXPECT_EQ(item.status(), Status::notRegistered);
}

} // namespace
} // namespace tavrin::platform::login
