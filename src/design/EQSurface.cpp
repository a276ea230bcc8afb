/*
 * Paints a shadowed, bordered rounded rectangle and a small sine curve as plain QPainter paths.
 * Theme colours are read from DesignTheme while painting and not stored, so a theme change needs
 * just the repaint that the constructors connect. Setters return early on an equal value;
 * otherwise they store it, request a repaint and then notify. EQSurface::paint() goes shadow,
 * fill, border, each lying over the one before.
 */
#include "design/EQSurface.h"

#include "design/DesignTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace tavrin::design {
namespace {

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath p;
    // Capped at half the shorter side: radius 12 on a 100 by 20 rectangle becomes 10.
    const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
    p.addRoundedRect(r, rr, rr);
    return p;
}

// A blurred drop shadow of a rounded rectangle: layered rings whose alphas add up to
// `alpha`, spread over `blur` points around the offset shape.
void paintShadow(QPainter& p, const QRectF& r, double radius, double alpha, double blur,
                 double dy) {
    // Two rings per point of blur, at least two: blur 2.5 gives 5 rings growing 0.5 to 2.5, and
    // alpha 0.10 gives each 0.02.
    const int layers = std::max(2, int(std::ceil(blur * 2)));
    for (int i = layers; i >= 1; --i) {
        const double grow = blur * i / layers;
        QColor c(0, 0, 0);
        c.setAlphaF(float(alpha / layers));
        p.fillPath(rounded(r.adjusted(-grow, -grow + dy, grow, grow + dy), radius + grow), c);
    }
}

} // namespace

EQSurface::EQSurface(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(&DesignTheme::instance(), &DesignTheme::changed, this, [this] { update(); });
}

// The margin depends on the kind, so the shared styleChanged also makes bindings on margin read it
// again.
void EQSurface::setKind(int value) {
    if (kind_ == value)
        return;
    kind_ = value;
    update();
    Q_EMIT styleChanged();
}

void EQSurface::setRadius(double value) {
    if (radius_ == value)
        return;
    radius_ = value;
    update();
    Q_EMIT styleChanged();
}

void EQSurface::setTint(const QColor& value) {
    if (tint_ == value)
        return;
    tint_ = value;
    update();
    Q_EMIT styleChanged();
}

QColor EQSurface::fillColor(Kind kind) {
    const DesignTheme& t = DesignTheme::instance();
    switch (kind) {
    case AccentBevel:
        return t.accentFill();
    case Inset:
        return t.faintFill();
    case Bevel:
        // In the dark a raised control (a button, the chosen segment) is lighter than
        // the track or card it stands on, never darker.
        return t.dark() ? t.controlBackground().lighter(150) : t.controlBackground();
    default:
        return t.controlBackground();
    }
}

QColor EQSurface::borderColor(Kind kind) {
    const DesignTheme& t = DesignTheme::instance();
    switch (kind) {
    case Bevel:
        return t.softHairline();
    case AccentBevel:
        return QColor(255, 255, 255, 56);
    default:
        return t.hairline();
    }
}

void EQSurface::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const Kind k = Kind(kind_);
    const double m = margin();
    const QRectF r(m, m, width() - 2 * m, height() - 2 * m);
    if (k == Card || k == Bevel) {
        paintShadow(p, r, radius_, 0.18, 1.0, 0.5);
        // This shadow reaches 2.5 + 1.5 = 4 below the surface, exactly margin() for these kinds. A
        // larger blur or offset needs a larger margin, or the item's bounds cut it off.
        paintShadow(p, r, radius_, 0.10, 2.5, 1.5);
    } else if (k == AccentBevel) {
        paintShadow(p, r, radius_, 0.18, 1.0, 0.5);
    }
    // A default QColor is invalid, while a transparent one can be valid with alpha 0, so both are
    // tested.
    const bool tinted = k == AccentBevel && tint_.isValid() && tint_.alpha() > 0;
    p.fillPath(rounded(r, radius_), tinted ? tint_ : fillColor(k));
    // Plus adds the white border (alpha 56) to the fill: a channel of 100 becomes 156 under full
    // coverage. The mode stays set, so anything drawn after the border would be added too.
    if (k == AccentBevel)
        p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.strokePath(rounded(r.adjusted(0.25, 0.25, -0.25, -0.25), radius_ - 0.25),
                 QPen(borderColor(k), 0.5));
}

MiniCurve::MiniCurve(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(84, 26);
    connect(&DesignTheme::instance(), &DesignTheme::changed, this, [this] { update(); });
}

void MiniCurve::setColor(const QColor& value) {
    if (color_ == value)
        return;
    color_ = value;
    update();
    Q_EMIT colorChanged();
}

void MiniCurve::paintCurve(QPainter& p, QSizeF size, const QColor& color,
                           const QColor& background) {
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    p.fillPath(rounded(QRectF(0, 0, w, h), 6), background);
    QPainterPath path(QPointF(0, 0.5 * h));
    for (int i = 1; i <= 32; ++i) {
        const double t = i / 32.0;
        // y grows downward, so subtracting lifts the curve: at height 26 the crest (i = 8) lies at
        // 3.12 and the trough (i = 24) at 22.88, leaving room for the 2 pt pen.
        path.lineTo(t * w, h * (0.5 - 0.38 * std::sin(2 * std::numbers::pi * t)));
    }
    QPen pen(color, 2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.strokePath(path, pen);
}

void MiniCurve::paint(QPainter* painter) {
    paintCurve(*painter, size(), color_, DesignTheme::instance().faintFill());
}

} // namespace tavrin::design

#include "moc_EQSurface.cpp"
