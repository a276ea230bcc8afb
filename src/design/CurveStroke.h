#pragma once

#include <QPen>
#include <QPolygonF>
#include <initializer_list>

class QPainter;

namespace tavrin::design {

/// Strokes a line that runs left to right (x never decreasing: a response curve, a
/// spectrum) with one or more pens, each drawn over the ones before it, and looks as
/// the painter's own strokes of it would: round joins, flat or round caps,
/// antialiased. A long curve across a graph is drawn many times a second while a
/// node is dragged, and the painter's rasterizer walks such an outline once for every
/// few rows it covers; here each pixel near the line is covered by its distance to the
/// line instead, column by column, in a few small tiles.
///
/// Pens the painter would draw otherwise (hairlines, dashes, gradients, other joins or
/// caps), painters without antialiasing, transforms beyond a uniform scale and a
/// move, composition other than source-over and lines that run backwards are handed
/// to the painter's own strokes unchanged.
///
/// Threading: any thread that owns the painter.
void strokeLeftToRight(QPainter& painter, const QPolygonF& line, std::initializer_list<QPen> pens);

} // namespace tavrin::design
