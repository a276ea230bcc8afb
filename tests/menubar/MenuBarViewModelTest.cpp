// The tray panel's view model over a control that records the commands it is given.
#include "menubar/MenuBarViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace tavrin::menubar {
namespace {

// Commands are written down and not carried out: setEnabled(true) leaves s.isEnabled as it was.
// State therefore moves only when a test edits it, and each toggle below is judged against the
// state the test set.
class FakeControl final : public MenuBarControl {
public:
    // Tests fill this directly before they build a model; after that they go through update(), so
    // that the model hears of the change.
    MenuBarSnapshot s;
    // Live figures have no signal of their own here; a test sets them and then calls refreshLive()
    // on the model.
    MenuBarLive l;
    // Whole lists are compared, so an extra command or a changed order fails a test just as a
    // missing one does.
    QStringList calls;

    MenuBarSnapshot snapshot() const override { return s; }
    MenuBarLive live() const override { return l; }
    // The edit comes before the signal, so whoever answers changed() by calling snapshot() reads
    // the new state. Tests assert straight after this returns, with no event loop run in between,
    // so the model has to take the change in synchronously.
    void update(const std::function<void(MenuBarSnapshot&)>& edit) {
        edit(s);
        Q_EMIT changed();
    }

    // A bool goes through arg() as an integer, so on reads "enabled 1" and off "enabled 0". The
    // other bool commands log the same way, apart from the driver one.
    void setEnabled(bool on) override { calls << QStringLiteral("enabled %1").arg(on); }
    void setComparing(bool on) override { calls << QStringLiteral("compare %1").arg(on); }
    void setEQBypassed(bool b) override { calls << QStringLiteral("eqBypassed %1").arg(b); }
    void startRecording() override { calls << QStringLiteral("start"); }
    void stopRecordingAndReveal() override { calls << QStringLiteral("stop"); }
    void setOverlayVisible(bool v) override { calls << QStringLiteral("overlay %1").arg(v); }
    void setAudioSourceSystem() override { calls << QStringLiteral("system"); }
    void toggleFilePlayback() override { calls << QStringLiteral("playPause"); }
    void refreshFileTransport() override { calls << QStringLiteral("transport"); }
    void refreshApps() override { calls << QStringLiteral("refresh"); }
    void setAppMuted(const QString& k, bool m) override {
        calls << QStringLiteral("appMuted %1 %2").arg(k).arg(m);
    }
    // arg() prints a double in its short form: a volume of 1.0 is logged as "1" and 0.5 as "0.5",
    // which is why the expected strings carry no trailing zeros.
    void setAppVolume(const QString& k, double v) override {
        calls << QStringLiteral("appVolume %1 %2").arg(k).arg(v);
    }
    void sendApp(const QString& k, const QString& name, const QString& uid) override {
        calls << QStringLiteral("send %1 %2 %3").arg(k, name, uid);
    }
    void stopSendingApp(const QString& k) override { calls << QStringLiteral("unsend ") + k; }
    void setSampleRate(const QString& uid, double hz) override {
        calls << QStringLiteral("rate %1 %2").arg(uid).arg(hz);
    }
    void selectOutput(const QString& uid) override { calls << QStringLiteral("select ") + uid; }
    void setDeviceMuted(const QString& uid, bool m) override {
        calls << QStringLiteral("deviceMuted %1 %2").arg(uid).arg(m);
    }
    void setDeviceVolume(const QString& uid, double v) override {
        calls << QStringLiteral("volume %1 %2").arg(uid).arg(v);
    }
    void setDeviceBalance(const QString& uid, double b) override {
        calls << QStringLiteral("balance %1 %2").arg(uid).arg(b);
    }
    void applyPreset(const QUuid& id) override {
        calls << QStringLiteral("apply ") + id.toString(QUuid::WithoutBraces);
    }
    void checkForUpdates() override { calls << QStringLiteral("updates"); }
    void openMainWindow() override { calls << QStringLiteral("main"); }
    void openSettings() override { calls << QStringLiteral("settings"); }
    void openOnboarding() override { calls << QStringLiteral("onboarding"); }
    // The flag is logged as a word, so an expected line tells an update of the driver from a
    // repair.
    void openDriverInstall(bool update) override {
        calls << QStringLiteral("driver %1").arg(update ? "update" : "repair");
    }
    void quit() override { calls << QStringLiteral("quit"); }
};

// An invalid QVariant reads as an empty string or false in the conversions the tests apply to this
// result.
QVariant roleOf(const MenuBarRows& rows, int row, int role) {
    return rows.data(rows.index(row), role);
}

// Values are compared as text, so a bool role gives "true" or "false"; the edited marks of the
// presets are checked that way.
QStringList column(const MenuBarRows& rows, int role) {
    QStringList out;
    for (int i = 0; i < rows.rowCount(); ++i)
        out << roleOf(rows, i, role).toString();
    return out;
}

// Each text has its own source. The pill and master line follow power, comparing changes the pill
// only while processing, and an EQ bypass touches the EQ line alone, leaving the pill at
// "Processing".
TEST(MenuBarViewModel, HeaderAndSwitchTextsFollowTheState) {
    struct Case {
        bool enabled;
        PowerState power;
        bool comparing, eqBypassed;
        EQMode mode;
        // The cases are filled by position, so these five texts must stay in the order pill, tone,
        // master, compare, eq.
        const char *pill, *tone, *master, *compare, *eq;
    };
    const Case cases[] = {
        {true, PowerState::processing, false, false, EQMode::basic, "Processing", "green",
         "All processing active", "Hear the original, level-matched", "Basic curve active"},
        {true, PowerState::processing, true, false, EQMode::expert, "Comparing", "orange",
         "All processing active", "Hearing the original (level-matched)", "Expert curve active"},
        {false, PowerState::off, false, false, EQMode::advanced, "Bypassed", "secondary",
         "Bypassed: your normal, untouched sound", "Hear the original, level-matched",
         "Advanced curve active"},
        {true, PowerState::processing, false, true, EQMode::basic, "Processing", "green",
         "All processing active", "Hear the original, level-matched",
         "Bypassed: other effects still run"},
        // Switched on, the engine not carrying audio: the header never claims processing,
        // comparing included.
        {true, PowerState::waiting, true, false, EQMode::basic, "Waiting", "secondary",
         "Waiting for audio: processing starts with the engine",
         "Hearing the original (level-matched)", "Basic curve active"},
        {true, PowerState::needsSetup, false, false, EQMode::basic, "Needs Setup", "orange",
         "Finish setting up Tavrin to start processing", "Hear the original, level-matched",
         "Basic curve active"},
        {true, PowerState::failed, false, false, EQMode::basic, "Audio Problem", "red",
         "On, but the audio engine has stopped", "Hear the original, level-matched",
         "Basic curve active"},
    };
    // A new control and model per case keep one state from leaking into the next. The state is set
    // before the model exists and no changed() follows, so the constructor itself has to read the
    // snapshot.
    for (const Case& c : cases) {
        FakeControl control;
        control.s.isEnabled = c.enabled;
        control.s.power = c.power;
        control.s.isComparing = c.comparing;
        control.s.eqBypassed = c.eqBypassed;
        control.s.eqMode = c.mode;
        MenuBarViewModel model(control);
        EXPECT_EQ(model.pillText(), QString::fromUtf8(c.pill));
        EXPECT_EQ(model.pillTone(), QString::fromUtf8(c.tone));
        EXPECT_EQ(model.masterSubtitle(), QString::fromUtf8(c.master));
        EXPECT_EQ(model.compareSubtitle(), QString::fromUtf8(c.compare));
        EXPECT_EQ(model.eqSubtitle(), QString::fromUtf8(c.eq));
        // Comparing still counts as processing: the second case has the pill "Comparing" and
        // expects true here.
        EXPECT_EQ(model.isProcessing(), c.power == PowerState::processing) << c.pill;
    }
}

// Showing the start row and being able to use it are separate: the row gives way only to a
// recording, and starting needs a running engine. The driver row is "setup" before onboarding,
// whatever else holds; later it is "fix" if capture goes through a driver that is not both
// installed and current, and otherwise empty.
TEST(MenuBarViewModel, ActionRowsFollowEngineRecordingOnboardingAndDriver) {
    using Engine = MenuBarSnapshot::Engine;
    using Driver = MenuBarSnapshot::Driver;
    struct Case {
        const char* what;
        Engine engine;
        bool recording, onboarded, throughDriver;
        Driver driver;
        bool outdated;
        bool showsStart, canStart;
        // An empty string stands for no driver row.
        const char* driverRow;
    };
    // The recording case shows the split: showsStart is false because a recording runs, yet
    // canStart is true because the engine does. In the last case the driver is missing but capture
    // does not go through it, so there is nothing to fix.
    const Case cases[] = {
        {"stopped", Engine::stopped, false, true, false, Driver::installed, false, true, false, ""},
        {"running", Engine::running, false, true, false, Driver::installed, false, true, true, ""},
        {"recording", Engine::running, true, true, false, Driver::installed, false, false, true,
         ""},
        {"failed", Engine::failed, false, true, false, Driver::installed, false, true, false, ""},
        {"not onboarded, whatever the driver", Engine::running, false, false, true, Driver::failed,
         true, true, true, "setup"},
        {"loopback with a reload pending", Engine::running, false, true, true,
         Driver::reloadPending, false, true, true, "fix"},
        {"installed but outdated", Engine::running, false, true, true, Driver::installed, true,
         true, true, "fix"},
        {"installed and current", Engine::running, false, true, true, Driver::installed, false,
         true, true, ""},
        {"process tap, no driver", Engine::running, false, true, false, Driver::notInstalled, false,
         true, true, ""},
    };
    for (const Case& c : cases) {
        FakeControl control;
        control.s.engine = c.engine;
        control.s.isRecording = c.recording;
        control.s.hasCompletedOnboarding = c.onboarded;
        control.s.captureThroughDriver = c.throughDriver;
        control.s.driver = c.driver;
        control.s.driverOutdated = c.outdated;
        MenuBarViewModel model(control);
        EXPECT_EQ(model.showsStartRecording(), c.showsStart) << c.what;
        EXPECT_EQ(model.canStartRecording(), c.canStart) << c.what;
        EXPECT_EQ(model.driverRow(), QString::fromUtf8(c.driverRow)) << c.what;
    }
}

// Elapsed time drops the part second and never turns minutes into hours: 59.9 gives "0:59", and
// 4500 seconds, 75 times 60, gives "75:00" and not "1:15:00".
TEST(MenuBarViewModel, RecordingFiguresAndFailureLine) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c : {Case{0.9, "0:00"}, Case{7, "0:07"}, Case{59.9, "0:59"},
                          Case{754, "12:34"}, Case{3600, "60:00"}, Case{4500, "75:00"}})
        EXPECT_EQ(MenuBarViewModel::elapsedText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;

    // No path and no live figures are set yet, so these are the fallbacks: a generic file name, no
    // clip text, and a spoken level that stops at -120 decibels where the logarithm of zero would
    // have no finite value.
    FakeControl control;
    control.s.isRecording = true;
    MenuBarViewModel model(control);
    EXPECT_EQ(model.recordingFileName(), QStringLiteral("Recording"));
    EXPECT_TRUE(model.clippedText().isEmpty());
    EXPECT_EQ(model.levelFractionNow(), 0.0);
    EXPECT_EQ(model.levelAccessible(), QStringLiteral("Level -120 decibels"));

    // By position: seconds recorded, peak level, clipped samples. Nothing announces this write, so
    // the model shows it only after refreshLive().
    control.l = {59.9, 1.5, 1};
    model.refreshLive();
    EXPECT_EQ(model.elapsedAccessible(), QStringLiteral("Recorded 59 seconds"));
    // 1.5 is 20 * log10(1.5), about 3.5 dB over full scale. The meter stops at 1.0, while the
    // spoken level keeps the excess and drops the fraction, giving 3 where rounding would give 4.
    EXPECT_EQ(model.levelFractionNow(), 1.0);
    EXPECT_EQ(model.levelAccessible(), QStringLiteral("Level 3 decibels"));
    EXPECT_EQ(model.clippedText(), QStringLiteral("Clipped 1 sample"));
    // The meter spreads -60 to 0 dB over 0 to 1. A peak of 0.001 is -60 dB and lands on 0; 0.1 is
    // -20 dB, 40 dB above the bottom, hence 40/60. The second check allows a small error because
    // the logarithm is not exact.
    EXPECT_DOUBLE_EQ(MenuBarViewModel::levelFraction(0.001), 0.0);
    EXPECT_NEAR(MenuBarViewModel::levelFraction(0.1), 40.0 / 60.0, 1e-9);

    control.update([](MenuBarSnapshot& s) {
        s.recordingPath = QStringLiteral("/home/a/Music/Tavrin Recordings/take.wav");
        s.engine = MenuBarSnapshot::Engine::failed;
        s.engineMessage = QStringLiteral("The output went away.");
    });
    EXPECT_EQ(model.recordingFileName(), QStringLiteral("take.wav"));
    EXPECT_EQ(model.engineFailure(), QStringLiteral("The output went away."));
    // engineMessage is still in the snapshot after this edit. The failure line depends on the
    // engine state as well as the text, so an old message does not outlive the failure.
    control.update([](MenuBarSnapshot& s) { s.engine = MenuBarSnapshot::Engine::stopped; });
    EXPECT_TRUE(model.engineFailure().isEmpty());
}

