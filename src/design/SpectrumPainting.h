#pragma once

#include <QColor>
#include <QList>
#include <QSizeF>
#include <vector>

class QPainter;

namespace tavrin::design {

/// Eases drawn spectrum levels toward the analyser's with a 45 ms time constant. The
/// first update, and any update whose bin count differs, shows the target as it is;
/// a frame time at or before the last one leaves the levels unchanged.
///
/// Threading: main thread.
class EasedLevels {
public:
    const std::vector<float>& update(const QList<float>& target, double now);
    const std::vector<float>& levels() const { return levels_; }
    void reset() {
        levels_.clear();
        lastTime_ = 0;
    }

private:
    std::vector<float> levels_;
    double lastTime_ = 0.0;
};

/// Which spectrum a layer fills: the chain's input (with its output as a line) or its
/// output alone.
enum class SpectrumTap { preEQ, postEQ };

/// Draws one spectrum frame into w x h: the fill from `fill` (nothing at all with fewer
/// than two values) and, when `line` has two values and one above 0.001, the line.
/// Bins spread evenly from the left to the right edge; level 1 stands `h -
/// verticalInset` above the zero line, which is `bottomInset` above the bottom edge.
void paintSpectrum(QPainter& painter, QSizeF size, const std::vector<float>& fill,
                   const std::vector<float>* line, const QColor& curve, double bottomInset,
                   double verticalInset);

} // namespace tavrin::design

namespace tavrin::design {

class SpectrumFeed;

/// One spectrum layer's drawing with its two easing states (the fill's and the
/// line's). A fresh drawer shows its first frame exactly as delivered.
///
/// Threading: main thread.
class SpectrumLayerDrawer {
public:
    void paint(QPainter& painter, QSizeF size, const SpectrumFeed& feed, SpectrumTap tap,
               bool reduceMotion, const QColor& curve, double bottomInset, double verticalInset,
               double now);
    void reset();
    const EasedLevels& fillEasing() const { return eased_; }
    const EasedLevels& lineEasing() const { return easedPost_; }

private:
    EasedLevels eased_;
    EasedLevels easedPost_;
};

/// Seconds on a monotonic clock, for frame times.
double monotonicSeconds();

} // namespace tavrin::design
