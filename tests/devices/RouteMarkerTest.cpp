/*
 * Runs the route marker's write, read and remove operations against real files in a temporary
 * directory. The fixture redirects TAVRIN_HOME before the test body and writes the saved value
 * back afterwards, so the marker path falls inside that directory. Tests create a marker either
 * through write() or by planting raw bytes, then check what read() returns. Reading answers with a
 * marker or with nothing, whatever state the file is in.
 */
#include "devices/RouteMarker.h"

#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;

namespace {

class RouteMarkerTest : public ::testing::Test {
protected:
    // The Tavrin subfolder is named here but not created, so a test that starts with write() also
    // checks that write() makes the folder.
    void SetUp() override {
        home_ = qgetenv("TAVRIN_HOME");
        qputenv("TAVRIN_HOME", (dir_.path() + "/Tavrin").toUtf8());
    }
    void TearDown() override { qputenv("TAVRIN_HOME", home_); }

    // Goes round write() so that malformed content can be planted. Opening with WriteOnly
    // truncates, so a second call replaces the first content, and the QFile destructor closes the
    // file before the caller reads it.
    void writeRaw(const QByteArray& bytes) {
        QDir().mkpath(dir_.path() + "/Tavrin");
        QFile f(RouteMarker::fileURL());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir dir_;
    QByteArray home_;
};

} // namespace

TEST_F(RouteMarkerTest, RoundTripsWithAndWithoutTheOptionalKey) {
    const RouteMarker two{"Speakers-UID", "TavrinDevice_UID", std::nullopt};
    two.write();
    QFile f(RouteMarker::fileURL());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The comparison is byte for byte: it fixes the key order, the lack of whitespace, and that an
    // unset third value leaves its key out instead of writing null.
    EXPECT_EQ(f.readAll().toStdString(),
              R"({"previousDefaultUID":"Speakers-UID","routedToUID":"TavrinDevice_UID"})");
    EXPECT_EQ(RouteMarker::read(), two);

    const RouteMarker three{"Speakers-UID", "TavrinDevice_UID", "Alerts-UID"};
    three.write();
    EXPECT_EQ(RouteMarker::read(), three) << "writing twice leaves only the second marker";
    EXPECT_TRUE(RouteMarker::fileURL().endsWith("/Tavrin/engine-route.json"));
    // Masking with the two read flags and expecting nothing means neither group nor others may
    // read the file.
    EXPECT_EQ(QFile(RouteMarker::fileURL()).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions{});

    RouteMarker::remove();
    EXPECT_FALSE(QFile::exists(RouteMarker::fileURL()));
    EXPECT_EQ(RouteMarker::read(), std::nullopt);
    // The file is already gone at this point, so removing a missing marker has to be harmless.
    RouteMarker::remove();
}

TEST_F(RouteMarkerTest, DecodingRules) {
    // A null optional key equals an absent one, and key order and unknown keys don't matter. A
    // missing or wrongly typed key rejects the whole marker, even when it is the optional one: the
    // value 3 gives nothing, not a marker without it.
    const struct {
        const char* json;
        std::optional<RouteMarker> expected;
    } cases[] = {
        {R"({"previousDefaultUID":"a","routedToUID":"b","previousSystemDefaultUID":null})",
         RouteMarker{"a", "b", std::nullopt}},
        {R"({"routedToUID":"b","extra":[1,2],"previousDefaultUID":"a"})",
         RouteMarker{"a", "b", std::nullopt}},
        {R"({"previousDefaultUID":"a"})", std::nullopt},
        {R"({"previousDefaultUID":1,"routedToUID":"b"})", std::nullopt},
        {R"({"previousDefaultUID":"a","routedToUID":"b","previousSystemDefaultUID":3})",
         std::nullopt},
        {"not json", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        writeRaw(c.json);
        EXPECT_EQ(RouteMarker::read(), c.expected) << c.json;
        EXPECT_TRUE(QFile::exists(RouteMarker::fileURL())) << "reading never deletes";
    }
}

TEST_F(RouteMarkerTest, AFolderThatCannotBeCreatedIsLoggedAndLeavesNoFile) {
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // the user's permissions.
    QFile blocker(dir_.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("TAVRIN_HOME", (dir_.path() + "/blocker/Tavrin").toUtf8());
    platform::log::CapturingSink sink;
    RouteMarker{"a", "b", std::nullopt}.write();
    const auto messages = sink.messages("route-marker");
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // system's error text open.
    EXPECT_EQ(messages[0].rfind("Failed to write route marker: ", 0), 0u) << messages[0];
    EXPECT_EQ(RouteMarker::read(), std::nullopt);
}

TEST_F(RouteMarkerTest, AUIDThatIsNotUTF8IsWrittenWithReplacementCharacters) {
    const RouteMarker marker{"Speakers-\xff\xfe", "TavrinDevice_UID", std::nullopt};
    EXPECT_NO_THROW(marker.write());
    const auto read = RouteMarker::read();
    ASSERT_TRUE(read);
    // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(read->previousDefaultUID, "Speakers-\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(read->routedToUID, "TavrinDevice_UID");
}

TEST_F(RouteMarkerTest, OnlyASmallRegularFileIsReadAsAMarker) {
    // The JSON is well formed and has both required keys, so its size of over 70 KiB is the reason
    // for refusal.
    writeRaw(QByteArray(R"({"previousDefaultUID":")") + QByteArray(70 * 1024, 'a') +
             R"(","routedToUID":"x"})");
    EXPECT_EQ(RouteMarker::read(), std::nullopt);

    QFile::remove(RouteMarker::fileURL());
    // Opening a FIFO for reading normally blocks until a writer appears. The earlier file is
    // removed first because mkfifo fails on an existing path.
    ASSERT_EQ(::mkfifo(QFile::encodeName(RouteMarker::fileURL()).constData(), 0600), 0);
    EXPECT_EQ(RouteMarker::read(), std::nullopt) << "a FIFO must not hang the launch";

    QFile::remove(RouteMarker::fileURL());
    // The link leads to a device that yields bytes without end, so reading until end of file would
    // not finish.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(RouteMarker::fileURL()).constData()), 0);
    EXPECT_EQ(RouteMarker::read(), std::nullopt);
}