// A file is titled by the last part of its path, and an empty path counts the same as none. An
// input device is looked up by uid among the connected ones, and a uid that is absent or not found
// gets the generic title.
TEST(MenuBarViewModel, AudioSourceTitles) {
    AudioInputDevice mic;
    mic.uid = "mic-1";
    mic.name = "Desk Mic";
    struct Case {
        AudioSourceKind kind;
        std::optional<QString> uid, path;
        const char* title;
    };
    const Case cases[] = {
        {AudioSourceKind::file, std::nullopt, QStringLiteral("/Users/someone/Music/Long Name.flac"),
         "Long Name.flac"},
        {AudioSourceKind::file, std::nullopt, QString(), "No file chosen"},
        {AudioSourceKind::file, std::nullopt, std::nullopt, "No file chosen"},
        {AudioSourceKind::inputDevice, QStringLiteral("mic-1"), std::nullopt, "Desk Mic"},
        {AudioSourceKind::inputDevice, QStringLiteral("unplugged"), std::nullopt, "Input Device"},
        {AudioSourceKind::inputDevice, std::nullopt, std::nullopt, "Input Device"},
    };
    for (const Case& c : cases) {
        FakeControl control;
        control.s.audioSources.kind = c.kind;
        control.s.audioSources.inputDeviceUID = c.uid;
        control.s.audioSources.filePath = c.path;
        // The mic is connected in every case, so "unplugged" misses because its uid does not
        // match, not because the list is empty.
        control.s.inputDevices = {mic};
        MenuBarViewModel model(control);
        EXPECT_TRUE(model.hasAudioSource());
        EXPECT_EQ(model.sourceTitle(), QString::fromUtf8(c.title));
    }
    // A default snapshot has no audio source. Play and pause must then stop in the model and not
    // reach the control.
    FakeControl control;
    MenuBarViewModel model(control);
    EXPECT_FALSE(model.hasAudioSource());
    model.toggleFilePlayback();
    EXPECT_TRUE(control.calls.isEmpty()) << "no player, nothing to play";
}

