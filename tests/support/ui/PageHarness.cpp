/*
 * Drives a QML page the way a person would, against simulated audio and a virtual clock. The
 * constructor swaps process-wide state (environment, scheduler, permissions, audio server, message
 * handler), and the destructor puts the scheduler, permissions and server back, so two harnesses
 * must not be alive at once. Loading builds a window and an item; each input method then turns
 * item coordinates into window events and ends in settle(). That call is where queued work runs,
 * because the main queue advances only when the virtual clock is told to run. QML messages travel
 * separately, through a sink shared by the whole process.
 */
#include "support/ui/PageHarness.h"

#include "app/PageFamilies.h"
#include "app/ShellWindows.h"
#include "appstate/EffectsController.h"
#include "appstate/EqualizerController.h"
#include "design/FramePacer.h"
#include "features/pluginhost/AUHost.h"
#include "platform/audio/MachineDescription.h"
#include "platform/permissions/Permissions.h"
#include "support/TestHome.h"
#include "support/TestValues.h"
#include "support/ui/FindItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <cmath>
#include <mutex>
#include <tuple>

namespace tavrin::test {

namespace {

// The handler stays installed after a harness is gone, so its state lives here and not in the
// harness. The mutex is needed because Qt calls a message handler on whichever thread logs.
struct WarningSink {
    std::mutex mutex;
    QStringList warnings;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

WarningSink& sink() {
    static WarningSink instance;
    return instance;
}

// The QML engine's own messages: errors in bindings, types and components name their
// file, binding loops say so; the platform's notes (an offscreen window cannot be
// raised) do not count.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // A message context may carry no category, and a QByteArray comparison below needs a string
    // either way.
    const QByteArray category(context.category ? context.category : "");
    const bool fromQml = text.contains(QLatin1String(".qml:")) ||
                         text.contains(QLatin1String("Binding loop")) ||
                         category.startsWith("qt.qml") || category == "qml" || category == "js";
    WarningSink& s = sink();
    if (type >= QtWarningMsg && fromQml) {
        std::lock_guard lock(s.mutex);
        s.warnings << text;
    }
    // Passed on outside the lock, and for every message, so collecting a warning does not hide it
    // from the normal output.
    if (s.previous)
        s.previous(type, context, text);
}

} // namespace

PageHarness::PageHarness() {
    pointHomeAt(home_.path());
    // From here on, work posted to the main queue waits until settle() runs the clock.
    platform::dispatch::mainQueue().setScheduler(&clock_);
    namespace permissions = platform::permissions;
    // Simulated permissions are process-wide, so whatever an earlier harness set is cleared before
    // this one sets its own.
    permissions::resetSimulated();
    // Without system-audio permission the engine takes the plug-in's loopback.
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    server_ = std::make_shared<platform::audio::SimulatedAudioServer>(
        platform::audio::MachineDescription::builtInDefault());
    previousServer_ = platform::audio::AudioServer::install(server_);
    persistence_ = std::make_unique<Persistence>(home_.filePath("state.json"));
    presets_ = std::make_unique<PresetStore>(home_.filePath("presets"));
    state_ = std::make_unique<AppState>(*persistence_, *presets_);

    // The sink outlives harnesses: warnings left by an earlier one would otherwise count against
    // this one.
    WarningSink& s = sink();
    {
        std::lock_guard lock(s.mutex);
        s.warnings.clear();
    }
    // Installed once per process. A second install would return collect() itself as the previous
    // handler, and collect() would then call itself without end.
    if (!s.installed) {
        s.previous = qInstallMessageHandler(&collect);
        s.installed = true;
    }
    engine_ = std::make_unique<QQmlEngine>();
    app::ShellWindows::registerTypes(*engine_);
    app::registerPageFamilies(registry_);
}

// Tears down in reverse order of use: the page before the engine that runs its bindings, the state
// before the stores it was given by reference. The flush comes once the state is gone and while
// the private folder still exists, as home_ is removed only with the members. The queue also has
// to let go of clock_ here, before that member is destroyed.
PageHarness::~PageHarness() {
    unload();
    // Windows the page opened (plug-in editors) go before the engine that made them.
    if (state_)
        state_->releaseAttachments();
    engine_.reset();
    state_.reset();
    persistence_->flush();
    presets_.reset();
    persistence_.reset();
    platform::audio::AudioServer::install(std::move(previousServer_));
    platform::dispatch::mainQueue().setScheduler(nullptr);
    platform::permissions::resetSimulated();
}

void PageHarness::makeDemoState() {
    struct Demo {
        const char* name;
        double bass, mids, treble;
    };
    for (const Demo& demo :
         {Demo{"Warm Evening", 4.5, -1.0, -2.0}, Demo{"Podcast Voice", -3.0, 3.5, 1.0},
          Demo{"Bright Detail", 0.0, 1.0, 5.0}}) {
        // A preset is saved from the equalizer's current gains, so all three bands are set before
        // each save.
        state_->equalizer().setBasicGain(demo.bass, 0);
        state_->equalizer().setBasicGain(demo.mids, 1);
        state_->equalizer().setBasicGain(demo.treble, 2);
        state_->presets().saveEQAsPreset(QString::fromLatin1(demo.name));
    }
    // The live curve ends up different from the last preset saved.
    state_->equalizer().setBasicGain(3.0, 0);
    state_->equalizer().setBasicGain(0.0, 1);
    state_->equalizer().setBasicGain(1.5, 2);
    // A parametric curve (a shelf, three peaks, a cut filter) and a ten-band one.
    std::vector<ParametricBand> expert;
    const std::tuple<FilterType, double, double, double> shapes[] = {
        {FilterType::lowShelf, 105, 4.0, 0.7},
        {FilterType::peaking, 320, -3.5, 1.4},
        {FilterType::peaking, 2800, 2.5, 2.0},
        {FilterType::peaking, 6200, -4.0, 4.0},
        {FilterType::highpass, 25, 0.0, 0.7}};
    for (const auto& [type, frequency, gain, q] : shapes) {
        ParametricBand band;
        band.type = type;
        band.frequency = frequency;
        band.gainDB = gain;
        band.q = q;
        expert.push_back(band);
    }
    state_->equalizer().setExpertBands(expert);
    state_->equalizer().setExpertPreamp(-3.0);
    // Gives a wave in half-decibel steps between -3 and 3: band 1 is round(4.30) / 2 = 2.0, band 5
    // is round(-4.54) / 2 = -2.5.
    for (int i = 0; i < 10; ++i)
        state_->equalizer().setAdvancedGain(std::round(6.0 * std::sin(i * 0.8)) / 2.0, i);
    state_->equalizer().setAdvancedPreamp(-1.5);
    // Two ears apart: the right one a little brighter.
    state_->effects().setSeparateLRLinked(false);
    state_->effects().setSeparateLRChannel(SeparateLRChannel::left, {expert[0], expert[1]}, -1.0);
    state_->effects().setSeparateLRChannel(SeparateLRChannel::right,
                                           {expert[0], expert[2], expert[3]}, 0.0);
    state_->selectOutputDevice(QStringLiteral("USBHeadset-0001"));
    // The demo's own players replace the machine's: its default player is also called
    // "Music", and both would be listed.
    for (const auto client : server_->clientIDs())
        server_->removeClient(client);
    platform::audio::ClientDescription music;
    // 4101 becomes 4194304 + 4101 = 4198405; the browser gets the next number, so the two stay
    // distinct.
    music.pid = test::simulatedPID(4101);
    music.name = "Music";
    music.bundleID = "org.example.Music";
    music.signal = platform::audio::ClientDescription::Signal::music;
    server_->addClient(music);
    platform::audio::ClientDescription browser;
    browser.pid = test::simulatedPID(4102);
    browser.name = "Web Browser";
    browser.bundleID = "org.example.Browser";
    browser.signal = platform::audio::ClientDescription::Signal::tone;
    server_->addClient(browser);
    state_->setEnabled(true);
    settle();
}

// An unknown name fails before unload(), so the page shown earlier stays up.
bool PageHarness::load(const QString& pageName, QSize size) {
    const pages::PageEntry* entry = registry_.named(pageName);
    if (!entry) {
        errors_ = {QStringLiteral("no page named %1 is registered").arg(pageName)};
        return false;
    }
    unload();
    viewModel_ = entry->makeViewModel ? entry->makeViewModel(*state_) : nullptr;
    // Held locally during the load, because unload() destroys whatever viewModel_ owns. It is
    // handed back even when the load fails.
    std::unique_ptr<QObject> model = std::move(viewModel_);
    const bool loaded = loadComponent(entry->component, model.get(), size);
    viewModel_ = std::move(model);
    return loaded;
}

bool PageHarness::loadComponent(const QUrl& file, QObject* viewModel, QSize size) {
    // Skipped when the caller passes the model the harness already owns, since unload() would
    // destroy it just before use. A model passed in by a caller is not owned here.
    if (page_ && viewModel != viewModel_.get())
        unload();
    errors_.clear();
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(size);
    QQmlComponent component(engine_.get(), file);
    // A component that did not compile has nothing to create (Qt crashes when asked to).
    if (!component.isReady()) {
        for (const QQmlError& error : component.errors())
            errors_ << error.toString();
        // A false result should come with a reason, even when Qt reports none.
        if (errors_.isEmpty())
            errors_ << QStringLiteral("%1 is not ready").arg(file.toString());
        return false;
    }
    // Initial properties are set before the bindings first run, so the page never evaluates them
    // without its model. With a null model the property is not set at all.
    QVariantMap properties;
    if (viewModel)
        properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(viewModel));
    QObject* object = component.createWithInitialProperties(properties);
    // The cast also gives null for a null object and for a root that is no item, such as a Window;
    // deleting null below does nothing.
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        for (const QQmlError& error : component.errors())
            errors_ << error.toString();
        if (errors_.isEmpty())
            errors_ << QStringLiteral("%1 is not an item").arg(file.toString());
        delete object;
        return false;
    }
    // This sets only the visual parent. The window does not own the item, so unload() deletes it.
    item->setParentItem(window_->contentItem());
    item->setSize(QSizeF(size));
    page_ = item;
    window_->show();
    // A window that is not exposed makes the load return false, but the page stays loaded.
    if (!QTest::qWaitForWindowExposed(window_.get()))
        errors_ << QStringLiteral("the window was never shown");
    settle();
    return errors_.isEmpty();
}

