#include "app/SingleInstance.h"

#include "platform/dispatch/Dispatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::waitUntil;

struct SingleInstanceTest : ::testing::Test {
    QTemporaryDir root;
    QString folder = root.filePath("run/tavrin");
};

TEST_F(SingleInstanceTest, aSecondStartHandsItsFilesToTheFirst) {
    SingleInstance first(folder);
    ASSERT_TRUE(first.claim());
    // The socket's folder admits only its owner.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());

    QSignalSpy opened(&first, &SingleInstance::filesOpened);
    SingleInstance second(folder);
    EXPECT_FALSE(second.claim()) << "the first one answers";
    // The second start blocks on its answer, so it runs beside the first's event loop.
    auto handed = std::async(std::launch::async, [&] {
        return second.forward({"/music/Warm.tavrinpreset", "/music/Line\nBreak.tavrinpreset",
                               "relative.tavrinpreset"});
    });
    ASSERT_TRUE(waitUntil(
        [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        Seconds(20)));
    EXPECT_TRUE(handed.get());
    ASSERT_EQ(opened.count(), 1);
    // Absolute paths only; a line break cannot split one path into two.
    EXPECT_EQ(opened.front().front().toStringList(),
              (QStringList{"/music/Warm.tavrinpreset", "/music/LineBreak.tavrinpreset"}));
}

TEST_F(SingleInstanceTest, aSocketLeftByADeadInstanceIsTakenOver) {
    // What a crashed instance leaves: the file, nobody behind it.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile dead(SingleInstance(folder).socketPath());
    ASSERT_TRUE(dead.open(QIODevice::WriteOnly));
    dead.close();
    SingleInstance next(folder);
    EXPECT_TRUE(next.claim());
    SingleInstance later(folder);
    EXPECT_FALSE(later.claim());
}

TEST_F(SingleInstanceTest, nobodyListeningMeansTheFilesAreNotTaken) {
    SingleInstance lonely(folder);
    EXPECT_FALSE(lonely.forward({"/a.tavrinpreset"}, 500));
}

} // namespace
} // namespace tavrin::app
