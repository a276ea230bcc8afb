// tavrin_pageshot <output folder> [page name...]
// Writes <page>-<width>x<height>-<theme>.png for every registered page (or the named
// ones) over a demo state: three presets, the USB headset as output, two applications
// playing on the simulated machine. Each page is drawn inside the real main window
// (sidebar and toolbar included) at that window size, so what a page leaves out of reach
// at the smallest window shows in its picture. The names "MenuBarPanel", "MenuBarPanel-expanded"
// and "MenuBarPanel-failed" draw the tray panel (collapsed; every list expanded; an engine failure
// with a file source, a running recording and an automatic switch).
#include "app/PageHost.h"
#include "app/ShellCommands.h"
#include "app/ShellWindows.h"
#include "appstate/EqualizerController.h"
#include "appstate/MixerController.h"
#include "appstate/PresetsController.h"
#include "design/DesignTheme.h"
#include "design/SystemAppearance.h"
#include "menubar/MenuBarViewModel.h"
#include "menubar/StateMenuBarControl.h"
#include "support/ui/PageHarness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

// Draws pages to PNG files in four looks and reports through the exit status whether all went
// well. Names that start with "MenuBarPanel" go to shootPanel(), which loads the panel alone and
// crops it; other names go through showInMainWindow() at two window sizes. Each picture gets its
// own PageHarness with fresh demo state, but the theme is shared by the whole process, so
// applyLook() runs before the harness is built. A failed picture or a QML warning sets the status
// to 1 and the run goes on with the next one.
struct Look {
    const char* name;
    bool dark;
    bool increasedContrast;
};

// Changes the one shared theme, so a look stays in force until the next call.
void applyLook(const Look& look) {
    auto& system = tavrin::design::DesignTheme::instance().system();
    system.setDark(look.dark);
    system.setIncreasedContrast(look.increasedContrast);
}

/// The state's control with a few values of its snapshot replaced, for the shots.
class ShotControl final : public tavrin::menubar::MenuBarControl {
public:
    // Passes the inner control's signal on, so that a model listening to this object still hears
    // of changes in the state.
    ShotControl(tavrin::AppState& state, bool failed)
        : inner_(state, {})
        , failed_(failed) {
        connect(&inner_, &MenuBarControl::changed, this, &MenuBarControl::changed);
    }
    tavrin::menubar::MenuBarSnapshot snapshot() const override {
        tavrin::menubar::MenuBarSnapshot s = inner_.snapshot();
        // Only these fields are replaced; the rest of the snapshot still comes from the demo
        // state.
        if (failed_) {
            s.engine = tavrin::menubar::MenuBarSnapshot::Engine::failed;
            s.engineMessage = QStringLiteral("The output device stopped answering.");
            s.audioSources.kind = tavrin::AudioSourceKind::file;
            s.audioSources.filePath = QStringLiteral("/home/someone/Music/A Rather Long Name.flac");
            s.sourceStatus = QStringLiteral("Turn Tavrin on to hear this source.");
            s.isRecording = true;
            s.recordingPath = QStringLiteral("/home/someone/Music/Tavrin Recordings/Take 1.wav");
            s.autoSwitchedPreset = QStringLiteral("Podcast Voice");
        }
        return s;
    }
    tavrin::menubar::MenuBarLive live() const override {
        // The failed panel gets fixed figures, so its picture does not depend on what the inner
        // control reports.
        return failed_ ? tavrin::menubar::MenuBarLive{754.2, 0.3, 12} : inner_.live();
    }
    void setEnabled(bool on) override { inner_.setEnabled(on); }
    void setComparing(bool on) override { inner_.setComparing(on); }
    void setEQBypassed(bool b) override { inner_.setEQBypassed(b); }
    // The commands with empty bodies (recording, file source, updates, opening windows, quitting)
    // do nothing here; the others reach the demo state through the inner control.
    void startRecording() override {}
    void stopRecordingAndReveal() override {}
    void setOverlayVisible(bool v) override { inner_.setOverlayVisible(v); }
    void setAudioSourceSystem() override {}
    void toggleFilePlayback() override {}
    void refreshFileTransport() override {}
    void refreshApps() override { inner_.refreshApps(); }
    void setAppMuted(const QString& k, bool m) override { inner_.setAppMuted(k, m); }
    void setAppVolume(const QString& k, double v) override { inner_.setAppVolume(k, v); }
    void sendApp(const QString& k, const QString& n, const QString& uid) override {
        inner_.sendApp(k, n, uid);
    }
    void stopSendingApp(const QString& k) override { inner_.stopSendingApp(k); }
    void setSampleRate(const QString& uid, double hz) override { inner_.setSampleRate(uid, hz); }
    void selectOutput(const QString& uid) override { inner_.selectOutput(uid); }
    void setDeviceMuted(const QString& uid, bool m) override { inner_.setDeviceMuted(uid, m); }
    void setDeviceVolume(const QString& uid, double v) override { inner_.setDeviceVolume(uid, v); }
    void setDeviceBalance(const QString& uid, double b) override {
        inner_.setDeviceBalance(uid, b);
    }
    void applyPreset(const QUuid& id) override { inner_.applyPreset(id); }
    void checkForUpdates() override {}
    void openMainWindow() override {}
    void openSettings() override {}
    void openOnboarding() override {}
    void openDriverInstall(bool) override {}
    void quit() override {}

private:
    tavrin::menubar::StateMenuBarControl inner_;
    bool failed_;
};