// The order matters: the release needs the window, the page goes before its window, and the view
// model goes last because bindings read it. Deferred deletes are sent explicitly since
// processEvents() at the same loop level leaves them queued. Calling this with nothing loaded is
// harmless, as the QPointer is then null.
void PageHarness::unload() {
    if (pressed_)
        release();
    delete page_.data();
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    viewModel_.reset();
}

QQuickItem* PageHarness::findItem(QQuickItem* root, const QString& name) {
    return test::findItem(root, name);
}

QPointF PageHarness::scenePoint(QQuickItem* item, QPointF at) const {
    return item->mapToScene(at);
}

namespace {
// A shown window places new items at its next frame; until then they stand where they
// were made, over other items, and a pointer event would land on those.
void awaitLayout(PageHarness& harness, const QQuickWindow* window) {
    // A window that is not exposed gets no frame, so waiting would only use up the two seconds.
    // Running out of time is not reported; the input is sent anyway.
    if (window && window->isExposed())
        harness.waitFor([&harness] { return !harness.layoutPending(); }, 2000);
}
} // namespace

void PageHarness::settleLaidOut() {
    settle();
    awaitLayout(*this, window_.get());
}

void PageHarness::press(QQuickItem* item, QPointF at) {
    awaitLayout(*this, window_.get());
    // Kept in window coordinates and unrounded, as moveBy() and release() carry on from this
    // point. Needs a loaded page, like the other input methods.
    pointer_ = scenePoint(item, at);
    QTest::mouseMove(window_.get(), pointer_.toPoint());
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, pointer_.toPoint());
    pressed_ = true;
    settle();
}

