/*
 * Maps symbol names to bundled SVG files and paints them in a single colour. A name is checked
 * against a fixed set, turned into a resource path, rendered into a square image and then tinted
 * through its coverage. The QML item stores name, colour and size, and asks for a repaint when one
 * of them changes; its paint step renders the symbol again at the window's pixel density. No
 * rendered image is kept between paints, so there is no cache to invalidate.
 */
#include "design/Symbols.h"

#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QtMath>
#include <set>

namespace tavrin::design {
namespace {

// Has to stay in the set below and have its own SVG in the resources, because symbolResource uses
// it without a further check. It is built during static initialisation, so code that runs in
// another source file's static initialisers must not count on it.
const QString kFallback = QStringLiteral("questionmark.circle");

// The bundled set, named by the symbol identifiers the views use.
const std::set<QString>& symbolNames() {
    // Built on the first call and shared from then on. This list, not the resource files, decides
    // what counts as known: an SVG that isn't listed here is replaced by the fallback, and a
    // listed name without an SVG gives a transparent image. Add or remove the name and its file
    // together. The order of the entries has no effect on lookup.
    static const std::set<QString> names = {"airplayaudio",
                                            "airpods",
                                            "app.dashed",
                                            "arrow.clockwise",
                                            "arrow.counterclockwise",
                                            "arrow.down.circle",
                                            "arrow.down.circle.fill",
                                            "arrow.down.doc",
                                            "arrow.down.right",
                                            "arrow.left.and.right",
                                            "arrow.left.arrow.right",
                                            "arrow.right",
                                            "arrow.right.circle",
                                            "arrow.triangle.2.circlepath",
                                            "arrow.triangle.branch",
                                            "arrow.turn.up.right",
                                            "arrow.up.arrow.down",
                                            "arrow.up.right",
                                            "arrow.uturn.left",
                                            "arrowtriangle.down",
                                            "arrowtriangle.up",
                                            "backward.end.fill",
                                            "battery.100percent",
                                            "bell.badge",
                                            "bolt.fill",
                                            "bolt.horizontal",
                                            "bolt.horizontal.circle",
                                            "bolt.slash",
                                            "building.2",
                                            "building.columns",
                                            "cable.connector",
                                            "chart.bar",
                                            "chart.bar.fill",
                                            "checkmark",
                                            "checkmark.circle",
                                            "checkmark.circle.fill",
                                            "checkmark.seal",
                                            "checkmark.seal.fill",
                                            "checkmark.shield",
                                            "chevron.down",
                                            "chevron.right",
                                            "chevron.up",
                                            "chevron.up.chevron.down",
                                            "circle",
                                            "circle.lefthalf.filled",
                                            "clock",
                                            "clock.arrow.circlepath",
                                            "clock.arrow.trianglehead.counterclockwise.rotate.90",
                                            "clock.fill",
                                            "cursorarrow.click",
                                            "dial.medium",
                                            "display",
                                            "doc.text",
                                            "dot.radiowaves.left.and.right",
                                            "ear.badge.waveform",
                                            "ellipsis.circle",
                                            "exclamationmark.triangle",
                                            "exclamationmark.triangle.fill",
                                            "externaldrive",
                                            "eye",
                                            "eye.slash",
                                            "folder",
                                            "gearshape",
                                            "headphones",
                                            "headphones.slash",
                                            "hifispeaker",
                                            "hifispeaker.2",
                                            "hourglass",
                                            "info.circle",
                                            "keyboard",
                                            "laptopcomputer",
                                            "line.3.horizontal",
                                            "link",
                                            "lock.open",
                                            "lock.shield",
                                            "magnifyingglass",
                                            "menubar.arrow.up.rectangle",
                                            "metronome",
                                            "mic",
                                            "mic.and.signal.meter",
                                            "mic.slash",
                                            "minus",
                                            "moon.stars",
                                            "mountain.2",
                                            "music.note",
                                            "music.note.list",
                                            "paintbrush",
                                            "pause.fill",
                                            "pencil",
                                            "person.and.arrow.left.and.arrow.right",
                                            "person.badge.shield.checkmark",
                                            "person.wave.2",
                                            "pin",
                                            "pin.fill",
                                            "play.fill",
                                            "plus",
                                            "plusminus",
                                            "point.forward.to.point.capsulepath",
                                            "power",
                                            "powerplug",
                                            "puzzlepiece.extension",
                                            "questionmark.circle",
                                            "record.circle",
                                            "record.circle.fill",
                                            "rectangle.3.group",
                                            "rectangle.3.group.bubble",
                                            "rectangle.on.rectangle",
                                            "rectangle.on.rectangle.angled",
                                            "rectangle.split.2x2",
                                            "rectangle.stack",
                                            "repeat",
                                            "restart",
                                            "rotate.3d",
                                            "ruler",
                                            "s.circle",
                                            "s.circle.fill",
                                            "slider.horizontal.3",
                                            "slider.horizontal.below.rectangle",
                                            "slider.vertical.3",
                                            "sparkles",
                                            "speaker.fill",
                                            "speaker.slash",
                                            "speaker.slash.fill",
                                            "speaker.wave.1.fill",
                                            "speaker.wave.2",
                                            "speaker.wave.2.bubble",
                                            "speaker.wave.2.circle",
                                            "speaker.wave.2.fill",
                                            "speaker.wave.3.fill",
                                            "square",
                                            "square.and.arrow.down",
                                            "square.and.arrow.up",
                                            "square.grid.2x2",
                                            "square.lefthalf.filled",
                                            "square.on.square",
                                            "square.righthalf.filled",
                                            "square.split.bottomrightquarter",
                                            "square.stack.3d.down.right",
                                            "square.stack.3d.up",
                                            "square.stack.3d.up.fill",
                                            "square.stack.3d.up.slash",
                                            "stop.circle",
                                            "switch.2",
                                            "text.bubble",
                                            "timer",
                                            "touchid",
                                            "trash",
                                            "tray",
                                            "tv",
                                            "wave.3.right.circle",
                                            "waveform",
                                            "waveform.and.mic",
                                            "waveform.badge.exclamationmark",
                                            "waveform.badge.gear",
                                            "waveform.badge.magnifyingglass",
                                            "waveform.circle",
                                            "waveform.path",
                                            "waveform.path.ecg",
                                            "waveform.slash",
                                            "wifi",
                                            "xmark",
                                            "xmark.circle",
                                            "xmark.circle.fill",
                                            "xmark.octagon.fill",
                                            "xmark.shield.fill"};
    return names;
}

} // namespace

// The match is exact and case-sensitive: "mic.slash" is found, "Mic.slash" is not.
bool hasSymbol(const QString& name) {
    return symbolNames().count(name) > 0;
}

// Checks the name first, so text from outside the set never becomes part of the path. For example
// "mic.slash" gives ":/tavrin/design/symbols/mic.slash.svg", while "mic.off" is not in the set and
// gives the path of questionmark.circle.svg.
QString symbolResource(const QString& name) {
    return QStringLiteral(":/tavrin/design/symbols/%1.svg").arg(hasSymbol(name) ? name : kFallback);
}

// Works in two passes on one image: the SVG is drawn first to get its shape, then the colour is
// laid over that shape. The file is loaded and parsed on every call, so the cost grows with each
// repaint of each symbol.
QImage renderSymbol(const QString& name, const QColor& color, int side) {
    // At least one pixel each way, since a zero-sized QImage is null and can't be painted on. The
    // premultiplied format is the one QPainter composes on most directly.
    QImage image(std::max(side, 1), std::max(side, 1), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Without this, leftover alpha would count as coverage in
    // the tint pass and show up as coloured noise.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(symbolResource(name));
    // When the SVG can't be loaded the caller still gets an image of the requested size, fully
    // transparent, and needs no error path of its own.
    if (!renderer.isValid())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QSizeF natural = renderer.defaultSize();
    // An SVG without a usable size would lead to a division by zero in the scale, so it is treated
    // as a 16 x 16 square and fills the whole image.
    if (natural.isEmpty())
        natural = QSizeF(16, 16);
    // Scaling by the longer side keeps the proportions and fits the whole symbol. A 24 x 12
    // drawing with side 48 gets scale 2 and becomes 48 x 24.
    const double scale = side / std::max(natural.width(), natural.height());
    const QSizeF drawn = natural * scale;
    // Splits the spare room evenly on both sides: the 48 x 24 drawing above starts at x = 0 and y
    // = 12.
    renderer.render(&p, QRectF((side - drawn.width()) / 2, (side - drawn.height()) / 2,
                               drawn.width(), drawn.height()));
    // Tint: keep the drawn coverage, replace its colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the new colour by the alpha already in the image. Empty pixels stay
    // empty, a half-covered edge pixel gets the colour at half strength, and the SVG's own colours
    // drop out. A translucent colour therefore makes the whole symbol translucent. This has to
    // come after the render call, as there is no coverage to keep before it.
    p.fillRect(image.rect(), color);
    return image;
}

// Sets the implicit size from the default member value, because setPointSize returns early when
// given that same value and would leave the size unset.
EQSymbolItem::EQSymbolItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setImplicitSize(pointSize_, pointSize_);
}

// The new name is stored before the signal goes out, so a handler that reads it back sees the
// current value. The equality check also stops two-way bindings from triggering each other
// endlessly.
void EQSymbolItem::setName(const QString& value) {
    if (name_ == value)
        return;
    name_ = value;
    // Only schedules a repaint; several property changes before the next frame end in one paint.
    update();
    Q_EMIT nameChanged();
}

// Follows the same order as setName. The implicit size is left alone because a colour doesn't
// affect layout.
void EQSymbolItem::setColor(const QColor& value) {
    if (color_ == value)
        return;
    color_ = value;
    update();
    Q_EMIT colorChanged();
}

void EQSymbolItem::setPointSize(double value) {
    // Compares with a relative tolerance, so rounding noise from a QML calculation causes neither
    // a new layout nor a repaint.
    if (qFuzzyCompare(pointSize_, value))
        return;
    pointSize_ = value;
    // Lets a layout or an item without an explicit size follow the symbol. An explicitly set width
    // or height stays as it is, and paint centres the symbol within it.
    setImplicitSize(value, value);
    update();
    Q_EMIT pointSizeChanged();
}

// Renders at device resolution and draws into a rectangle in item coordinates, which keeps the
// symbol sharp on scaled displays.
void EQSymbolItem::paint(QPainter* painter) {
    // No name means nothing is drawn. Without this check, the lookup would fail and the question
    // mark would appear for an item whose name has not been set yet.
    if (name_.isEmpty())
        return;
    // An item that isn't in a window has no pixel ratio to ask for, so 1.0 is used.
    const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so the image has at least as many pixels as the target covers: 13 points at ratio
    // 1.5 make 19.5, so 20 pixels are rendered.
    const int side = qCeil(pointSize_ * dpr);
    QImage image = renderSymbol(name_, color_, side);
    image.setDevicePixelRatio(dpr);
    // Centred by item size, not clipped to it: in an item 20 wide a 13-point symbol starts at x =
    // 3.5, in one 10 wide at -1.5.
    const QRectF target((width() - pointSize_) / 2, (height() - pointSize_) / 2, pointSize_,
                        pointSize_);
    painter->drawImage(target, image);
}

} // namespace tavrin::design

#include "moc_Symbols.cpp"