// Declared here and defined further down, because its body needs a function that has to be
// declared at global scope, outside this namespace.
void qmlRegisterMenuBar();

/// The tray panel at its own size, over the demo state with the app mixer on and seven
/// presets; false when it cannot be drawn.
bool shootPanel(const QString& name, const QDir& out, const Look& look) {
    // The page binds to the model: the harness (and its page) goes first.
    std::unique_ptr<ShotControl> control;
    // Declared after the control it is built on, so it is destroyed before it.
    std::unique_ptr<tavrin::menubar::MenuBarViewModel> model;
    tavrin::test::PageHarness harness;
    harness.makeDemoState();
    // Added to the three presets of the demo state, these four make seven.
    for (const char* extra : {"Late Night", "Movie Night", "Flat Reference", "Vocal Lift"})
        harness.state().presets().saveEQAsPreset(QString::fromLatin1(extra));
    // Edits a copy and sets it back whole, which keeps the mixer's other settings.
    tavrin::AppMixerState mixer = harness.state().mixer().appMixer();
    mixer.isEnabled = true;
    harness.state().mixer().setAppMixer(mixer);
    harness.settle();
    qmlRegisterMenuBar();
    control =
        std::make_unique<ShotControl>(harness.state(), name.endsWith(QLatin1String("-failed")));
    model = std::make_unique<tavrin::menubar::MenuBarViewModel>(*control);
    model->refreshLive();
    // The calls toggle, so each list must be named just once. The model is new for each picture,
    // so nothing carries over from the last one.
    if (name.endsWith(QLatin1String("-expanded")))
        for (const char* list : {"devices", "apps", "presets"})
            model->toggleExpanded(QString::fromLatin1(list));
    const QUrl panel(QStringLiteral("qrc:/Tavrin/MenuBar/MenuBarPanel.qml"));
    // The panel is loaded in a 1600 high area, more than it is expected to need, because its own
    // height is known only after layout.
    if (!harness.loadComponent(panel, model.get(), QSize(320, 1600))) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(harness.errors().join("\n")));
        return false;
    }
    harness.settle();
    // The implicit height, cut to a whole number, sets the crop: 612.5 gives a picture 320 wide
    // and 612 high. It is read after settling, since the layout can still change until then.
    const int height = static_cast<int>(harness.page()->implicitHeight());
    const QString file =
        out.filePath(QStringLiteral("%1-%2.png").arg(name, QLatin1String(look.name)));
    const bool saved = harness.grab().copy(0, 0, 320, height).save(file);
    for (const QString& warning : harness.warnings())
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(warning));
    std::printf("%s\n", qPrintable(file));
    // A warning makes the result false even though the picture was written and its path printed.
    return saved && harness.warnings().isEmpty();
}

/// Lets the window lay itself out and deliver posted work until its page has loaded.
void settleWindow(tavrin::test::PageHarness& harness, QQuickWindow& window) {
    // Bounds the wait: a page still loading after 20 seconds ends the loop without an error, and
    // the caller has to check what is shown.
    QDeadlineTimer deadline(std::chrono::seconds(20));
    do {
        harness.settle();
        const QQuickItem* loader =
            tavrin::test::PageHarness::itemUnder(window.contentItem(), QStringLiteral("page"));
        // Leaves the loop for any status but loading, so a page that failed to load does not use
        // up the whole wait. No loader at all ends it too.
        if (!loader || loader->property("status").toInt() != 2) // Loader.Loading
            break;
    } while (!deadline.hasExpired());
    // Once more after the loop, for work the page posted as it finished loading.
    harness.settle();
}

/// The main window at `size`, showing the section of the page's entry. A section with a
/// page per equalizer mode is put in the mode whose page this is.
QQuickWindow* showInMainWindow(tavrin::test::PageHarness& harness,
                               tavrin::app::ShellWindows& windows,
                               const tavrin::pages::PageEntry& entry, QSize size) {
    tavrin::AppState& state = harness.state();
    for (const tavrin::EQMode mode :
         {tavrin::EQMode::basic, tavrin::EQMode::advanced, tavrin::EQMode::expert}) {
        // The test comes before each change, so a page that already shows, or has no condition,
        // leaves the mode alone. For a page shown only in expert mode the passes set basic, then
        // advanced, then expert, and the loop ends there. If no mode fits, the state stays in
        // expert and the name check at the end decides.
        if (!entry.shows || entry.shows(state))
            break;
        // A changed copy is set back, so that only the mode differs.
        tavrin::EQState eq = state.equalizer().eq();
        eq.mode = mode;
        state.equalizer().setEQ(eq);
    }
    // The window is asked for through the state, and fetched from `windows` only afterwards.
    // `windows` must therefore already exist on this same state.
    state.shell().openMainWindow(entry.section);
    QQuickWindow* window = windows.mainWindow();
    if (!window)
        return nullptr;
    window->resize(size);
    settleWindow(harness, *window);
    window->grabWindow(); // a frame lays out what the size change moved
    settleWindow(harness, *window);
    // Null when another page is showing, so its picture is not saved under this page's name.
    return windows.pages().pageName() == entry.name ? window : nullptr;
}

} // namespace