// One model is carried through a chain of edits, so each step builds on the snapshot the earlier
// ones left, including the muted system row.
TEST(MenuBarViewModel, AppMixerRowsEmptyTextAndStatus) {
    FakeControl control;
    control.s.appMixer.isEnabled = true;
    control.s.engine = MenuBarSnapshot::Engine::stopped;
    // The last two flags are the system mark and whether the app plays. The system row is playing
    // here and still does not count as an app: left at its defaults and alone, it gives way to the
    // empty text.
    control.s.apps = {MixerApp{"__tavrin.appmixer.system-other__", "System / Other", std::nullopt,
                               std::nullopt, true, true}};
    MenuBarViewModel model(control);
    EXPECT_TRUE(model.appsEmpty());
    EXPECT_EQ(model.apps()->rowCount(), 0);
    EXPECT_EQ(model.mixerStatusTitle(), QStringLiteral("Turn Tavrin on to mix per-app audio"));

    // A customised system row shows instead of the empty text.
    control.update([](MenuBarSnapshot& s) {
        // operator[] creates the level entry if there is none. A mute is enough to make the row
        // customised, and that brings it into the list.
        s.appMixer.levels[QStringLiteral("__tavrin.appmixer.system-other__")].isMuted = true;
        s.engine = MenuBarSnapshot::Engine::running;
    });
    EXPECT_FALSE(model.appsEmpty());
    ASSERT_EQ(model.apps()->rowCount(), 1);
    // The system row collects other audio, so it offers no output of its own to send to.
    EXPECT_FALSE(roleOf(*model.apps(), 0, MenuBarRows::SendableRole).toBool());
    EXPECT_EQ(roleOf(*model.apps(), 0, MenuBarRows::SymbolRole).toString(),
              QStringLiteral("rectangle.3.group"));
    EXPECT_EQ(roleOf(*model.apps(), 0, MenuBarRows::HelpRole).toString(),
              QStringLiteral("System / Other: Muted, System and other audio"));
    EXPECT_TRUE(model.mixerStatusTitle().isEmpty()) << "inactive while running: no status row";
    EXPECT_FALSE(model.mixerCaptureRefused());

    // Inserting at the front makes the idle app row 0 and moves the system row to 1. The app is
    // silent, but its changed volume and its send are both set, and the snapshot now reports that
    // capture lacks permission.
    control.update([](MenuBarSnapshot& s) {
        s.apps.insert(s.apps.begin(), MixerApp{"org.idle", "Idle App", std::string("org.idle"),
                                               std::nullopt, false, false});
        s.appMixer.levels[QStringLiteral("org.idle")].volume = 0.0;
        s.sentApps[QStringLiteral("org.idle")] = QStringLiteral("usb");
        s.captureMode = AppMixerCaptureMode::needsPermission;
    });
    EXPECT_EQ(roleOf(*model.apps(), 0, MenuBarRows::HelpRole).toString(),
              QStringLiteral("Idle App: 0%, Idle"));
    EXPECT_FALSE(roleOf(*model.apps(), 0, MenuBarRows::MutedRole).toBool())
        << "volume 0 is not a mute";
    EXPECT_TRUE(roleOf(*model.apps(), 0, MenuBarRows::SentRole).toBool());
    EXPECT_EQ(model.mixerStatusSymbol(), QStringLiteral("lock.shield"));
    EXPECT_TRUE(model.mixerStatusIsProblem());
    EXPECT_TRUE(model.mixerCaptureRefused()) << "the rows would pose as working controls";

    // Each toggle asks for the opposite of the current state: org.idle is not muted, so 1 is sent,
    // while the system row was muted above, so 0 is sent. The volume 1.7 is held to 1, since an
    // app cannot be boosted here as an output can.
    model.toggleAppMuted(QStringLiteral("org.idle"));
    model.toggleAppMuted(QStringLiteral("__tavrin.appmixer.system-other__"));
    model.setAppVolume(QStringLiteral("org.idle"), 1.7);
    EXPECT_EQ(control.calls,
              (QStringList{QStringLiteral("appMuted org.idle 1"),
                           QStringLiteral("appMuted __tavrin.appmixer.system-other__ 0"),
                           QStringLiteral("appVolume org.idle 1")}));

    // The apps and their levels are still in the snapshot; switching the mixer off is enough to
    // empty the rows.
    control.update([](MenuBarSnapshot& s) { s.appMixer.isEnabled = false; });
    EXPECT_FALSE(model.hasAppMixer());
    EXPECT_EQ(model.apps()->rowCount(), 0);
}

