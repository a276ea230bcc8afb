#pragma once

// Loads a registered page offscreen over a fresh application state on a stepped
// simulated machine, with a private data folder: for the page tests (ui label) and the
// page shots. It knows no test framework: it reports, the caller asserts.
#include "app/PageHost.h"
#include "appstate/AppState.h"
#include "pages/PageRegistry.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"

#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace tavrin::test {

class PageHarness {
public:
    /// A private home (HOME, TAVRIN_HOME and the XDG folders), virtual time on the main
    /// queue, the built-in simulated machine (speakers, a USB headset, display audio)
    /// driven by ticks, and the application state over them. Installs a message handler
    /// that collects every QML warning and binding loop from now on.
    PageHarness();
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    AppState& state() { return *state_; }
    platform::audio::SimulatedAudioServer& machine() { return *server_; }
    platform::dispatch::VirtualTimeScheduler& clock() { return clock_; }
    const pages::PageRegistry& registry() const { return registry_; }
    QQmlEngine& engine() { return *engine_; }

    /// A few presets, the USB headset as the output, two applications playing.
    void makeDemoState();
    /// Looks for installed effect plug-ins (LV2_PATH) and hosts up to `count` of them.
    void addDemoPlugins(int count = 3);

    /// Shows the registered page of that name in a window of that size, with the
    /// view model its entry makes; false (and why in `errors()`) when it cannot.
    bool load(const QString& pageName, QSize size = QSize(880, 560));
    /// Shows any QML file with this view model (null: none) as `viewModel`.
    bool loadComponent(const QUrl& file, QObject* viewModel, QSize size = QSize(880, 560));

    QQuickWindow& window() { return *window_; }
    QQuickItem* page() const { return page_; }
    QObject* viewModel() const { return viewModel_.get(); }

    /// The item of that object name under the page, of type T; null when there is none
    /// or it is of another type.
    template <class T = QQuickItem>
    T* item(const QString& objectName) const {
        return qobject_cast<T*>(findItem(page_, objectName));
    }

    /// The item of that object name under `root` (itself included), of type T.
    template <class T = QQuickItem>
    static T* itemUnder(QQuickItem* root, const QString& objectName) {
        return qobject_cast<T*>(findItem(root, objectName));
    }

    // Synthesized input on the window, at points in an item's own coordinates.
    void press(QQuickItem* item, QPointF at);
    /// Moves the pressed pointer by `delta` in `steps` equal steps (as a hand would).
    void moveBy(QPointF delta, int steps = 10);
    void release();
    void drag(QQuickItem* item, QPointF from, QPointF delta, int steps = 10);
    void click(QQuickItem* item);
    void doubleClick(QQuickItem* item);
    /// Gives the item active focus and sends the key to it.
    void key(QQuickItem* item, Qt::Key key, Qt::KeyboardModifiers modifiers = {});
    void wheel(QQuickItem* item, int angleDeltaY);

    /// Delivers posted work on both clocks until nothing moves.
    void settle();
    /// Settles, then lays the window out as its next frame would: a list takes in a change
    /// of its rows only then, and new items stand where they were made until it.
    void settleLaidOut();
    /// Settles until the condition holds (true) or a generous deadline passes.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
    /// Whether the window still owes a layout pass: a list's new rows, say, stand where
    /// they were made (over the first row) until the next frame places them, so an
    /// item's geometry is what a person sees only once this is false.
    bool layoutPending() const;

    /// The window drawn now.
    QImage grab();

    /// Every QML warning and binding loop since the harness was made (or cleared).
    QStringList warnings() const;
    void clearWarnings();
    /// Component errors of the last load.
    QStringList errors() const { return errors_; }
    /// Loaded with neither errors nor warnings.
    bool clean() const { return errors_.isEmpty() && warnings().isEmpty(); }

private:
    static QQuickItem* findItem(QQuickItem* root, const QString& name);
    QPointF scenePoint(QQuickItem* item, QPointF at) const;
    void unload();

    QTemporaryDir home_;
    platform::dispatch::VirtualTimeScheduler clock_;
    std::shared_ptr<platform::audio::SimulatedAudioServer> server_;
    std::shared_ptr<platform::audio::AudioServer> previousServer_;
    std::unique_ptr<Persistence> persistence_;
    std::unique_ptr<PresetStore> presets_;
    std::unique_ptr<AppState> state_;
    pages::PageRegistry registry_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    QPointer<QQuickItem> page_;
    std::unique_ptr<QObject> viewModel_;
    QStringList errors_;
    QPointF pointer_;
    bool pressed_ = false;
};

} // namespace tavrin::test
