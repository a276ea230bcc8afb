/*
 * Checks the rules by which the audio sources page turns domain state into captions, badges,
 * warnings and commands, with no audio engine, device or real file behind it. Apart from the
 * static text and level rules, a test builds the view model over a fake control, sets the fake's
 * public fields by hand and reads the model's answers, so a field changed between two checks shows
 * in the next one. In the other direction, commands either write the fake's state or leave a
 * record to inspect. Microphone permission is the asynchronous step: its callback waits until the
 * test runs it.
 */
#include "pages/sources/AudioSourcesViewModel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace tavrin::pages::sources {
namespace {

/// The sources domain as the page sees it, with every command recorded.
class FakeSourcesControl final : public SourcesControl {
public:
    // Returned by const reference, so the model sees a field the test has just written, yet can
    // change the state only through the setters below.
    const AudioSourcesState& sources() const override { return state; }
    std::optional<FallbackInputSource::Outcome> outcome() const override { return observed; }
    std::optional<FilePlayerSource::Transport> transport() const override { return player; }
    float inputLevelLeft() const override { return left; }
    float inputLevelRight() const override { return right; }
    std::optional<AudioFileInfo> fileInfo() const override { return info; }
    bool micAccessDenied() const override { return denied; }
    std::optional<QString> statusMessage(bool) const override { return std::nullopt; }
    bool isEngineRunning() const override { return running; }
    bool isProcessingEnabled() const override { return true; }
    double chainSampleRate() const override { return chainRate; }
    bool ownsUserAudio() const override { return owns; }
    const std::vector<AudioInputDevice>& inputDevices() const override { return inputs; }
    const std::vector<AudioOutputDevice>& outputDevices() const override { return outputs; }
    std::optional<QString> activeOutputUID() const override { return activeOutput; }
    // Existence comes from a set the test fills, so paths such as /a/now.wav need not be on disk.
    // While the set is empty, any path counts as missing.
    bool fileExists(const QString& path) const override { return existing.count(path) > 0; }

    void setKind(AudioSourceKind kind) override { state.kind = kind; }
    void setInputDeviceUID(const std::optional<QString>& uid) override {
        state.inputDeviceUID = uid;
    }
    void setInputChannelMode(InputChannelMode mode) override { state.inputChannelMode = mode; }
    // Choosing a file also enters it in the recent list, so one call changes two fields.
    void setFilePath(const QString& path) override {
        state.filePath = path;
        state.pushRecentFilePath(path);
    }
    void setFileLoops(bool loops) override { state.fileLoops = loops; }
    // Only notes the request; the current path and the recent list stay as they were.
    void openRecentFile(const QString& path) override { opened = path; }
    void refreshObservedState() override { ++refreshes; }
    void refreshFileInfo(const std::optional<QString>&) override {}
    // Holds the callback instead of running it, as an open permission prompt would. A second
    // request replaces the first callback, while accessAsked counts both.
    void ensureMicrophoneAccess(std::function<void()> done) override {
        ++accessAsked;
        pendingAccess = std::move(done);
    }
    void rerouteForInputChange() override { ++reroutes; }
    void playPause() override { ++playPauses; }
    void restart() override {}
    void seek(double fraction) override { seeks.push_back(fraction); }
    void runOutputDeviceAt(const QString& uid, double rate) override {
        ranAt = std::pair(uid, rate);
    }
    void enableProcessing() override {}
    void revealFile(const QString& path) override { revealed.push_back(path); }

