/*
 * Checks what the recording page says and does, using a fake control in place of the recorder.
 * Each test sets the fake's fields, builds a RecordingViewModel over it, and reads the model's
 * texts or the fake's counters and path lists. The model reads many values from the control when
 * asked, while other steps are announced with the control's changed() signal, which the test has
 * to emit itself. The free functions that format levels, durations, sizes, dates and captions are
 * checked directly with tables of inputs and expected texts.
 */
#include "pages/recording/RecordingViewModel.h"

#include "pages/recording/RecordingTexts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::pages::recording {
namespace {

// The recording page's decisions over a control whose state each case sets by hand.
class FakeRecordingControl final : public RecordingControl {
public:
    // The overrides below return these fields as they stand. Setting one sends no signal.
    bool recording = false;
    bool running = false;
    // Kept apart from running, because the switch can be on while the engine carries no audio.
    // That is the waiting case of the ready card.
    bool enabled = false;
    bool systemSource = true;
    double rate = 48000.0;
    RecordingFormat format = RecordingFormat::aac;
    // The page's texts name only the last part of this path, "Tavrin Recordings".
    QString folder = QStringLiteral("/home/u/Music/Tavrin Recordings");
    bool destinationSet = false;
    std::vector<RecentRecording> recent;
    std::optional<QString> path;
    // Empty means that no format was reported, and the page then falls back on the chosen one.
    std::optional<RecordingFormat> active;
    double elapsed = 0;
    float peak = 0;
    std::uint64_t clipped = 0;
    std::optional<QString> failure;
    // Returned by both startRecording overloads. A start is counted even when this holds a
    // failure.
    CommandResult startResult;
    int starts = 0, stops = 0, panels = 0;
    bool hasPanel = true;
    QStringList opened, revealed;

