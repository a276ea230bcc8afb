#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

class QPainter;

namespace tavrin::design {

/// Where a text's anchor point lies on its box.
enum class Anchor {
    topLeading,
    topCentre,
    topTrailing,
    leading,
    trailing,
    bottomCentre,
    bottomTrailing
};

/// Draws `text` so that its anchor sits at `point` (ascent plus descent as height).
void drawAnchoredText(QPainter& painter, const QString& text, QPointF point, Anchor anchor);
/// The kit's 9 pt canvas fonts: tick labels (medium) and titles (semibold).
QFont canvasTickFont();
QFont canvasTitleFont();
/// Width of a text in a font.
double textWidth(const QFont& font, const QString& text);

} // namespace tavrin::design