// Each point is computed from the start, so rounding does not add up: a delta of 100 in 4 steps
// visits 25, 50, 75 and 100. Zero or negative steps become a single jump. Settling after each move
// lets the page react to it separately.
void PageHarness::moveBy(QPointF delta, int steps) {
    const QPointF start = pointer_;
    for (int i = 1; i <= std::max(1, steps); ++i) {
        pointer_ = start + delta * (double(i) / std::max(1, steps));
        QTest::mouseMove(window_.get(), pointer_.toPoint());
        settle();
    }
}

void PageHarness::release() {
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, pointer_.toPoint());
    pressed_ = false;
    settle();
}

void PageHarness::drag(QQuickItem* item, QPointF from, QPointF delta, int steps) {
    press(item, from);
    moveBy(delta, steps);
    release();
}

// Press and release go out together with no settling between them, and pointer_ is left alone; use
// press() and release() to look at the pressed state.
void PageHarness::click(QQuickItem* item) {
    awaitLayout(*this, window_.get());
    const QPoint centre =
        scenePoint(item, QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre);
    settle();
}

void PageHarness::doubleClick(QQuickItem* item) {
    awaitLayout(*this, window_.get());
    const QPoint centre =
        scenePoint(item, QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseDClick(window_.get(), Qt::LeftButton, {}, centre);
    settle();
}

void PageHarness::key(QQuickItem* item, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // The window delivers keys to its active focus item, so focus has to move first.
    item->forceActiveFocus(Qt::OtherFocusReason);
    QTest::keyClick(window_.get(), key, modifiers);
    settle();
}

void PageHarness::wheel(QQuickItem* item, int angleDeltaY) {
    awaitLayout(*this, window_.get());
    const QPointF centre = scenePoint(item, QPointF(item->width() / 2, item->height() / 2));
    // Angle deltas count 120 per wheel notch, so -120 is one notch towards the user. The pixel
    // delta is left null, as for a plain mouse wheel.
    QWheelEvent event(centre, window_->mapToGlobal(centre), QPoint(), QPoint(0, angleDeltaY),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window_.get(), &event);
    settle();
}

// Clock work can post Qt events, and those can post clock work, hence the rounds. Their number is
// fixed, so a page that keeps posting cannot hang the test; longer chains need waitFor(). The last
// two calls deliver what the server's listeners posted.
void PageHarness::settle() {
    for (int round = 0; round < 3; ++round) {
        clock_.runPending();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        design::FramePacer::instance().flushNow();
    }
    server_->drainListeners();
    clock_.runPending();
    QCoreApplication::processEvents();
}

void PageHarness::addDemoPlugins(int count) {
    AUHost& host = state_->effects().auHost();
    bool discovered = false;
    host.refreshAvailable([&discovered] { discovered = true; });
    waitFor([&] { return discovered; }, 60000);
    for (const AUComponentInfo& component : host.available()) {
        // Counts down after the test: 3 lets three components through, and zero or less none.
        if (count-- <= 0)
            break;
        state_->effects().addAudioUnit(component.id);
    }
    // A unit that failed to load counts as finished, since only the loading state keeps the wait
    // going.
    waitFor([&] {
        host.waitForPluginThread();
        for (const auto& unit : host.hosted()) {
            if (unit->availability() == HostedAU::Availability::loading)
                return false;
        }
        return true;
    });
}

// The deadline is in real time, not on the virtual clock. The condition is tested first, so one
// that already holds returns without settling, and the time is checked only between tries, so a
// slow condition can overrun it.
bool PageHarness::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        settle();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

bool PageHarness::layoutPending() const {
    return window_ && QQuickTest::qIsPolishScheduled(window_.get());
}

// Settles first so that the picture includes changes still queued. A page must have been loaded.
QImage PageHarness::grab() {
    settle();
    return window_->grabWindow();
}

// Returns a copy taken under the lock, so later messages do not change the caller's list.
QStringList PageHarness::warnings() const {
    WarningSink& s = sink();
    std::lock_guard lock(s.mutex);
    return s.warnings;
}

void PageHarness::clearWarnings() {
    WarningSink& s = sink();
    std::lock_guard lock(s.mutex);
    s.warnings.clear();
}

} // namespace tavrin::test