// An application's icon is the image the icon theme has under the name it gives, as the
// mixer page shows it. A name is never a path: one that names a file, even an image,
// shows the generic symbol, as a name the theme does not have.
TEST(MenuBarViewModel, AppRowsShowTheIconTheThemeHasUnderTheApplicationsIconName) {
    // hicolor is the fallback theme of the icon theme standard, and the 48x48/apps folder under
    // the user's data location is a place that lookup covers. The file's base name is what an
    // application would give as its icon name.
    const QString themed = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/icons/hicolor/48x48/apps/tavrin-test-player.png");
    // QImage::save() does not create folders, so the path has to exist first. A failed setup step
    // ends the test here, as the icon checks would mean nothing without the files.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(themed).absolutePath()));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_ARGB32).save(themed));
    // A real image outside the theme, so the path cases fail because they are paths and not
    // because the file is absent. The folder is removed when the test ends.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("player.png"));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_ARGB32).save(file));
    FakeControl control;
    control.s.appMixer.isEnabled = true;
    control.s.engine = MenuBarSnapshot::Engine::running;
    // Each icon name is paired with the source its row should have; an empty source means the
    // generic symbol. The third entry leaves out ".png", since an icon lookup adds the extension
    // itself, and climbs out of the theme folder towards the same image.
    const std::pair<std::string, QString> cases[] = {
        {"tavrin-test-player", QUrl::fromLocalFile(themed).toString()},
        {file.toStdString(), QString()},
        {"../../../" + dir.path().toStdString() + "/player", QString()},
        {"tavrin-test-absent", QString()},
    };
    // The icon name also serves as the app's key, which lets the loop below match a row to its
    // case. All the apps are playing, so none loses its place as idle.
    for (const auto& [icon, source] : cases)
        control.s.apps.push_back(MixerApp{icon, "App", icon, icon, false, true});
    MenuBarViewModel model(control);
    // Without this count the loop could pass by running over too few rows, or none.
    ASSERT_EQ(model.apps()->rowCount(), int(std::size(cases))) << "the panel lists up to four";
    for (int row = 0; row < model.apps()->rowCount(); ++row) {
        const std::string key =
            roleOf(*model.apps(), row, MenuBarRows::KeyRole).toString().toStdString();
        // Matching by key keeps the check independent of the order in which the rows are listed.
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const auto& entry) { return entry.first == key; });
        ASSERT_NE(c, std::end(cases)) << key;
        EXPECT_EQ(roleOf(*model.apps(), row, MenuBarRows::IconSourceRole).toString(), c->second)
            << key;
        if (c->second.isEmpty()) {
            EXPECT_EQ(roleOf(*model.apps(), row, MenuBarRows::SymbolRole).toString(),
                      QStringLiteral("app.dashed"));
        }
    }
}

