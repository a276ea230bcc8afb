/*
 * Measures the main window's layout and logs a fault when the content overflows the window or
 * loses the room under the toolbar. Attaching, activating the window or a new token schedules two
 * checks; each measures afresh and passes the result to check, which remembers whether the current
 * episode has been reported.
 */
#include "app/WindowChromeGuard.h"

#include "platform/log/Log.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>

namespace tavrin::app {

namespace {
const platform::log::Logger& chromeLog() {
    static const platform::log::Logger logger = platform::log::makeLogger("window-chrome");
    return logger;
}
} // namespace

WindowChromeGuard::WindowChromeGuard(QObject* parent)
    : QObject(parent) {}

void WindowChromeGuard::attach(QQuickWindow* window, QQuickItem* toolbar, QQuickItem* content) {
    window_ = window;
    toolbar_ = toolbar;
    content_ = content;
    if (window) {
        connect(window, &QWindow::activeChanged, this, [this] {
            if (window_ && window_->isActive())
                scheduleChecks();
        });
        scheduleChecks();
    }
}

void WindowChromeGuard::setRecheckToken(int token) {
    // The first token schedules checks whatever its value, 0 included, because lastToken_ starts
    // empty.
    if (lastToken_ && *lastToken_ == token)
        return;
    lastToken_ = token;
    scheduleChecks();
}

void WindowChromeGuard::scheduleChecks() {
    auto& queue = platform::dispatch::mainQueue();
    queue.post([this] { check(measure()); }, this);
    queue.postAfter(
        platform::dispatch::Seconds(kSecondCheckSeconds), [this] { check(measure()); }, this);
}

ChromeMeasurements WindowChromeGuard::measure() const {
    ChromeMeasurements m;
    // The defaults say "not visible", which check treats as nothing to judge.
    if (!window_)
        return m;
    m.visible = window_->isVisible();
    m.fullScreen = window_->windowStates().testFlag(Qt::WindowFullScreen);
    m.toolbarVisible = toolbar_ && toolbar_->isVisible();
    m.contentHeight = window_->contentItem()->height();
    if (toolbar_ && content_)
        m.topInset = content_->mapToScene(QPointF(0, 0)).y();
    if (content_) {
        // Laid-out heights: a scrolling page asks for its whole content as implicit
        // height and still fits the window.
        for (const QQuickItem* child : content_->childItems())
            m.tallestChild = std::max(m.tallestChild, child->height());
        // Child heights start below the toolbar, so the inset is added to compare with the full
        // window: 560 under an inset of 52 makes 612, too tall for 600.
        m.tallestChild += m.topInset;
    }
    return m;
}

bool WindowChromeGuard::check(const ChromeMeasurements& m) {
    const bool applies = m.visible && !m.fullScreen && m.toolbarVisible;
    const double h = m.contentHeight;
    // A height up to 1 means there is no layout to judge yet. The one-point tolerance lets 600.5
    // pass in a window of 600.
    const bool broken = applies && h > 1.0 && (m.topInset < 1.0 || m.tallestChild > h + 1.0);
    if (!broken) {
        // Ends the episode, so the next break is logged again; hiding the window or going full
        // screen does this too.
        hasReported_ = false;
        return false;
    }
    if (hasReported_)
        return false;
    hasReported_ = true;
    // When both conditions hold, the overflow is the reason given.
    const char* reason = m.tallestChild > h + 1.0
                             ? "Qt Quick overflowed the window: the content is taller than it"
                             : "the window system dropped the title-bar inset";
    chromeLog().fault(
        "Main window chrome is broken — content {:f} pt in a {:f} pt content view, top safe "
        "area {:f} pt ({})",
        m.tallestChild, h, m.topInset, reason);
    return true;
}

} // namespace tavrin::app

#include "moc_WindowChromeGuard.cpp"