    AudioSourcesState state;
    std::optional<FallbackInputSource::Outcome> observed;
    std::optional<FilePlayerSource::Transport> player;
    float left = 0, right = 0;
    std::optional<AudioFileInfo> info;
    // The engine starts out stopped, so a test of live behaviour must set running itself.
    bool denied = false, running = false, owns = true;
    double chainRate = 48000;
    std::vector<AudioInputDevice> inputs;
    std::vector<AudioOutputDevice> outputs;
    std::optional<QString> activeOutput;
    std::set<QString> existing;
    std::optional<QString> opened;
    int refreshes = 0, accessAsked = 0, reroutes = 0, playPauses = 0;
    std::function<void()> pendingAccess;
    std::vector<double> seeks;
    std::optional<std::pair<QString, double>> ranAt;
    QStringList revealed;
};

// The uid doubles as the name, so a case can refer to a device by one short word.
AudioInputDevice input(const char* uid, TransportType transport, std::uint32_t channels) {
    AudioInputDevice device;
    device.uid = uid;
    device.name = uid;
    device.transport = transport;
    device.channels = channels;
    return device;
}

AudioOutputDevice output(const char* uid, TransportType transport, std::vector<double> rates) {
    AudioOutputDevice device;
    device.uid = uid;
    device.name = uid;
    device.transport = transport;
    device.availableSampleRates = std::move(rates);
    return device;
}

TEST(AudioSourcesTexts, TimesRatesAndLevelsFollowTheirRules) {
    const struct {
        double seconds;
        const char* text;
    } times[] = {
        {59.5, "1:00"}, {3599.4, "59:59"}, {7200, "120:00"}, {-3, "0:00"}, {3725, "62:05"}};
    // Seconds are rounded before they are split, so 59.5 becomes 60 and reads 1:00. Minutes are
    // not carried into hours: 3725 is 62 times 60 plus 5, hence 62:05. Negative time is held at
    // zero.
    for (const auto& t : times)
        EXPECT_EQ(AudioSourcesViewModel::formatTime(t.seconds), QString::fromUtf8(t.text));
    EXPECT_EQ(AudioSourcesViewModel::formatRate(48000), QStringLiteral("48 kHz"));
    EXPECT_EQ(AudioSourcesViewModel::formatRate(44100), QStringLiteral("44.1 kHz"));

    // The level is 20 times the base-10 logarithm of the amplitude, so 0.001 gives -60 and 0.5
    // about -6.02. Not-a-number input lands on -60 too, where the bar is empty, and so cannot
    // reach the meter.
    EXPECT_EQ(AudioSourcesViewModel::levelDB(0.001f), -60.0);
    EXPECT_EQ(AudioSourcesViewModel::levelDB(std::nanf("")), -60.0);
    EXPECT_NEAR(AudioSourcesViewModel::levelDB(0.5f), -6.02, 0.01);
    EXPECT_NEAR(AudioSourcesViewModel::levelDB(0.8f), -1.94, 0.01);
    EXPECT_EQ(AudioSourcesViewModel::barFraction(-60), 0.0);
    EXPECT_EQ(AudioSourcesViewModel::barFraction(3), 1.0);

    FilePlayerSource::Transport t;
    EXPECT_EQ(AudioSourcesViewModel::transportFraction(std::nullopt), 0.0);
    EXPECT_EQ(AudioSourcesViewModel::transportFraction(t), 0.0) << "no frames";
    t.totalFrames = 100;
    // 150 of 100 frames would be 1.5; the fraction is capped so that the position cannot run past
    // the end.
    t.playedFrames = 150;
    EXPECT_EQ(AudioSourcesViewModel::transportFraction(t), 1.0);
}

TEST(AudioSourcesViewModel, TheBadgeFollowsTheEngineAndTheObservedOutcome) {
    FakeSourcesControl c;
    AudioSourcesViewModel m(c);
    using Kind = FallbackInputSource::Outcome::Kind;
    // The system source and a stopped engine have no status, even with a primary outcome. For the
    // other rows only primary counts as live; idle, fallback and a missing outcome are all shown
    // as fallen back.
    const struct {
        AudioSourceKind kind;
        bool running;
        std::optional<Kind> outcome;
        int status;
    } cases[] = {
        {AudioSourceKind::system, true, Kind::primary, AudioSourcesViewModel::None},
        {AudioSourceKind::file, false, Kind::primary, AudioSourcesViewModel::None},
        {AudioSourceKind::file, true, std::nullopt, AudioSourcesViewModel::FellBack},
        {AudioSourceKind::inputDevice, true, Kind::idle, AudioSourcesViewModel::FellBack},
        {AudioSourceKind::inputDevice, true, Kind::fallback, AudioSourcesViewModel::FellBack},
        {AudioSourceKind::inputDevice, true, Kind::primary, AudioSourcesViewModel::Live},
    };
    for (const auto& k : cases) {
        c.state.kind = k.kind;
        c.running = k.running;
        // The rows share one fake, so the outcome is cleared first. Otherwise the third row, which
        // has none, would inherit primary from the second and read as live.
        c.observed.reset();
        if (k.outcome)
            c.observed = FallbackInputSource::Outcome{*k.outcome, {}};
        EXPECT_EQ(m.sourceStatus(), k.status);
    }
    // Relies on the last row, which leaves the fake on a running input device with a primary
    // outcome.
    EXPECT_TRUE(m.showsLevel()) << "a live input device shows its level";
}

TEST(AudioSourcesViewModel, TheFormatCaptionAndTheRateNote) {
    FakeSourcesControl c;
    AudioSourcesViewModel m(c);
    EXPECT_TRUE(m.formatCaption().isEmpty());
    // 205 seconds read as 3:25. Two channels are named Stereo and one Mono, while six appear as a
    // number.
    c.info = AudioFileInfo{"FLAC", 44100, 24, false, 2, 205, true};
    EXPECT_EQ(m.formatCaption(), QStringLiteral("FLAC · 44.1 kHz · 24-bit · Stereo · 3:25"));
    // A duration of zero drops the time from the caption; in the MP3 case below, a bit depth of
    // zero drops the bits.
    c.info = AudioFileInfo{"WAV", 48000, 32, true, 6, 0, true};
    EXPECT_EQ(m.formatCaption(), QStringLiteral("WAV · 48 kHz · 32-bit float · 6 ch"));
    c.info = AudioFileInfo{"MP3", 44100, 0, false, 1, 10, false};
    EXPECT_EQ(m.formatCaption(), QStringLiteral("MP3 · 44.1 kHz · Mono · 0:10"));

    // The rate checks go on with the MP3 info set above: 44100 against the fake's chain rate of
    // 48000.
    EXPECT_EQ(m.rateNote(), AudioSourcesViewModel::NoRateNote) << "engine stopped";
    c.running = true;
    EXPECT_EQ(m.rateNote(), AudioSourcesViewModel::Resampled);
    EXPECT_EQ(m.resampledText(), QStringLiteral("Resampled from 44.1 kHz to 48 kHz."));
    EXPECT_FALSE(m.canRunDeviceAtFileRate()) << "no active output";
    c.activeOutput = QStringLiteral("out");
    // Having an active output is not enough: its uid must be found in the list and the device must
    // offer the file's rate, which 48000 alone does not.
    c.outputs = {output("out", TransportType::usb, {48000})};
    EXPECT_FALSE(m.canRunDeviceAtFileRate());
    // Rates are matched with a tolerance, so a device reporting 44100.3 can serve a 44100 file.
    // The command still asks for the file's own 44100, not for the device's figure.
    c.outputs = {output("out", TransportType::usb, {44100.3, 48000})};
    EXPECT_TRUE(m.canRunDeviceAtFileRate());
    m.runDeviceAtFileRate();
    ASSERT_TRUE(c.ranAt.has_value());
    EXPECT_EQ(c.ranAt->second, 44100.0);
    // 48000.3 is close enough to the chain's 48000 to count as native. The device lists 48000 as
    // well, yet the switch is not offered, because the file already plays without resampling.
    c.info->sampleRate = 48000.3;
    EXPECT_EQ(m.rateNote(), AudioSourcesViewModel::NativeRate);
    EXPECT_FALSE(m.canRunDeviceAtFileRate());
}

TEST(AudioSourcesViewModel, TheTimeReadOutNeedsFramesAndARate) {
    FakeSourcesControl c;
    AudioSourcesViewModel m(c);
    EXPECT_TRUE(m.timeText().isEmpty());
    FilePlayerSource::Transport t;
    t.sampleRate = 48000;
    // A known sample rate is not enough: with zero total frames there is no length to show, so the
    // text stays empty.
    t.totalFrames = 0;
    c.player = t;
    EXPECT_TRUE(m.timeText().isEmpty());
    t.totalFrames = 20 * 48000;
    t.playedFrames = 10 * 48000;
    // The fake holds a copy of t, so it must be assigned again after the frames change. 480000
    // frames at 48000 per second make 10 seconds, half of the 20.
    c.player = t;
    EXPECT_EQ(m.timeText(), QStringLiteral("0:10 / 0:20"));
    EXPECT_DOUBLE_EQ(m.seekFraction(), 0.5);
}

TEST(AudioSourcesViewModel, FeedbackIsWarnedOnlyForTheBuiltInMicrophoneNextToBuiltInSpeakers) {
    FakeSourcesControl c;
    AudioSourcesViewModel m(c);
    c.state.kind = AudioSourceKind::inputDevice;
    c.inputs = {input("mic", TransportType::builtIn, 2), input("usb", TransportType::usb, 2)};
    c.outputs = {output("speakers", TransportType::builtIn, {48000}),
                 output("interface", TransportType::usb, {48000})};
    // The warning needs both ends to be built in. It stays off when the output is unknown or its
    // uid, like "gone", is not in the device list.
    const struct {
        const char* input;
        std::optional<QString> output;
        bool warns;
    } cases[] = {
        {"mic", QStringLiteral("speakers"), true},   {"usb", QStringLiteral("speakers"), false},
        {"mic", QStringLiteral("interface"), false}, {"mic", std::nullopt, false},
        {"mic", QStringLiteral("gone"), false},
    };
    for (const auto& k : cases) {
        c.state.inputDeviceUID = QString::fromUtf8(k.input);
        c.activeOutput = k.output;
        EXPECT_EQ(m.showsFeedbackWarning(), k.warns) << k.input;
    }
    // A stored uid that is no longer listed gives index -1 and zero channels, so the index must be
    // checked before it is used on the list.
    c.state.inputDeviceUID = QStringLiteral("unplugged");
    EXPECT_EQ(m.inputDeviceIndex(), -1);
    EXPECT_EQ(m.selectedInputChannels(), 0);
}

TEST(AudioSourcesViewModel, ChoosingAnInputAsksForTheMicrophoneOnlyThen) {
    FakeSourcesControl c;
    AudioSourcesViewModel m(c);
    EXPECT_EQ(c.accessAsked, 0) << "opening the page asks nothing";
    m.selectKind(2);
    EXPECT_EQ(c.accessAsked, 0);

    // No device listed: the kind is stored, no device chosen, the question still asked.
    m.selectKind(1);
    EXPECT_EQ(c.state.kind, AudioSourceKind::inputDevice);
    EXPECT_FALSE(c.state.inputDeviceUID.has_value());
    EXPECT_EQ(c.accessAsked, 1);

    // No device has been chosen so far, so selecting the input kind again takes the listed one.
    c.inputs = {input("mic", TransportType::builtIn, 1)};
    c.running = true;
    m.selectKind(1);
    EXPECT_EQ(c.state.inputDeviceUID, QStringLiteral("mic"));
    // An empty std::function throws when called, hence the ASSERT before the test plays the answer
    // to the prompt.
    ASSERT_TRUE(c.pendingAccess);
    c.pendingAccess();
    EXPECT_EQ(c.reroutes, 1) << "allowed: the input is rebuilt";
    // The callback carries no argument, so the answer has to be read from the control; denied is
    // therefore set before the callback runs.
    c.denied = true;
    m.checkMicrophoneAccess();
    c.pendingAccess();
    EXPECT_EQ(c.reroutes, 1) << "refused: the engine is left alone";

    m.selectChannelMode(2);
    EXPECT_EQ(c.state.inputChannelMode, InputChannelMode::right);
}

TEST(AudioSourcesViewModel, ADropTakesTheFirstAudioFileByItsExtension) {
    FakeSourcesControl c;
    AudioSourcesViewModel m(c);
    const QUrl text = QUrl::fromLocalFile(QStringLiteral("/music/notes.txt"));
    const QUrl song = QUrl::fromLocalFile(QStringLiteral("/music/song.mp3"));
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/music/"));
    const QUrl picture = QUrl::fromLocalFile(QStringLiteral("/music/cover.png"));
    EXPECT_FALSE(m.handleDrop({folder, picture}));
    // The path ends in .mp3, but the URL is not a local file, so the extension alone does not
    // admit it.
    EXPECT_FALSE(m.handleDrop({QUrl(QStringLiteral("https://example.com/song.mp3"))}));
    // A refused drop leaves the source kind untouched.
    EXPECT_EQ(c.state.kind, AudioSourceKind::system);
    // The text file is skipped, song.mp3 is taken and the later b.flac ignored. The fake's set of
    // existing files is empty here, so acceptance does not depend on the file being found.
    EXPECT_TRUE(m.handleDrop({text, song, QUrl::fromLocalFile(QStringLiteral("/m/b.flac"))}));
    EXPECT_EQ(c.state.kind, AudioSourceKind::file);
    EXPECT_EQ(c.state.filePath, QStringLiteral("/music/song.mp3"));
}

TEST(AudioSourcesViewModel, RecentFilesNameTheMissingOnesAndTheCurrentOneIsNotAnother) {
    FakeSourcesControl c;
    AudioSourcesViewModel m(c);
    // Written straight into the state, because setFilePath() would add to the recent list by
    // itself.
    c.state.filePath = QStringLiteral("/a/now.wav");
    c.state.recentFilePaths = {QStringLiteral("/a/now.wav")};
    c.existing = {QStringLiteral("/a/now.wav")};
    EXPECT_FALSE(m.hasOtherRecentFiles());
    c.state.recentFilePaths.push_back(QStringLiteral("/a/gone.wav"));
    EXPECT_TRUE(m.hasOtherRecentFiles());
    // The list keeps the stored order, so entry 0 is the current file and entry 1 the missing one.
    const QVariantList list = m.recentFiles();
    ASSERT_EQ(list.size(), 2);
    EXPECT_TRUE(list[0].toMap()[QStringLiteral("isCurrent")].toBool());
    EXPECT_EQ(list[1].toMap()[QStringLiteral("title")].toString(),
              QStringLiteral("gone.wav — missing"));
    m.openRecent(QStringLiteral("/a/gone.wav"));
    EXPECT_EQ(c.opened, QStringLiteral("/a/gone.wav"));
    // The current path is still now.wav, as the fake merely recorded the request to open the other
    // file.
    EXPECT_FALSE(m.fileMissing());
    c.state.filePath = QStringLiteral("/a/gone.wav");
    EXPECT_TRUE(m.fileMissing());
    // The display name carries no missing mark, unlike the title in the recent list.
    EXPECT_EQ(m.fileDisplayName(), QStringLiteral("gone.wav"));
}

TEST(AudioSourcesViewModel, OnlyAStoredFileThatExistsIsRevealed) {
    const struct {
        const char* name;
        std::optional<QString> stored;
        bool exists;
    } cases[] = {
        {"no file chosen", std::nullopt, false},
        {"moved or deleted", QStringLiteral("/a/gone.wav"), false},
        {"present", QStringLiteral("/a/here.wav"), true},
    };
    for (const auto& c : cases) {
        FakeSourcesControl control;
        AudioSourcesViewModel m(control);
        control.state.filePath = c.stored;
        // Only the last row sets exists, and it has a stored path, so the dereference here and the
        // one in the expected list are valid.
        if (c.exists)
            control.existing = {*c.stored};
        EXPECT_EQ(m.canRevealFile(), c.exists) << c.name;
        // Called even where canRevealFile() is false: the model itself must hold the request back,
        // not rely on the caller having asked first.
        m.revealFile();
        EXPECT_EQ(control.revealed, c.exists ? QStringList{*c.stored} : QStringList{}) << c.name;
    }
}

TEST(AudioSourcesViewModel, SeeksAreHeldWithinTheFile) {
    FakeSourcesControl c;
    AudioSourcesViewModel m(c);
    m.seek(0.7);
    m.seek(1.4);
    m.seek(std::nan(""));
    // 1.4 is held at 1.0 and not-a-number becomes 0.0, so the control receives fractions from 0 to
    // 1.
    EXPECT_EQ(c.seeks, (std::vector<double>{0.7, 1.0, 0.0}));
    // One refresh per seek, including the two whose fraction had to be corrected.
    EXPECT_EQ(c.refreshes, 3);
}

} // namespace
} // namespace tavrin::pages::sources