// The defaults suit tests that do not care about rates: 48 kHz now and no list to choose from.
// rates is taken by value so that it can be moved into the device.
AudioOutputDevice output(const char* uid, const char* name, TransportType transport,
                         double rate = 48000, std::vector<double> rates = {}) {
    AudioOutputDevice d;
    d.uid = uid;
    d.name = name;
    d.transport = transport;
    d.sampleRate = rate;
    d.availableSampleRates = std::move(rates);
    return d;
}

/// "key|title|symbol|checked" per entry of a menu.
QStringList menuLines(const QVariantList& items) {
    QStringList lines;
    for (const QVariant& entry : items) {
        const QVariantMap m = entry.toMap();
        // The four-argument arg() replaces all the markers in one pass, so a "%1" within a title
        // would be left alone. A field the entry lacks prints as empty, or as "off" for the check
        // mark: a separator comes out as "-|||off".
        lines << QStringLiteral("%1|%2|%3|%4")
                     .arg(m.value(QStringLiteral("key")).toString(),
                          m.value(QStringLiteral("title")).toString(),
                          m.value(QStringLiteral("symbol")).toString(),
                          m.value(QStringLiteral("checked")).toBool() ? QStringLiteral("on")
                                                                      : QStringLiteral("off"));
    }
    return lines;
}

