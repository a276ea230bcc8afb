#pragma once

#include "design/SpectrumFeed.h"
#include "design/SpectrumPainting.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavrin::design {

/// The live spectrum behind an equalizer curve (QML type `EQSpectrumLayer`): the
/// chosen tap filled in the theme's curve colour and, for the pre-EQ tap, the output
/// as a line. It draws a frame when the analyser publishes new levels (easing toward
/// them over the time since the last frame, unless Reduce Motion is on), never on a
/// timer of its own, so a still feed costs nothing. Takes no input; hidden from
/// accessibility.
///
/// Threading: main thread.
class EQSpectrumLayer : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrin::design::SpectrumFeed* feed READ feed WRITE setFeed NOTIFY feedChanged)
    Q_PROPERTY(int tap READ tap WRITE setTap NOTIFY tapChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(double bottomInset READ bottomInset WRITE setBottomInset NOTIFY insetsChanged)
    Q_PROPERTY(double verticalInset READ verticalInset WRITE setVerticalInset NOTIFY insetsChanged)

public:
    enum Tap { PreEQ = 0, PostEQ = 1 };
    Q_ENUM(Tap)

    explicit EQSpectrumLayer(QQuickItem* parent = nullptr);

    SpectrumFeed* feed() const { return feed_; }
    void setFeed(SpectrumFeed* value);
    int tap() const { return int(tap_); }
    void setTap(int value);
    bool active() const { return active_; }
    void setActive(bool value);
    double bottomInset() const { return bottomInset_; }
    void setBottomInset(double value);
    double verticalInset() const { return verticalInset_; }
    void setVerticalInset(double value);
    void paint(QPainter* painter) override;
    /// One frame at a given time, into any painter (tests, benchmarks).
    void paintFrame(QPainter& painter, QSizeF size, double now);

Q_SIGNALS:
    void feedChanged();
    void tapChanged();
    void activeChanged();
    void insetsChanged();

private:
    QPointer<SpectrumFeed> feed_;
    SpectrumTap tap_ = SpectrumTap::postEQ;
    bool active_ = true;
    double bottomInset_ = 16;
    double verticalInset_ = 30;
    SpectrumLayerDrawer drawer_;
    QMetaObject::Connection feedConnection_;
};

} // namespace tavrin::design
