/*
 * Renders a rounded rectangle's blurred shadow on the CPU and keeps the picture until something it
 * depends on changes. Setters and size changes go through changed(), which drops cache_; the next
 * paint rebuilds it with shadowImage. That draws the shape as a coverage mask, blurs it with
 * repeated box passes and tints the result.
 */
#include "design/EQShadow.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrin::design {
namespace {

// One pass of a moving average of width 2r + 1 along rows (step 1) or columns.
void boxPass(std::vector<float>& data, int width, int height, int r, bool rows) {
    if (r <= 0)
        return;
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int step = rows ? 1 : width;
    // The line is copied first because results overwrite the source while later sums still need
    // the old samples.
    std::vector<float> line(static_cast<std::size_t>(length));
    const float scale = 1.0f / float(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        float* start = data.data() + (rows ? l * width : l);
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = start[i * step];
        // Outside the image counts as empty.
        float sum = 0;
        for (int i = 0; i <= std::min(r, length - 1); ++i)
            sum += line[std::size_t(i)];
        for (int i = 0; i < length; ++i) {
            start[i * step] = sum * scale;
            const int enter = i + r + 1;
            const int leave = i - r;
            if (enter < length)
                sum += line[std::size_t(enter)];
            if (leave >= 0)
                sum -= line[std::size_t(leave)];
        }
    }
}

} // namespace

EQShadow::EQShadow(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { changed(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { changed(); });
}

void EQShadow::changed() {
    // Paint compares only whole-pixel sizes, so the cache must be dropped by hand: a width going
    // from 99.2 to 99.6 rounds up to 100 both times, yet the shape differs.
    cache_ = QImage();
    update();
}

void EQShadow::setCornerRadius(double value) {
    if (cornerRadius_ == value)
        return;
    cornerRadius_ = value;
    changed();
    Q_EMIT styleChanged();
}

void EQShadow::setBlur(double value) {
    // Clamped before the comparison, so a negative blur on top of 0 counts as no change.
    value = std::max(0.0, value);
    if (blur_ == value)
        return;
    blur_ = value;
    changed();
    Q_EMIT styleChanged();
}

void EQShadow::setOffsetX(double value) {
    if (offsetX_ == value)
        return;
    offsetX_ = value;
    changed();
    Q_EMIT styleChanged();
}

void EQShadow::setOffsetY(double value) {
    if (offsetY_ == value)
        return;
    offsetY_ = value;
    changed();
    Q_EMIT styleChanged();
}

void EQShadow::setColor(const QColor& value) {
    if (color_ == value)
        return;
    color_ = value;
    changed();
    Q_EMIT styleChanged();
}

double EQShadow::margin() const {
    return std::ceil(blur_ + std::max(std::abs(offsetX_), std::abs(offsetY_)));
}

QImage EQShadow::shadowImage(QSize size, const QRectF& shape, double cornerRadius, double blur,
                             QPointF offset, const QColor& color) {
    if (size.isEmpty())
        return {};
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF moved = shape.translated(offset);
        // A radius above half the shorter side is cut to that half, giving a pill.
        const double r = std::min(cornerRadius, std::min(moved.width(), moved.height()) / 2);
        path.addRoundedRect(moved, r, r);
        // The enclosing block ends the painter before the mask's pixels are read.
        p.fillPath(path, Qt::white);
    }
    const int w = size.width();
    const int h = size.height();
    std::vector<float> data(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            data[std::size_t(y) * std::size_t(w) + std::size_t(x)] = row[x] / 255.0f;
    }
    // Three box passes each way approach a Gaussian of standard deviation blur / 2.
    const double sigma = blur / 2;
    // Three boxes of width n have a joint variance of (n * n - 1) / 4; solving for sigma gives n,
    // and r is (n - 1) / 2. A blur of 8 has sigma 4 and r = 3.53, rounded to 4. At r = 0 the
    // passes leave the mask sharp.
    const int r = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(data, w, h, r, true);
        boxPass(data, w, h, r, false);
    }
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    const double alpha = color.alphaF();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The format is premultiplied, so each colour channel is scaled by the final alpha
            // too. The clamp absorbs float drift from the running sums.
            const double a = std::clamp(
                double(data[std::size_t(y) * std::size_t(w) + std::size_t(x)]) * alpha, 0.0, 1.0);
            row[x] = qRgba(int(std::lround(color.redF() * a * 255)),
                           int(std::lround(color.greenF() * a * 255)),
                           int(std::lround(color.blueF() * a * 255)), int(std::lround(a * 255)));
        }
    }
    return out;
}

void EQShadow::paint(QPainter* painter) {
    const QSize size(int(std::ceil(width())), int(std::ceil(height())));
    if (cache_.size() != size) {
        const double m = margin();
        // The shape is inset by the margin on each side: with blur 8 and a y offset of 2 the
        // margin is 10, so an item 100 wide shades a shape 80 wide.
        cache_ = shadowImage(size, QRectF(m, m, width() - 2 * m, height() - 2 * m), cornerRadius_,
                             blur_, QPointF(offsetX_, offsetY_), color_);
    }
    painter->drawImage(QPointF(0, 0), cache_);
}

} // namespace tavrin::design
