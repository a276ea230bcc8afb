/*
 * Builds, places and tears down the tray panel. Each successful open() makes a fresh control, view
 * model and QML window, and close() hides the window and leaves both deletions to the event loop,
 * so the view model's state lasts for one opening. Dismissal by an outside press or a change of
 * activation is queued, so the window is not torn down inside the handler that noticed it.
 */
#include "menubar/MenuBarPanelWindow.h"

#include "menubar/MenuBarViewModel.h"
#include "platform/log/Log.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <algorithm>

void qml_register_types_Tavrin_MenuBar();

namespace tavrin::menubar {

namespace {
constexpr int kGap = 4;
} // namespace

MenuBarPanelWindow::MenuBarPanelWindow(AppState& state, QQmlEngine& engine, MenuBarShell shell,
                                       QObject* parent)
    : QObject(parent)
    , state_(state)
    , engine_(engine)
    , shell_(std::move(shell)) {
    // The function-local static runs the registration once per process, however many instances are
    // made.
    static const bool registered = [] {
        qml_register_types_Tavrin_MenuBar();
        return true;
    }();
    (void)registered;
}

MenuBarPanelWindow::~MenuBarPanelWindow() {
    // The window must go before the members are destroyed, because its QML was given the view
    // model.
    if (window_)
        delete window_.data();
}

QPoint MenuBarPanelWindow::placement(const QRect& anchor, QPoint pointer, const QRect& screen,
                                     QSize size) {
    const QRect target =
        anchor.isValid() && !anchor.isEmpty() ? anchor : QRect(pointer, QSize(1, 1));
    // A 24 by 24 anchor at (100, 0) with a 320 by 400 panel gives x = 100 + 12 - 160 = -48,
    // clamped to 0 on a screen starting at 0, and y = 23 + 1 + 4 = 28, since QRect::bottom() is
    // the last row inside.
    int x = target.left() + target.width() / 2 - size.width() / 2;
    int y = target.bottom() + 1 + kGap;
    // A tray at the bottom of the screen: the panel opens upwards.
    if (y + size.height() > screen.bottom() + 1 &&
        target.top() - kGap - size.height() >= screen.top())
        y = target.top() - kGap - size.height();
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // forbids; an oversized panel sits at the left and top edges.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

bool MenuBarPanelWindow::isOpen() const {
    return window_ && window_->isVisible();
}

void MenuBarPanelWindow::toggle(const QRect& anchor) {
    if (isOpen())
        close();
    else
        open(anchor);
}

void MenuBarPanelWindow::open(const QRect& anchor) {
    if (isOpen()) {
        window_->raise();
        window_->requestActivate();
        return;
    }
    auto control = std::make_unique<StateMenuBarControl>(state_, shell_);
    viewModel_ = std::make_unique<MenuBarViewModel>(*control);
    // The view model now owns the control it refers to, so the two share one lifetime.
    control.release()->setParent(viewModel_.get());

    QQmlComponent component(&engine_,
                            QUrl(QStringLiteral("qrc:/Tavrin/MenuBar/MenuBarWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel_.get())}});
    window_ = qobject_cast<QQuickWindow*>(object);
    if (!window_) {
        platform::log::makeLogger("app").error("The tray panel could not be made: {}",
                                               component.errorString().toStdString());
        delete object;
        viewModel_.reset();
        return;
    }
    const QPoint pointer = QCursor::pos();
    QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    window_->setProperty("maximumPanelHeight", available.height());
    const QSize size(window_->width(), std::min(window_->height(), available.height()));
    window_->setPosition(placement(anchor, pointer, available, size));
    window_->installEventFilter(this);
    connect(window_, &QQuickWindow::activeChanged, this, [this] {
        // Focus went to another window: the panel goes, as a menu would.
        if (window_ && window_->isVisible() && !window_->isActive() &&
            QGuiApplication::focusWindow() != nullptr)
            QTimer::singleShot(0, this, &MenuBarPanelWindow::close);
    });
    // dismissRequested is declared in QML, so only the string-based connect can find it at run
    // time.
    connect(window_, SIGNAL(dismissRequested()), this, SLOT(close()));
    viewModel_->shown();
    window_->show();
    window_->requestActivate();
    Q_EMIT openChanged();
}

void MenuBarPanelWindow::close() {
    if (!window_)
        return;
    window_->removeEventFilter(this);
    window_->hide();
    window_->deleteLater();
    // Cleared before openChanged() is emitted, so listeners already see isOpen() as false.
    window_ = nullptr;
    // The view model goes after the window that binds to it.
    viewModel_.release()->deleteLater();
    Q_EMIT openChanged();
}

bool MenuBarPanelWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        const QPointF at = press->position();
        // Positions are relative to the window: at width 320, x = 319 is inside and x = 320 is
        // outside. An outside press is consumed.
        if (at.x() < 0 || at.y() < 0 || at.x() >= window_->width() || at.y() >= window_->height()) {
            QTimer::singleShot(0, this, &MenuBarPanelWindow::close);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tavrin::menubar

#include "moc_MenuBarPanelWindow.cpp"
