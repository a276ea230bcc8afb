/*
 * Places and measures text for hand-painted canvases, with the small fonts that go with it. Sizes
 * come from font metrics, not from the inked shape of the glyphs.
 */
#include "design/CanvasText.h"

#include "design/DesignFonts.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tavrin::design {

// Moves the point to the box's top left corner, then down by the ascent, because drawText() takes
// the baseline. A box 40 wide and 12 high, anchored bottomCentre at (100, 50), starts at (80, 38);
// with an ascent of 9 the baseline is at 47.
void drawAnchoredText(QPainter& painter, const QString& text, QPointF point, Anchor anchor) {
    const QFontMetricsF m(painter.font());
    const double w = m.horizontalAdvance(text);
    const double h = m.ascent() + m.descent();
    double x = point.x(), top = point.y();
    switch (anchor) {
    case Anchor::topLeading:
        break;
    case Anchor::topCentre:
        x -= w / 2;
        break;
    case Anchor::topTrailing:
        x -= w;
        break;
    case Anchor::leading:
        top -= h / 2;
        break;
    case Anchor::trailing:
        x -= w;
        top -= h / 2;
        break;
    case Anchor::bottomCentre:
        x -= w / 2;
        top -= h;
        break;
    case Anchor::bottomTrailing:
        x -= w;
        top -= h;
        break;
    }
    painter.drawText(QPointF(x, top + m.ascent()), text);
}

QFont canvasTickFont() {
    QFont f(DesignFonts::uiFamily());
    f.setPixelSize(9);
    f.setWeight(QFont::Medium);
    return f;
}

QFont canvasTitleFont() {
    QFont f(DesignFonts::uiFamily());
    f.setPixelSize(9);
    f.setWeight(QFont::DemiBold);
    return f;
}

double textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

} // namespace tavrin::design
