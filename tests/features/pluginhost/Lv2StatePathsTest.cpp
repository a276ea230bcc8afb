#include "features/pluginhost/detail/Lv2StatePaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;

// A path a saved state names is handed to the plug-in only when, every link followed, it
// is a plain file (or a folder) in the allowed folders, or nothing yet in a folder there.
// A FIFO would hold the plug-in forever, a device feeds it without end, and the rest of
// the machine is none of the state's business.
TEST(Lv2StatePathsTest, TakesOnlyPlainFilesInTheAllowedFolders) {
    QTemporaryDir allowed;
    QTemporaryDir elsewhere;
    const QString in = QDir(allowed.path()).canonicalPath();
    const QString out = QDir(elsewhere.path()).canonicalPath();
    const auto touch = [](const QString& path) {
        QFile(path).open(QIODevice::WriteOnly);
    };
    const auto link = [](const QString& target, const QString& at) {
        ASSERT_EQ(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    };
    touch(in + "/a.wav");
    QDir(in).mkdir("samples");
    touch(out + "/secret");
    ASSERT_EQ(::mkfifo(QFile::encodeName(in + "/fifo").constData(), 0600), 0);
    link(out + "/secret", in + "/leads-out");
    link(in + "/a.wav", in + "/leads-in");
    link(in + "/nothing", in + "/leads-nowhere");
    link("/dev/zero", in + "/zero");
    link(out, in + "/folder-out");

    struct Case {
        QString path;
        const char* refusal; ///< a part of the reason; null when the path is taken
    } const cases[] = {
        {in + "/a.wav", nullptr},
        {in + "/samples", nullptr},
        {in + "/leads-in", nullptr},
        {in + "/new.wav", nullptr},
        {in + "/moved/with/its/folder.wav", nullptr},
        {"a.wav", nullptr}, // relative: in the plug-in's own folder
        {in + "/fifo", "no plain file"},
        {"/dev/zero", "no plain file"},
        {in + "/zero", "no plain file"},
        {in + "/leads-out", "outside"},
        {in + "/folder-out/secret", "outside"},
        {in + "/../" + QDir(out).dirName() + "/secret", "outside"},
        {"../secret", "outside"},
        {out + "/secret", "outside"},
        {out + "/missing.wav", "outside"},
        {in + "/leads-nowhere", "leads nowhere"},
        {in + "/leads-nowhere/below", "leads nowhere"},
        {"", "no path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const std::string path = c.path.toStdString();
        const auto problem = detail::unsafeStatePath(path, in, {in});
        if (c.refusal == nullptr) {
            EXPECT_FALSE(problem) << problem->toStdString();
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->contains(QLatin1String(c.refusal))) << problem->toStdString();
        if (!c.path.isEmpty()) {
            EXPECT_TRUE(problem->contains(c.path)) << "the reason names the path";
        }
    }
    // A folder of "/" (or one that is not there) allows nothing.
    EXPECT_TRUE(detail::unsafeStatePath((in + "/a.wav").toStdString(), in, {"/"}));
    EXPECT_TRUE(detail::unsafeStatePath((in + "/a.wav").toStdString(), in, {in + "/gone"}));
    EXPECT_TRUE(detail::unsafeStatePath((in + "/a.wav").toStdString(), in, {}));
}