    bool isRecording() const override { return recording; }
    bool isEngineRunning() const override { return running; }
    bool isProcessingEnabled() const override { return enabled; }
    bool isSystemSource() const override { return systemSource; }
    double chainRate() const override { return rate; }
    RecordingFormat chosenFormat() const override { return format; }
    void setChosenFormat(RecordingFormat value) override { format = value; }
    QString recordingsDirectory() const override { return folder; }
    bool hasDestinationPath() const override { return destinationSet; }
    // Notes only whether a destination was given; recordingsDirectory() keeps returning the same
    // folder.
    void setDestination(const std::optional<QString>& value) override {
        destinationSet = value.has_value();
    }
    // Depends on running alone, so "off" and "waiting for audio" give the same sentence.
    std::optional<QString> blockedReason() const override {
        if (!running)
            return QStringLiteral("Turn Tavrin on to record");
        return std::nullopt;
    }
    const std::vector<RecentRecording>& recentRecordings() const override { return recent; }
    std::optional<QString> activePath() const override { return path; }
    std::optional<RecordingFormat> activeFormat() const override { return active; }
    double elapsedSeconds() const override { return elapsed; }
    float peakLinear() const override { return peak; }
    std::uint64_t clippedSamples() const override { return clipped; }
    std::optional<QString> lastFailure() const override { return failure; }
    // Leaves the recording flag as it is. A test that wants a running recording sets the flag
    // itself.
    CommandResult startRecording() override {
        ++starts;
        return startResult;
    }
    // Counts the request even when it returns false for an application without a panel.
    bool presentRecordToFile() override {
        ++panels;
        return hasPanel;
    }
    CommandResult startRecording(const QString& file, RecordingFormat value) override {
        ++starts;
        path = file;
        active = value;
        return startResult;
    }
    void stopRecording() override { ++stops; }
    void enableProcessing() override { enabled = true; }
    // Does nothing, so a row whose file is gone stays in the list and can be played in a test.
    void pruneMissingRecordings() override {}
    void openFile(const QString& file) override { opened.append(file); }
    void revealFile(const QString& file) override { revealed.append(file); }
};

TEST(RecordingViewModelTest, TheReadyCardFollowsThePowerSwitchTheEngineAndTheSource) {
    struct Case {
        bool enabled, running, systemSource;
        const char* title;
        const char* detail;
        bool turnOn, ready;
        const char* help;
    };
    // The last two rows differ only in the source, which changes the detail and nothing else. The
    // first two share the help sentence that blockedReason() gives while the engine is not
    // running.
    const Case cases[] = {
        {false, false, true, "Tavrin is off",
         "Turn Tavrin on and one click records everything it plays.", true, false,
         "Turn Tavrin on to record"},
        {true, false, true, "Waiting for audio",
         "Recording arms again as soon as Tavrin is carrying audio.", false, false,
         "Turn Tavrin on to record"},
        {true, true, true, "Ready to record",
         "One click records the system mix, exactly as your output hears it.", false, true,
         "Start recording to Tavrin Recordings"},
        {true, true, false, "Ready to record",
         "One click records the active audio source, processed through the chain.", false, true,
         "Start recording to Tavrin Recordings"},
    };
    for (const Case& c : cases) {
        // A fresh control for each case, filled before the model is built, so no changed() is
        // needed.
        FakeRecordingControl control;
        control.enabled = c.enabled;
        control.running = c.running;
        control.systemSource = c.systemSource;
        RecordingViewModel model(control);
        SCOPED_TRACE(c.title);
        EXPECT_EQ(model.statusTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(model.statusDetail(), QString::fromUtf8(c.detail));
        EXPECT_EQ(model.showsTurnOn(), c.turnOn);
        EXPECT_EQ(model.isReady(), c.ready);
        EXPECT_EQ(model.canToggle(), c.ready);
        EXPECT_EQ(model.recordHelp(), QString::fromUtf8(c.help));
        // The line about the next recording is present exactly when the card is ready.
        EXPECT_EQ(model.nextRecordingLine().isEmpty(), !c.ready);
    }
}

TEST(RecordingViewModelTest, TheButtonStartsOnlyWhenReadyStopsWhileRecordingAndShowsAFailedStart) {
    FakeRecordingControl control;
    // The model goes on reading the control after construction, so the control is declared first
    // and outlives it.
    RecordingViewModel model(control);
    model.toggleRecording();
    EXPECT_EQ(control.starts, 0) << "nothing starts while the engine is off";

    // No changed() follows, so the start expected below needs the model to ask the control at the
    // moment of the click.
    control.running = true;
    control.startResult = CommandResult::failure(QStringLiteral("The folder is read-only."));
    model.toggleRecording();
    EXPECT_EQ(control.starts, 1);
    EXPECT_EQ(model.failure(), QStringLiteral("The folder is read-only."));

    control.startResult = CommandResult::success();
    // The fake never sets its recording flag, so this click is another start and brings the count
    // to 2.
    model.toggleRecording();
    EXPECT_TRUE(model.failure().isEmpty()) << "a good start clears the old sentence";

    control.recording = true;
    Q_EMIT control.changed();
    // With the flag set, the same button stops: stops goes to 1 and starts stays at 2.
    model.toggleRecording();
    EXPECT_EQ(control.stops, 1);
    EXPECT_EQ(control.starts, 2);
    EXPECT_EQ(model.recordLabel(), QStringLiteral("Stop recording"));

    // A file that failed while it was written keeps its sentence on the page.
    control.recording = false;
    // A second source for the same text: the earlier failure was the result of a start, this one
    // is read from lastFailure().
    control.failure = QStringLiteral("The disk is full.");
    Q_EMIT control.changed();
    EXPECT_EQ(model.failure(), QStringLiteral("The disk is full."));
}

TEST(RecordingViewModelTest, RecordToOpensTheSavePanelOnlyWhenARecordingCouldStart) {
    FakeRecordingControl control;
    RecordingViewModel model(control);
    // True tells the page that it has nothing to ask, whether or not a panel opened. False means
    // the page must show its own dialog.
    EXPECT_TRUE(model.openRecordTo()) << "engine off: no dialog of any kind";
    EXPECT_EQ(control.panels, 0);

    control.running = true;
    Q_EMIT control.changed();
    EXPECT_TRUE(model.openRecordTo());
    EXPECT_EQ(control.panels, 1);
    EXPECT_EQ(control.starts, 0) << "the panel starts the recording, not the page";

    // The fake counts this refused request too, so panels is 2 from here on and must still be 2
    // after the last call.
    control.hasPanel = false;
    EXPECT_FALSE(model.openRecordTo()) << "without the application's panel the page asks";

    control.hasPanel = true;
    control.recording = true;
    Q_EMIT control.changed();
    EXPECT_TRUE(model.openRecordTo());
    EXPECT_EQ(control.panels, 2) << "no second recording over a running one";
}

TEST(RecordingViewModelTest, TheRunningCardShowsTheFormatFixedAtTheStartNotTheChosenOne) {
    FakeRecordingControl control;
    control.running = true;
    control.recording = true;
    // With a 96 kHz chain the two formats differ in rate as well as name: AAC shows 48 kHz and
    // FLAC 96 kHz. Mixing up the active and the chosen format would therefore show in both parts
    // of the line.
    control.rate = 96000.0;
    control.format = RecordingFormat::flac;
    control.active = RecordingFormat::aac;
    // The fraction is cut off, not rounded: 75.9 gives 75 seconds, or 1:15, where rounding would
    // give 1:16.
    control.elapsed = 75.9;
    RecordingViewModel model(control);
    EXPECT_EQ(model.fileName(), QStringLiteral("Recording")) << "no file yet";
    EXPECT_EQ(model.liveDetail(), QStringLiteral("AAC · 48 kHz"));
    EXPECT_EQ(model.elapsedText(), QStringLiteral("1:15"));
    EXPECT_EQ(model.elapsedValue(), QStringLiteral("75 seconds"));
    EXPECT_EQ(model.formatCaption(),
              QStringLiteral("The running file keeps its format. This applies to the next "
                             "recording."));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("take.m4a"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(12345, '\0'));
    // Closed before the model looks at it, so all 12345 bytes are in the file and the size reads
    // 12 KB.
    out.close();
    // Set without changed(), so the name and the size have to be looked up when they are asked
    // for.
    control.path = file;
    EXPECT_EQ(model.fileName(), QStringLiteral("take.m4a"));
    EXPECT_EQ(model.liveDetail(), QStringLiteral("12 KB · AAC · 48 kHz"));

    control.active.reset();
    EXPECT_EQ(model.liveDetail(), QStringLiteral("12 KB · FLAC · 96 kHz"))
        << "without a reported format the chosen one stands in";
}

TEST(RecordingViewModelTest, LevelAndClippingFollowTheWorker) {
    struct Case {
        float peak;
        double fraction;
        const char* spoken;
    };
    // The bar runs linearly in decibels from -60 to 0. A peak of 0.5 is 20·log10(0.5) = -6.02 dB,
    // and (60 - 6.02) / 60 is about 0.8997. At 0.001, exactly -60 dB, the level already counts as
    // silent, and 0 has no finite decibel value. A peak of 4 is about 12 dB: the bar stops at 1
    // but the spoken value does not.
    const Case cases[] = {{1.0f, 1.0, "0 decibels"},         {0.5f, 0.8996, "-6 decibels"},
                          {0.001f, 0.0, "Silent"},           {0.0f, 0.0, "Silent"},
                          {0.0011f, 0.0138, "-59 decibels"}, {4.0f, 1.0, "12 decibels"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        // The expected fractions are rounded to four places, hence the tolerance.
        EXPECT_NEAR(levelFraction(c.peak), c.fraction, 1e-3);
        EXPECT_EQ(levelAccessibleValue(c.peak), QString::fromUtf8(c.spoken));
    }
    FakeRecordingControl control;
    control.recording = true;
    RecordingViewModel model(control);
    EXPECT_TRUE(model.clippedText().isEmpty());
    // One sample takes the singular, and a count of 0 gives no text at all.
    control.clipped = 1;
    EXPECT_EQ(model.clippedText(), QStringLiteral("Clipped 1 sample"));
    control.clipped = 2;
    EXPECT_EQ(model.clippedText(), QStringLiteral("Clipped 2 samples"));
}

TEST(RecordingViewModelTest, TheFormatCaptionNamesTheFileRateAndAnyConversion) {
    struct Case {
        bool running;
        double rate;
        RecordingFormat format;
        const char* caption;
    };
    // The rate appears only while the engine runs, as the two MP3 rows show. AAC on a 96 kHz chain
    // is the one row with a conversion, so it names both the file's 48 kHz and the chain's rate.
    const Case cases[] = {
        {true, 96000, RecordingFormat::aac,
         "Compressed, 256 kbps · .m4a · 48 kHz file, converted from the 96 kHz chain"},
        {true, 96000, RecordingFormat::flac, "Lossless · .flac · 96 kHz"},
        {true, 44100, RecordingFormat::mp3, "Compressed, 320 kbps · .mp3 · 44.1 kHz"},
        {false, 44100, RecordingFormat::mp3, "Compressed, 320 kbps · .mp3"},
        {true, 48000, RecordingFormat::alac, "Lossless · .m4a · 48 kHz"},
        {true, 48000, RecordingFormat::aiff, "Uncompressed 24-bit · .aiff · 48 kHz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatCaption(false, c.running, c.format, c.rate), QString::fromUtf8(c.caption));
    }
}

TEST(RecordingViewModelTest, DurationsAndSizesReadAsTheUserExpects) {
    // Part seconds are dropped, so 59.9 stays 0:59. From 3600 on the hours appear and the minutes
    // get two digits: 3725 = 3600 + 2·60 + 5 gives 1:02:05. A negative length reads as zero.
    const std::pair<double, const char*> durations[] = {
        {59.9, "0:59"},    {60, "1:00"},      {187, "3:07"},       {3599, "59:59"},
        {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}, {-3, "0:00"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(formatDuration(seconds), QString::fromUtf8(text)) << seconds;

    // Units step by 1000, not 1024: 999 is still in bytes and 1000 is 1 KB. Kilobytes are shown
    // whole, megabytes with up to one decimal, so 12345678 gives 12.3 MB, and 2 GB carries no
    // ".0".
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "Zero KB"},      {999, "999 bytes"},    {1000, "1 KB"},      {12345, "12 KB"},
        {1500000, "1.5 MB"}, {12345678, "12.3 MB"}, {2000000000, "2 GB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(byteCountText(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(RecordingViewModelTest, RecentRowsNameTheirFormatAndAnUnknownOneInCapitals) {
    EXPECT_EQ(recentDetail(187, QStringLiteral("flac"), QStringLiteral("31.2 MB"),
                           QStringLiteral("2 hours ago")),
              QStringLiteral("3:07 · FLAC · 31.2 MB · 2 hours ago"));
    // The empty size drops out together with its separator, so no double dot is left in the line.
    EXPECT_EQ(recentDetail(5, QStringLiteral("ogg"), QString(), QStringLiteral("now")),
              QStringLiteral("0:05 · OGG · now"))
        << "a missing file has no size part";

    // The present moment is passed in, so the results do not depend on the clock. Noon keeps "2
    // hours ago" on the same day.
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
    EXPECT_EQ(relativeDateText(now.addSecs(-2 * 3600), now), QStringLiteral("2 hours ago"));
    EXPECT_EQ(relativeDateText(now.addDays(-1), now), QStringLiteral("yesterday"));
    EXPECT_EQ(relativeDateText(now.addDays(-3), now), QStringLiteral("3 days ago"));
    EXPECT_EQ(relativeDateText(now.addSecs(-10), now), QStringLiteral("now"));
}

TEST(RecordingViewModelTest, PlayOpensOnlyARegularAudioFileAndElseShowsItsFolder) {
    QTemporaryDir dir;
    // Creates an empty file and returns its full path. The audio file is opened although it has no
    // content, so the contents do not decide.
    const auto touch = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    const QString audio = touch(QStringLiteral("take.flac"));
    const QString script = touch(QStringLiteral("take.sh"));
    // A directory with an audio suffix: the name alone must not be enough to open it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.wav")));
    const QString folderNamedLikeAudio = dir.filePath(QStringLiteral("folder.wav"));
    const QString gone = dir.filePath(QStringLiteral("gone.m4a"));

    FakeRecordingControl control;
    // All four rows claim the format flac, so the stored format cannot be what tells them apart.
    for (const QString& path : {audio, script, folderNamedLikeAudio, gone})
        control.recent.push_back({path, 1.0, 3.0, QStringLiteral("flac")});
    RecordingViewModel model(control);
    ASSERT_EQ(model.recentCount(), 4);
    for (int row = 0; row < 4; ++row)
        model.play(row);
    EXPECT_EQ(control.opened, QStringList{audio});
    EXPECT_EQ(control.revealed, QStringList(3, dir.path()))
        << "anything else shows the folder it would be in";

    // Revealing a file that exists passes the file itself, not its folder.
    model.reveal(0);
    EXPECT_EQ(control.revealed.last(), audio);
    // The last row is 3, so 9 lies past the end of the list.
    model.play(9);
    EXPECT_EQ(control.opened.size(), 1) << "a row that is not there does nothing";
}

TEST(RecordingViewModelTest, ARecordingThatFinishesJoinsTheListAtTheTopWithoutAReset) {
    FakeRecordingControl control;
    control.recent = {{QStringLiteral("/a.m4a"), 1, 1, QStringLiteral("aac")},
                      {QStringLiteral("/b.m4a"), 2, 1, QStringLiteral("aac")}};
    RecordingViewModel model(control);
    int resets = 0, inserts = 0;
    // Connected after the model is built, so filling it with the first two rows is not counted.
    QObject::connect(model.recent(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(model.recent(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    // The new entry goes in front of the control's own list; the model hears of it only through
    // changed() below. A reset would make a view rebuild all its rows, so a single insert is
    // required.
    control.recent.insert(control.recent.begin(), {QStringLiteral("/c.m4a"), 3, 1, QString()});
    Q_EMIT control.changed();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserts, 1);
    // Compares the whole list, so the new row has to be first and the two old ones keep their
    // order.
    ASSERT_EQ(model.recentRows().entries(), control.recent);
    EXPECT_EQ(model.recent()->data(model.recent()->index(0), RecentRecordingsModel::FileNameRole),
              QStringLiteral("c.m4a"));
}

TEST(RecordingViewModelTest, TheEmptyListNamesTheFolderAndTheBoundOfTen) {
    FakeRecordingControl control;
    RecordingViewModel model(control);
    // The folder name comes from the control, but none of the fake's fields supplies the 10, so
    // the bound is the page's own.
    EXPECT_EQ(model.emptyBlurb(),
              QStringLiteral("Files land in Tavrin Recordings, and your last 10 show up here."));
}

} // namespace
} // namespace tavrin::pages::recording