// The menu starts with Main mix under an empty key, then a separator keyed "-", then the outputs
// in snapshot order. The system row gets no menu and no status.
TEST(MenuBarViewModel, SendMenuMarksWhereEachAppPlaysAndSendsThroughTheControl) {
    FakeControl control;
    control.s.appMixer.isEnabled = true;
    control.s.apps = {
        MixerApp{"org.music", "Music", std::string("org.music"), std::nullopt, false, true},
        MixerApp{"org.browser", "Browser", std::string("org.browser"), std::nullopt, false, true},
        MixerApp{"__tavrin.appmixer.system-other__", "System / Other", std::nullopt, std::nullopt,
                 true, true}};
    control.s.outputs = {output("usb", "Headset", TransportType::usb),
                         output("hdmi", "Display", TransportType::hdmi)};
    // The two sends differ on purpose: hdmi is among the outputs, while "gone" is not, as when a
    // device has been taken away.
    control.s.sentApps[QStringLiteral("org.music")] = QStringLiteral("hdmi");
    control.s.sentApps[QStringLiteral("org.browser")] = QStringLiteral("gone");
    MenuBarViewModel model(control);

    struct Case {
        const char* key;
        QStringList menu;
        const char* status;
    };
    // For org.browser no entry is checked, not even Main mix: the app is still sent somewhere, so
    // marking the main mix would be false. The status says "another output" because there is no
    // device to take a name from.
    const Case cases[] = {
        {"org.music",
         {"|Main mix|circle|off", "-|||off", "usb|Headset|cable.connector|off",
          "hdmi|Display|tv|on"},
         "Display"},
        {"org.browser",
         {"|Main mix|circle|off", "-|||off", "usb|Headset|cable.connector|off",
          "hdmi|Display|tv|off"},
         "another output"},
        {"__tavrin.appmixer.system-other__", {}, ""},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromUtf8(c.key);
        EXPECT_EQ(menuLines(model.sendItems(key)), c.menu) << c.key;
        // The search stops at the matching key or past the last row; the assertion after it keeps
        // an app that is not listed from being read at an invalid row.
        int row = 0;
        while (row < model.apps()->rowCount() &&
               roleOf(*model.apps(), row, MenuBarRows::KeyRole).toString() != key)
            ++row;
        ASSERT_LT(row, model.apps()->rowCount()) << c.key;
        EXPECT_EQ(roleOf(*model.apps(), row, MenuBarRows::SendStatusRole).toString(),
                  QString::fromUtf8(c.status))
            << c.key;
    }

    // With its send gone the app is back on the main mix, so that entry is now the checked one.
    control.update([](MenuBarSnapshot& s) {
        s.sentApps.clear();
        s.outputs.clear();
    });
    EXPECT_EQ(menuLines(model.sendItems(QStringLiteral("org.music"))),
              QStringList{QStringLiteral("|Main mix|circle|on")})
        << "no outputs: Main mix alone, without a separator";
    EXPECT_EQ(roleOf(*model.apps(), 0, MenuBarRows::SendStatusRole).toString(),
              QStringLiteral("Main mix"));

    // Only usb comes back, which makes hdmi a choice that was valid earlier and is not any more.
    control.update(
        [](MenuBarSnapshot& s) { s.outputs = {output("usb", "Headset", TransportType::usb)}; });
    // An empty key is the Main mix entry and ends the send. The name "Music" in the logged command
    // is looked up by the model, since the caller gives only the two keys.
    model.chooseSend(QStringLiteral("org.music"), QStringLiteral("usb"));
    model.chooseSend(QStringLiteral("org.music"), QString());
    model.chooseSend(QStringLiteral("org.music"), QStringLiteral("hdmi"));
    model.chooseSend(QStringLiteral("__tavrin.appmixer.system-other__"), QStringLiteral("usb"));
    model.chooseSend(QStringLiteral("org.unknown"), QStringLiteral("usb"));
    EXPECT_EQ(control.calls, (QStringList{QStringLiteral("send org.music Music usb"),
                                          QStringLiteral("unsend org.music")}))
        << "an output that left, the system row and an unknown app send nothing";
}

// A menu needs a current rate and more than one to choose from. The three devices cover both
// conditions met, a single rate, and a list of rates with a current rate of 0.
TEST(MenuBarViewModel, SampleRateMenuOnlyForADeviceWithAChoice) {
    FakeControl control;
    control.s.outputs = {output("usb", "Headset", TransportType::usb, 48000, {44100, 48000, 96000}),
                         output("one", "Speakers", TransportType::builtIn, 44100, {44100}),
                         output("none", "Silent", TransportType::hdmi, 0, {44100, 48000})};
    control.s.activeOutputUID = QStringLiteral("usb");
    MenuBarViewModel model(control);
    EXPECT_TRUE(model.rateIsMenu());
    // Rate entries have no key; the number itself travels in the "rate" field, and the title is
    // only its readable form, so 44100 reads "44.1 kHz".
    EXPECT_EQ(menuLines(model.rateItems()),
              (QStringList{QStringLiteral("|44.1 kHz||off"), QStringLiteral("|48 kHz||on"),
                           QStringLiteral("|96 kHz||off")}));
    EXPECT_EQ(model.rateItems().at(2).toMap().value(QStringLiteral("rate")).toDouble(), 96000.0);
    EXPECT_EQ(model.rateHelp(), QStringLiteral("Run Headset at a different sample rate"));
    EXPECT_EQ(model.rateAccessible(), QStringLiteral("Sample rate, 48 kHz"));

    // 96000 is in the list for usb and is passed on; 22050 is not, and is dropped without a
    // command.
    model.chooseSampleRate(96000);
    model.chooseSampleRate(22050);
    EXPECT_EQ(control.calls, QStringList{QStringLiteral("rate usb 96000")})
        << "only a rate the device offers is written";

    control.update([](MenuBarSnapshot& s) { s.activeOutputUID = QStringLiteral("one"); });
    EXPECT_FALSE(model.rateIsMenu()) << "one rate: plain text";
    EXPECT_TRUE(model.rateItems().isEmpty());
    // Row 0 is the active device, because the active one sorts first.
    EXPECT_EQ(roleOf(*model.devices(), 0, MenuBarRows::RateTextRole).toString(),
              QStringLiteral("44.1 kHz"));

    // This device lists 48000, but with no current rate there is no menu, so choosing it below
    // must send nothing either.
    control.update([](MenuBarSnapshot& s) { s.activeOutputUID = QStringLiteral("none"); });
    EXPECT_FALSE(model.rateIsMenu()) << "a device that reports no rate shows none";
    EXPECT_TRUE(roleOf(*model.devices(), 0, MenuBarRows::RateTextRole).toString().isEmpty());
    // The log still holds the earlier rate command; clearing it makes the next check speak for the
    // last call alone.
    control.calls.clear();
    model.chooseSampleRate(48000);
    EXPECT_TRUE(control.calls.isEmpty());
}

