/*
 * Shows a short-lived bezel window confirming a hotkey action. Each show fills the QML window's
 * properties, sizes and places it, makes it visible, announces the text and restarts a dismissal
 * timer. That timer either hides the window at once or starts a fade and queues a second timer
 * that hides it. Both timers share one handle, so a new show can cancel whichever is pending.
 */
#include "app/HotkeyHUD.h"

#include "design/DesignTheme.h"
#include "platform/log/Log.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

namespace tavrin::app {

namespace {
using platform::dispatch::Seconds;
const platform::log::Logger& hudLog() {
    static const platform::log::Logger logger = platform::log::makeLogger("hotkey-hud");
    return logger;
}
} // namespace

HotkeyHUD::HotkeyHUD(QQmlEngine& engine, const AppState& state, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , state_(state) {}

// The pending timer's callback uses this object, so it is cancelled first. The window has no
// parent set here and is deleted by hand; the QPointer is null if the window is already gone, and
// deleting null does nothing.
HotkeyHUD::~HotkeyHUD() {
    if (dismissTask_)
        dismissTask_->cancel();
    delete window_.data();
}

void HotkeyHUD::ensureWindow() {
    if (window_)
        return;
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Tavrin/App/HUDBezel.qml")));
    QObject* object = component.create();
    window_ = qobject_cast<QQuickWindow*>(object);
    // The cast gives null both when creation failed and when the QML root is not a window. In the
    // second case the object exists and must be deleted. window_ stays null, so the next show
    // tries again.
    if (!window_) {
        hudLog().error("The hotkey bezel could not be made: {}",
                       component.errorString().toStdString());
        delete object;
        return;
    }
    window_->setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                      Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    window_->setColor(Qt::transparent);
}

void HotkeyHUD::show(const HotkeyHUDContent& content) {
    ensureWindow();
    if (!window_)
        return;
    content_ = content;
    window_->setProperty("bezelSymbol", content.systemImage);
    window_->setProperty("bezelTitle", content.title);
    window_->setProperty("bezelDetail", content.detail.value_or(QString()));
    // Undoes a fade that an earlier dismissal may have started, since the same window is reused.
    window_->setProperty("fading", false);
    // The content sizes the window (its margin leaves room for the shadow).
    const QSize size(qMax(1, qRound(window_->property("bezelWidth").toReal())),
                     qMax(1, qRound(window_->property("bezelHeight").toReal())));
    // The size is read after the texts are set because it depends on them, and is applied before
    // position(), which computes from the window's width and height.
    window_->resize(size);
    position();
    if (dismissTask_)
        dismissTask_->cancel();
    window_->setOpacity(1.0);
    window_->show();
    Q_EMIT announced(content.announcement());
    scheduleDismiss();
}

void HotkeyHUD::showAction(HotkeyAction action) {
    show(HotkeyHUDContent::forAction(action, state_));
}

bool HotkeyHUD::isShowing() const {
    return window_ && window_->isVisible();
}

void HotkeyHUD::position() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        if (screens.isEmpty())
            return; // keeps its previous place
        screen = screens.front();
    }
    const QRect free = screen->availableGeometry();
    // QRect's right and bottom are one less than the true edge, hence the + 1. On a free area of
    // 1920x1080 at the origin, a 200x80 bezel gets x = 959 + 1 - 100 = 860 and y = 1079 + 1 - 120
    // - 80 = 880.
    const int x = free.center().x() + 1 - window_->width() / 2;
    const int y = free.bottom() + 1 - kBottomInset - window_->height();
    window_->setPosition(x, y);
}

void HotkeyHUD::scheduleDismiss() {
    if (dismissTask_)
        dismissTask_->cancel();
    QPointer<QQuickWindow> window = window_;
    auto& queue = platform::dispatch::mainQueue();
    dismissTask_ = queue.postAfter(
        Seconds(kVisibleSeconds),
        [this, window] {
            if (!window)
                return;
            if (design::DesignTheme::instance().reduceMotion()) {
                window->hide();
                return;
            }
            window->setProperty("fading", true);
            // Replaces the handle of the timer now running, so a show during the fade cancels this
            // hide. The wait of 0.24 s slightly outlasts the 0.22 s fade.
            dismissTask_ = platform::dispatch::mainQueue().postAfter(
                Seconds(kFadeWaitSeconds),
                [window] {
                    if (window)
                        window->hide();
                },
                this);
        },
        this);
}

} // namespace tavrin::app

#include "moc_HotkeyHUD.cpp"