// Declared at global scope because a declaration inside the unnamed namespace would name a
// different function.
void qml_register_types_Tavrin_MenuBar();

namespace {
void qmlRegisterMenuBar() {
    // The static's initializer runs once per process, although shootPanel() calls this for every
    // picture.
    static const bool registered = [] {
        qml_register_types_Tavrin_MenuBar();
        return true;
    }();
    (void)registered;
}
} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform while the application object is built, so this has to come first. It
    // applies only when neither a platform nor a display is set, which lets the tool run without a
    // screen and leaves an explicit choice alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication::setOrganizationName("Quarrowhill");
    QGuiApplication::setApplicationName("Tavrin");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first().startsWith('-')) {
        std::fprintf(stderr,
                     "usage: tavrin_pageshot <output folder> [page name[:property=value]...]\n");
        return 2;
    }
    const QDir out(args.first());
    // Succeeds as well when the folder already exists.
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    QStringList names = args.mid(1);
    if (names.isEmpty()) {
        // This harness serves only to list the registered pages and is gone before the first
        // picture is made.
        tavrin::test::PageHarness probe;
        for (const auto& entry : probe.registry().entries())
            names << entry.name;
    }
    // The first entry must stay the plain light look, since the end of main() goes back to it by
    // index.
    const Look looks[] = {{"light", false, false},
                          {"dark", true, false},
                          {"light-contrast", false, true},
                          {"dark-contrast", true, true}};
    int status = 0;
    for (const QString& name : names) {
        // Matches by prefix: an ending other than "-expanded" or "-failed" draws the collapsed
        // panel and still goes into the file name.
        if (name.startsWith(QLatin1String("MenuBarPanel"))) {
            for (const Look& look : looks) {
                applyLook(look);
                if (!shootPanel(name, out, look))
                    status = 1;
            }
            continue;
        }
        // Two sizes in four looks make eight pictures for each page name.
        for (QSize size : {QSize(880, 560), QSize(1400, 900)}) {
            for (const Look& look : looks) {
                applyLook(look);
                tavrin::test::PageHarness harness;
                harness.makeDemoState();
                harness.addDemoPlugins();
                // "Name:property=value" shoots the page with one view-model property set,
                // e.g. a tab other than the first.
                const QString page = name.section(QLatin1Char(':'), 0, 0);
                // Everything after the first colon, so "Name:tab=2" gives the page "Name" and the
                // setting "tab=2". Without a colon it is empty and no property is set.
                const QString setting = name.section(QLatin1Char(':'), 1);
                const tavrin::pages::PageEntry* entry = harness.registry().named(page);
                if (!entry) {
                    std::fprintf(stderr, "%s: no page of that name\n", qPrintable(name));
                    status = 1;
                    continue;
                }
                // Declared after the harness, so the windows are destroyed before the state they
                // show.
                tavrin::app::ShellWindows windows(
                    harness.state(), tavrin::app::ShellCommands::over(harness.state()));
                QQuickWindow* window = showInMainWindow(harness, windows, *entry, size);
                if (!window) {
                    std::fprintf(stderr, "%s: the main window did not show the page\n",
                                 qPrintable(name));
                    status = 1;
                    continue;
                }
                if (QObject* model = windows.pages().viewModel(); model && !setting.isEmpty()) {
                    // The property name ends at the first "=" and the value is all that follows,
                    // so "tab=a=b" sets "tab" to "a=b". The value is passed as a string and
                    // converted by Qt to the property's type where it can be.
                    model->setProperty(qPrintable(setting.section(QLatin1Char('='), 0, 0)),
                                       setting.section(QLatin1Char('='), 1));
                    // A new property value can make the page load or lay out other content, which
                    // has to finish before the grab.
                    settleWindow(harness, *window);
                }
                // The colon becomes a dash and the rest of the name is kept: "Name:tab=2" at the
                // smaller size in the light look gives "Name-tab=2-880x560-light.png".
                const QString file =
                    out.filePath(QStringLiteral("%1-%2x%3-%4.png")
                                     .arg(QString(name).replace(QLatin1Char(':'), QLatin1Char('-')))
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(QLatin1String(look.name)));
                if (!window->grabWindow().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    status = 1;
                }
                for (const QString& warning : harness.warnings())
                    std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(warning));
                // The picture is kept, but a page that warns still makes the run fail.
                if (!harness.warnings().isEmpty())
                    status = 1;
                std::printf("%s\n", qPrintable(file));
            }
        }
    }
    // The last pass leaves the shared theme dark with increased contrast; this puts it back to
    // light.
    applyLook(looks[0]);
    return status;
}