// The devices go in backwards, so the listed order can come only from sorting. Active F leads, A
// to D follow by name, and E falls to the cut at five.
TEST(MenuBarViewModel, OutputRowsVolumeAndShowAll) {
    FakeControl control;
    for (const char* name : {"F", "E", "D", "C", "B", "A"}) {
        AudioOutputDevice d;
        d.uid = std::string("uid-") + name;
        d.name = name;
        d.sampleRate = 44100;
        control.s.outputs.push_back(d);
    }
    control.s.activeOutputUID = QStringLiteral("uid-F");
    // Volume is a factor where 1.0 is 100 percent, so 1.5 reads "150%" and counts as boosted;
    // exactly 1.0, set further down, does not.
    control.s.perDevice[QStringLiteral("uid-F")].volume = 1.5;
    MenuBarViewModel model(control);
    EXPECT_EQ(column(*model.devices(), MenuBarRows::TitleRole),
              (QStringList{"F", "A", "B", "C", "D"}));
    EXPECT_TRUE(roleOf(*model.devices(), 0, MenuBarRows::SelectedRole).toBool());
    EXPECT_EQ(roleOf(*model.devices(), 0, MenuBarRows::RateTextRole).toString(),
              QStringLiteral("44.1 kHz"));
    // This device runs at 44100 as well; the rate is shown on the active row only.
    EXPECT_TRUE(roleOf(*model.devices(), 1, MenuBarRows::RateTextRole).toString().isEmpty());
    EXPECT_TRUE(model.devicesShowAll());
    // The title counts all the devices, six, and not the one that is hidden.
    EXPECT_EQ(model.devicesShowAllTitle(), QStringLiteral("Show all 6 devices"));
    EXPECT_EQ(model.volumePercentText(), QStringLiteral("150%"));
    EXPECT_TRUE(model.volumeBoosted());
    EXPECT_EQ(model.volumeAccessible(), QStringLiteral("150 percent"));

    // The argument names the list to open or close; each list keeps a flag of its own, and a
    // second call with the same name would collapse it again.
    model.toggleExpanded(QStringLiteral("devices"));
    EXPECT_EQ(model.devices()->rowCount(), 6);
    EXPECT_TRUE(model.devicesShowAll()) << "the row stays to collapse again";
    EXPECT_FALSE(model.presetsExpanded()) << "the flags are independent";

    // A mute takes over the spoken volume, even though the volume beneath it is still 100 percent.
    control.update([](MenuBarSnapshot& s) {
        s.mutedDevices.insert(QStringLiteral("uid-F"));
        s.perDevice[QStringLiteral("uid-F")].volume = 1.0;
    });
    EXPECT_EQ(model.volumeAccessible(), QStringLiteral("Muted"));
    EXPECT_FALSE(model.volumeBoosted());
    // The device is muted, so the toggle asks for 0. The volume 3.0 is held to 2, the upper end
    // for an output, and the balance is within range and passes unchanged. Selecting the output
    // that is already active still sends its command.
    model.toggleOutputMuted();
    model.setVolume(3.0);
    model.setBalance(-0.5);
    model.selectOutput(QStringLiteral("uid-F"));
    EXPECT_EQ(control.calls,
              (QStringList{QStringLiteral("deviceMuted uid-F 0"), QStringLiteral("volume uid-F 2"),
                           QStringLiteral("balance uid-F -0.5"), QStringLiteral("select uid-F")}));

    // Both the active uid and the devices go, so volume has no target and the call below must end
    // in the model.
    control.update([](MenuBarSnapshot& s) {
        s.activeOutputUID.reset();
        s.outputs.clear();
    });
    EXPECT_FALSE(model.hasActiveOutput());
    EXPECT_TRUE(model.devicesEmpty());
    control.calls.clear();
    model.setVolume(0.5);
    EXPECT_TRUE(control.calls.isEmpty()) << "no active output, nothing to set";
}

