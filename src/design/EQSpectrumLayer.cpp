/*
 * Shows one tap of a spectrum feed as a painted item, leaving the drawing itself to drawer_. A
 * change in the feed asks FramePacer for a repaint, while property and theme changes call update()
 * directly. Paint then passes the current settings and time to paintFrame.
 */
#include "design/EQSpectrumLayer.h"

#include "design/DesignTheme.h"
#include "design/FramePacer.h"
#include "design/SpectrumFeed.h"

#include <QPainter>

namespace tavrin::design {

EQSpectrumLayer::EQSpectrumLayer(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(&DesignTheme::instance(), &DesignTheme::changed, this, [this] { update(); });
}

void EQSpectrumLayer::setFeed(SpectrumFeed* value) {
    if (feed_ == value)
        return;
    // The old feed is disconnected first, or it would go on causing repaints. Resetting the drawer
    // keeps what it gathered from one feed out of the next; a null feed simply leaves nothing
    // connected.
    disconnect(feedConnection_);
    feed_ = value;
    drawer_.reset();
    if (feed_)
        feedConnection_ = connect(feed_, &SpectrumFeed::changed, this, [this] {
            FramePacer::instance().schedule(this, this, [this] { update(); });
        });
    update();
    Q_EMIT feedChanged();
}

void EQSpectrumLayer::setTap(int value) {
    // Any number other than PreEQ means postEQ. Comparing after the mapping keeps two such numbers
    // from signalling a change.
    const SpectrumTap tap = value == PreEQ ? SpectrumTap::preEQ : SpectrumTap::postEQ;
    if (tap_ == tap)
        return;
    tap_ = tap;
    update();
    Q_EMIT tapChanged();
}

void EQSpectrumLayer::setActive(bool value) {
    if (active_ == value)
        return;
    active_ = value;
    update();
    Q_EMIT activeChanged();
}

void EQSpectrumLayer::setBottomInset(double value) {
    if (bottomInset_ == value)
        return;
    bottomInset_ = value;
    update();
    Q_EMIT insetsChanged();
}

void EQSpectrumLayer::setVerticalInset(double value) {
    if (verticalInset_ == value)
        return;
    verticalInset_ = value;
    update();
    Q_EMIT insetsChanged();
}

void EQSpectrumLayer::paint(QPainter* painter) {
    paintFrame(*painter, size(), monotonicSeconds());
}

void EQSpectrumLayer::paintFrame(QPainter& painter, QSizeF size, double now) {
    // An inactive layer or one without a feed paints nothing, which also guards the dereference of
    // feed_ below.
    if (!active_ || !feed_)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const DesignTheme& theme = DesignTheme::instance();
    drawer_.paint(painter, size, *feed_, tap_, theme.reduceMotion(), theme.curve(), bottomInset_,
                  verticalInset_, now);
}

} // namespace tavrin::design

#include "moc_EQSpectrumLayer.cpp"
