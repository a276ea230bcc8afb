// The record-to-file panel's choices and what confirming starts.
#include "menubar/RecordingSavePanelModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::menubar {
namespace {

// Log of the starts the fake accepted. Both lists grow in the same callback, so entry i of paths
// and entry i of formats describe the same start, and a refused start leaves both untouched.
struct Started {
    QStringList paths;
    std::vector<RecordingFormat> formats;
};

RecordingSaveTarget targetIn(const QString& folder, RecordingFormat saved, Started& started,
                             bool starts = true) {
    RecordingSaveTarget target;
    target.savedFormat = saved;
    target.recordingsDirectory = folder;
    // The callback keeps a reference to started, so that object has to outlive the model. Each
    // test declares it before the model, and it is therefore destroyed after it.
    target.startRecording = [&started, starts](const QString& path, RecordingFormat format) {
        // A refusal returns before anything is logged, so the lists hold accepted starts only.
        if (!starts)
            return false;
        started.paths << path;
        started.formats.push_back(format);
        return true;
    };
    return target;
}

TEST(RecordingSavePanelModel, OpensOnTheSavedFormatAndFollowsTheList) {
    QTemporaryDir folder;
    Started started;
    RecordingSavePanelModel model(targetIn(folder.path(), RecordingFormat::flac, started),
                                  QDateTime(QDate(2026, 12, 15), QTime(9, 32)));
    // The order of this list is what chooseFormat and formatIndex count in: 2 is Apple Lossless, 3
    // FLAC, 4 WAV. AAC and Apple Lossless share *.m4a, so a suffix alone cannot tell them apart
    // and the check after index 2 compares format() too.
    EXPECT_EQ(
        model.nameFilters(),
        (QStringList{"AAC (small file, plays everywhere) (*.m4a)", "MP3 (most compatible) (*.mp3)",
                     "Apple Lossless (*.m4a)", "FLAC (lossless) (*.flac)",
                     "WAV (uncompressed) (*.wav)", "AIFF (uncompressed) (*.aiff)"}));
    EXPECT_EQ(model.formatIndex(), 3);
    EXPECT_EQ(model.defaultSuffix(), QStringLiteral("flac"));
    EXPECT_EQ(model.folder(), QUrl::fromLocalFile(folder.path()));
    const QString name = QFileInfo(model.defaultFile().toLocalFile()).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("Tavrin "))) << name.toStdString();
    // The fixed time of 09:32 matters here: a time written in the usual way would bring a colon
    // into the name.
    EXPECT_FALSE(name.contains(u'/') || name.contains(u':')) << name.toStdString();

    model.chooseFormat(4);
    EXPECT_EQ(model.defaultSuffix(), QStringLiteral("wav"));
    model.chooseFormat(2);
    EXPECT_EQ(model.format(), RecordingFormat::alac);
    EXPECT_EQ(model.defaultSuffix(), QStringLiteral("m4a"));
    // With six entries the valid indexes are 0 to 5, so -1 and 6 are the nearest values outside on
    // either side.
    for (const int outside : {-1, 6, 99})
        model.chooseFormat(outside);
    EXPECT_EQ(model.format(), RecordingFormat::alac) << "an index outside the list changes nothing";
    EXPECT_TRUE(started.paths.isEmpty()) << "choosing a format starts nothing";
}

TEST(RecordingSavePanelModel, ConfirmingStartsInTheChosenFormatWithoutReplacingAFile) {
    QTemporaryDir folder;
    Started started;
    RecordingSavePanelModel model(targetIn(folder.path(), RecordingFormat::wav, started),
                                  QDateTime::currentDateTime());
    const QString dir = QDir(folder.path()).absolutePath();
    {
        // The inner block destroys the QFile, which closes it and flushes its bytes, before the
        // model looks at the folder.
        QFile existing(QDir(dir).filePath(QStringLiteral("Take.wav")));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    struct Case {
        const char* typed;
        const char* expected;
    };
    // All rows go through one model and one folder. The fake callback creates no file, so
    // Fresh.wav is still free when the third row asks for it; only Take.wav is taken, and only the
    // first row gets a number.
    const Case cases[] = {
        {"Take.wav", "Take 2.wav"},    // taken: the next free name
        {"Fresh", "Fresh.wav"},        // the format's extension added
        {"Fresh.WAV", "Fresh.wav"},    // its own extension in any case
        {"Notes.mp3", "Notes.wav"},    // another format's extension is replaced
        {"Rec.m4a.flac", "Rec.wav"},   // every one, however many the dialog appended
        {"Notes.txt", "Notes.txt.wav"} // an extension of no recording stays in the name
    };
    for (const Case& c : cases) {
        const QString path =
            model.accept(QUrl::fromLocalFile(QDir(dir).filePath(QString::fromUtf8(c.typed))));
        EXPECT_EQ(QFileInfo(path).fileName(), QString::fromUtf8(c.expected)) << c.typed;
    }
    // One start per row, no more and no fewer. The assertion also guards front() below, which
    // needs a non-empty vector.
    ASSERT_EQ(started.formats.size(), std::size(cases));
    EXPECT_EQ(started.formats.front(), RecordingFormat::wav);
    QFile kept(QDir(dir).filePath(QStringLiteral("Take.wav")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));

    // A URL that is not a local file gives no path to record to, so accept answers with an empty
    // string.
    EXPECT_TRUE(model.accept(QUrl(QStringLiteral("https://example.com/x.wav"))).isEmpty());
}

TEST(RecordingSavePanelModel, ARefusedStartReportsNoPath) {
    QTemporaryDir folder;
    Started started;
    RecordingSavePanelModel model(targetIn(folder.path(), RecordingFormat::aac, started, false),
                                  QDateTime::currentDateTime());
    model.chooseFormat(1);
    // The name itself is usable; the empty result comes from the callback returning false, which
    // accept has to pass on instead of the path it worked out.
    EXPECT_TRUE(model.accept(QUrl::fromLocalFile(QDir(folder.path()).filePath("a"))).isEmpty());
}

} // namespace
} // namespace tavrin::menubar