// The fourth name is only spaces and is shown as "Untitled Preset". P7 is active beyond the cut of
// six, so it takes the last place and P6 is hidden.
TEST(MenuBarViewModel, PresetRowsEditedMarkAndNotice) {
    FakeControl control;
    for (int i = 1; i <= 7; ++i) {
        Preset p;
        p.name = i == 4 ? QStringLiteral("  ") : QStringLiteral("P%1").arg(i);
        control.s.presets.push_back(p);
    }
    control.s.activePresetID = control.s.presets[6].id;
    control.s.activePresetModified = true;
    MenuBarViewModel model(control);
    // This reference is used again after later update() calls, so the model has to refresh its
    // rows in place and keep the same object.
    const MenuBarRows& rows = *model.presets();
    EXPECT_EQ(column(rows, MenuBarRows::TitleRole),
              (QStringList{"P1", "P2", "P3", "Untitled Preset", "P5", "P7"}));
    EXPECT_EQ(model.presetsShowAllTitle(), QStringLiteral("Show all 7 presets"));
    EXPECT_TRUE(roleOf(rows, 5, MenuBarRows::EditedRole).toBool());
    EXPECT_FALSE(roleOf(rows, 0, MenuBarRows::EditedRole).toBool());
    EXPECT_EQ(roleOf(rows, 5, MenuBarRows::HelpRole).toString(),
              QStringLiteral("“P7” has unsaved changes — click to reapply it"));
    EXPECT_EQ(roleOf(rows, 5, MenuBarRows::AccessibleNameRole).toString(),
              QStringLiteral("P7, unsaved changes"));
    EXPECT_EQ(roleOf(rows, 0, MenuBarRows::HelpRole).toString(), QStringLiteral("Apply “P1”"));

    // The row's key is the preset's id as text. It goes to the model as a string and must reach
    // the control as the same id, which is why the fake logs it without braces.
    model.applyPreset(roleOf(rows, 5, MenuBarRows::KeyRole).toString());
    EXPECT_EQ(control.calls, QStringList{QStringLiteral("apply ") +
                                         control.s.presets[6].id.toString(QUuid::WithoutBraces)});

    // An active id no preset has: nothing active, nothing edited.
    control.update([](MenuBarSnapshot& s) { s.activePresetID = QUuid::createUuid(); });
    // activePresetModified is still true, but the mark needs a row whose id is the active one. Six
    // rows remain because the list is still collapsed.
    EXPECT_EQ(column(rows, MenuBarRows::EditedRole), QStringList(6, QStringLiteral("false")));

    EXPECT_TRUE(model.autoSwitchNotice().isEmpty());
    control.update([](MenuBarSnapshot& s) { s.autoSwitchedPreset = QStringLiteral("Night"); });
    EXPECT_EQ(model.autoSwitchNotice(), QStringLiteral("Auto-switched to “Night”"));
    EXPECT_EQ(model.autoSwitchAccessible(),
              QStringLiteral("Automatically switched to preset Night"));
    // autoSwitchedPreset still holds "Night" here; the notice goes empty without that field being
    // cleared.
    control.update([](MenuBarSnapshot& s) {
        s.superPresetsHidden = true;
        s.presets.clear();
    });
    EXPECT_TRUE(model.autoSwitchNotice().isEmpty());
    EXPECT_FALSE(model.hasPresets());
}

// Five commands are expected from eight gestures, in the order given; the three refused ones must
// leave no trace in the log.
TEST(MenuBarViewModel, GesturesGiveOneCommandEach) {
    FakeControl control;
    control.s.isEnabled = false;
    control.s.overlayVisible = true;
    control.s.hasCompletedOnboarding = true;
    control.s.captureThroughDriver = true;
    control.s.driver = MenuBarSnapshot::Driver::installed;
    control.s.driverOutdated = true;
    MenuBarViewModel model(control);
    model.setComparing(true); // refused while processing is off
    model.setEnabled(true);
    // The switch says "on" where the control says "bypassed", so the value is turned round: EQ off
    // is logged as "eqBypassed 1".
    model.setEQOn(false);
    model.startRecording();         // refused: the engine is not running
    model.stopRecordingAndReveal(); // nothing is recording
    // The overlay is visible, so the toggle asks for 0. The fake does not act on it, which is why
    // the title checked below still offers to hide the overlay.
    model.toggleOverlay();
    // The driver is installed but outdated, so the row asks for an update and not a repair.
    model.runDriverRow();
    model.checkForUpdates();
    EXPECT_EQ(control.calls,
              (QStringList{QStringLiteral("enabled 1"), QStringLiteral("eqBypassed 1"),
                           QStringLiteral("overlay 0"), QStringLiteral("driver update"),
                           QStringLiteral("updates")}));
    EXPECT_EQ(model.overlayTitle(), QStringLiteral("Hide Meter Overlay"));
    EXPECT_EQ(model.startRecordingHelp(),
              QStringLiteral("Record what Tavrin is playing to a file"));
    // A given reason replaces the general help text, so the row tells the user why it cannot be
    // used.
    control.update([](MenuBarSnapshot& s) {
        s.recordingBlockedReason = QStringLiteral("Turn Tavrin on to record");
    });
    EXPECT_EQ(model.startRecordingHelp(), QStringLiteral("Turn Tavrin on to record"));
}

// Hints are looked up by action name: toggleEngine feeds the master switch and nextPreset the
// preset list. The compare action has no entry, so its hint is empty.
TEST(MenuBarViewModel, HintsOnlyForBoundActions) {
    FakeControl control;
    control.s.hotkeyHints[QStringLiteral("toggleEngine")] = QStringLiteral("Ctrl+Alt+T");
    control.s.hotkeyHints[QStringLiteral("nextPreset")] = QStringLiteral("Ctrl+Alt+P");
    MenuBarViewModel model(control);
    EXPECT_EQ(model.masterHint(), QStringLiteral("Ctrl+Alt+T"));
    EXPECT_TRUE(model.compareHint().isEmpty());
    EXPECT_EQ(model.presetsHint(), QStringLiteral("Ctrl+Alt+P"));
}

} // namespace
} // namespace tavrin::menubar
