#include "design/Symbols.h"

#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QtMath>
#include <set>

namespace tavrin::design {
namespace {

const QString kFallback = QStringLiteral("questionmark.circle");

// The bundled set, named by the symbol identifiers the views use.
const std::set<QString>& symbolNames() {
    static const std::set<QString> names = {"arrow.counterclockwise",
                                            "arrow.triangle.2.circlepath",
                                            "arrow.triangle.branch",
                                            "checkmark.circle.fill",
                                            "chevron.down",
                                            "circle.lefthalf.filled",
                                            "dial.medium",
                                            "ear.badge.waveform",
                                            "gearshape",
                                            "headphones",
                                            "hifispeaker.2",
                                            "line.3.horizontal",
                                            "mic",
                                            "paintbrush",
                                            "point.forward.to.point.capsulepath",
                                            "power",
                                            "puzzlepiece.extension",
                                            "questionmark.circle",
                                            "record.circle",
                                            "rotate.3d",
                                            "ruler",
                                            "slider.horizontal.below.rectangle",
                                            "slider.vertical.3",
                                            "square.on.square",
                                            "square.stack.3d.up",
                                            "tray",
                                            "waveform.badge.magnifyingglass",
                                            "waveform.path",
                                            "waveform.path.ecg",
                                            "speaker.fill",
                                            "speaker.wave.1.fill",
                                            "speaker.wave.2.fill",
                                            "speaker.wave.3.fill",
                                            "speaker.slash.fill",
                                            "speaker.slash",
                                            "magnifyingglass",
                                            "exclamationmark.triangle.fill",
                                            "bolt.fill",
                                            "laptopcomputer",
                                            "cable.connector",
                                            "tv",
                                            "music.note.list",
                                            "waveform",
                                            "arrow.left.arrow.right",
                                            "slider.horizontal.3",
                                            "person.badge.shield.checkmark",
                                            "lock.shield",
                                            "info.circle",
                                            "clock.arrow.circlepath",
                                            "app.dashed",
                                            "rectangle.3.group",
                                            "arrow.turn.up.right",
                                            "chevron.right",
                                            "checkmark",
                                            "circle",
                                            "dot.radiowaves.left.and.right",
                                            "plus",
                                            "xmark",
                                            "pencil",
                                            "wave.3.right.circle",
                                            "airplayaudio",
                                            "display",
                                            "bolt.horizontal",
                                            "waveform.circle",
                                            "hifispeaker",
                                            "minus",
                                            "s.circle",
                                            "s.circle.fill",
                                            "trash",
                                            "eye",
                                            "eye.slash",
                                            "folder",
                                            "rectangle.stack",
                                            "rectangle.3.group.bubble",
                                            "rectangle.on.rectangle.angled",
                                            "arrow.right.circle",
                                            "mic.and.signal.meter",
                                            "speaker.wave.2.circle",
                                            "exclamationmark.triangle",
                                            "bell.badge",
                                            "text.bubble",
                                            "speaker.wave.2.bubble",
                                            "person.wave.2",
                                            "powerplug",
                                            "arrow.right",
                                            "arrow.clockwise",
                                            "checkmark.shield",
                                            "square.and.arrow.down",
                                            "chevron.up.chevron.down",
                                            "pin",
                                            "pin.fill",
                                            "metronome",
                                            "moon.stars",
                                            "keyboard",
                                            "waveform.badge.exclamationmark",
                                            "checkmark.seal",
                                            "checkmark.seal.fill",
                                            "timer",
                                            "chart.bar",
                                            "chart.bar.fill",
                                            "clock.arrow.trianglehead.counterclockwise.rotate.90",
                                            "square.stack.3d.down.right",
                                            "ellipsis.circle",
                                            "checkmark.circle",
                                            "square.stack.3d.up.fill",
                                            "square.stack.3d.up.slash",
                                            "stop.circle",
                                            "music.note",
                                            "play.fill",
                                            "arrow.down.doc",
                                            "mic.slash",
                                            "xmark.circle.fill",
                                            "square.grid.2x2",
                                            "arrow.up.arrow.down",
                                            "chevron.up"};
    return names;
}

} // namespace

bool hasSymbol(const QString& name) {
    return symbolNames().count(name) > 0;
}

QString symbolResource(const QString& name) {
    return QStringLiteral(":/tavrin/design/symbols/%1.svg").arg(hasSymbol(name) ? name : kFallback);
}

QImage renderSymbol(const QString& name, const QColor& color, int side) {
    QImage image(std::max(side, 1), std::max(side, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(symbolResource(name));
    if (!renderer.isValid())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QSizeF natural = renderer.defaultSize();
    if (natural.isEmpty())
        natural = QSizeF(16, 16);
    const double scale = side / std::max(natural.width(), natural.height());
    const QSizeF drawn = natural * scale;
    renderer.render(&p, QRectF((side - drawn.width()) / 2, (side - drawn.height()) / 2,
                               drawn.width(), drawn.height()));
    // Tint: keep the drawn coverage, replace its colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    return image;
}

EQSymbolItem::EQSymbolItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setImplicitSize(pointSize_, pointSize_);
}

void EQSymbolItem::setName(const QString& value) {
    if (name_ == value)
        return;
    name_ = value;
    update();
    Q_EMIT nameChanged();
}

void EQSymbolItem::setColor(const QColor& value) {
    if (color_ == value)
        return;
    color_ = value;
    update();
    Q_EMIT colorChanged();
}

void EQSymbolItem::setPointSize(double value) {
    if (qFuzzyCompare(pointSize_, value))
        return;
    pointSize_ = value;
    setImplicitSize(value, value);
    update();
    Q_EMIT pointSizeChanged();
}

void EQSymbolItem::paint(QPainter* painter) {
    if (name_.isEmpty())
        return;
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int side = qCeil(pointSize_ * dpr);
    QImage image = renderSymbol(name_, color_, side);
    image.setDevicePixelRatio(dpr);
    const QRectF target((width() - pointSize_) / 2, (height() - pointSize_) / 2, pointSize_,
                        pointSize_);
    painter->drawImage(target, image);
}

} // namespace tavrin::design
