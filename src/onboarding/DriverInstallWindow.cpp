/*
 * Builds the installation window from QML around a fresh model, and takes both down again when the
 * window goes. present() creates the model first, hands it to the component as an initial property
 * and then shows the window. Cancel, Done and the window's own close all lead to tearDown(), which
 * parks a model that is still working in finishing_ and deletes an idle one. Deletions go through
 * the event loop, because the callers may be running inside the objects concerned.
 */
#include "onboarding/DriverInstallWindow.h"

#include "installer/DriverInstaller.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

// Declared at global scope because Qt generates this registration function outside any namespace.
void qml_register_types_Tavrin_Onboarding();

namespace tavrin {

DriverInstallWindow::DriverInstallWindow(HostFactory hostFactory, QQmlEngine& engine,
                                         QObject* parent)
    : QObject(parent)
    , hostFactory_(std::move(hostFactory))
    , engine_(engine) {
    // The static initialiser runs once per process, however many windows are constructed.
    static const bool registered = [] {
        qml_register_types_Tavrin_Onboarding();
        return true;
    }();
    (void)registered;
}

// The factory keeps a reference to the installer and uses it at each present(), so the installer
// must outlive this object.
DriverInstallWindow::DriverInstallWindow(DriverInstaller& installer, QQmlEngine& engine,
                                         QObject* parent)
    : DriverInstallWindow([&installer] { return DriverInstallHost::of(installer); }, engine,
                          parent) {}

DriverInstallWindow::~DriverInstallWindow() {
    // The window goes first, while model_ still exists, because its QML bindings read the model.
    if (window_)
        delete window_.data();
}

bool DriverInstallWindow::present(DriverInstallReason reason, std::function<void()> onInstalled) {
    if (window_) {
        bringToFront(window_);
        return true;
    }
    model_ = std::make_unique<DriverInstallModel>(reason, hostFactory_());
    model_->onInstalled = std::move(onInstalled);
    // The page calls this from inside the model: the window goes on the next turn of
    // the loop, never under the model's feet.
    model_->onDismiss = [this] {
        QTimer::singleShot(0, this, [this] { close(); });
    };
    QQmlComponent component(&engine_,
                            QUrl(QStringLiteral("qrc:/Tavrin/Onboarding/DriverInstallWindow.qml")));
    // As an initial property, the model is set before the bindings are first evaluated; set after
    // creation, they would start with no model.
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(model_.get())}});
    window_ = qobject_cast<QQuickWindow*>(object);
    if (!window_) {
        platform::log::makeLogger("driver-install")
            .error("The driver installation window could not be made: {}",
                   component.errorString().toStdString());
        // The component may yield an object that is not a QQuickWindow, or null; deleting covers
        // both, and comes before the model it may read.
        delete object;
        model_.reset();
        return false;
    }
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            QTimer::singleShot(0, this, [this] { tearDown(); });
    });
    // quitRequested is declared in QML, so QQuickWindow has no C++ member to point at and the
    // string form is needed.
    connect(window_, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    model_->setApprovalPollActive(true);
    bringToFront(window_);
    const QPointer<QQuickWindow> window = window_;
    // Raises once more on a later turn; the QPointer turns null if the window has gone by then,
    // and bringToFront ignores null.
    platform::dispatch::mainQueue().post([window] { bringToFront(window); }, this);
    return true;
}

void DriverInstallWindow::close() {
    if (window_)
        window_->close();
    tearDown();
}

// May run twice for one closing, from close() and from the queued visibility handler; the second
// run finds no model and returns before closed() is emitted again. A visible window also ends it
// early, so a queued call cannot take down a window opened in the meantime.
void DriverInstallWindow::tearDown() {
    if (window_) {
        if (window_->isVisible())
            return;
        window_->deleteLater();
        window_ = nullptr;
    }
    if (!model_)
        return;
    model_->setApprovalPollActive(false);
    // Only the way to close is cut; onInstalled stays, so a parked attempt can still report its
    // success.
    model_->onDismiss = nullptr;
    if (model_->phase() == DriverInstallModel::Phase::working) {
        DriverInstallModel* running = model_.get();
        finishing_.push_back(std::move(model_));
        connect(running, &DriverInstallModel::phaseChanged, this, [this, running] {
            if (running->phase() == DriverInstallModel::Phase::working)
                return;
            // Leaves through the loop: the model is still inside its own operation.
            QTimer::singleShot(0, this, [this, running] {
                std::erase_if(finishing_, [running](const auto& m) { return m.get() == running; });
            });
        });
    }
    // The window's bindings read the model until the window itself is gone.
    if (model_)
        model_.release()->deleteLater();
    Q_EMIT closed();
}

void DriverInstallWindow::bringToFront(QQuickWindow* window) {
    if (!window)
        return;
    if (!window->isVisible())
        window->show();
    window->raise();
    window->requestActivate();
}

} // namespace tavrin

#include "moc_DriverInstallWindow.cpp"
