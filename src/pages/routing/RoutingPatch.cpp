#include "pages/routing/RoutingPatch.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <algorithm>

namespace tavrin::pages::routing {

namespace {
const char* caseName(PortID::Case kind) {
    switch (kind) {
    case PortID::Case::sourceOut:
        return "sourceOut";
    case PortID::Case::outputIn:
        return "outputIn";
    case PortID::Case::outputOut:
        return "outputOut";
    case PortID::Case::monitorIn:
        return "monitorIn";
    }
    return "";
}

bool hasOwner(PortID::Case kind) {
    return kind == PortID::Case::sourceOut || kind == PortID::Case::monitorIn;
}
} // namespace

QString PortID::key() const {
    QString text = QString::fromLatin1(caseName(kind));
    if (hasOwner(kind))
        text += QLatin1Char('/') + owner.toString(QUuid::WithoutBraces);
    return text + QLatin1Char('/') + QString::number(channel);
}

std::optional<PortID> PortID::parse(const QString& key) {
    const QStringList parts = key.split(QLatin1Char('/'));
    for (Case kind : {Case::sourceOut, Case::outputIn, Case::outputOut, Case::monitorIn}) {
        if (parts.value(0) != QLatin1String(caseName(kind)))
            continue;
        const int expected = hasOwner(kind) ? 3 : 2;
        if (parts.size() != expected)
            return std::nullopt;
        bool ok = false;
        const int channel = parts.last().toInt(&ok);
        if (!ok || channel < 0)
            return std::nullopt;
        PortID port{kind, {}, channel};
        if (hasOwner(kind)) {
            port.owner = QUuid::fromString(parts[1]);
            if (port.owner.isNull())
                return std::nullopt;
        }
        return port;
    }
    return std::nullopt;
}

PatchboardMetrics PatchboardMetrics::make(double w, bool showMonitors) {
    if (!(w > 0))
        return {};
    double lo = 508;
    double hi = 696;
    bool below = false;
    if (showMonitors) {
        if (w < 780) {
            below = true;
        } else {
            lo = 780;
            hi = 1072;
        }
    }
    const double t = std::clamp((w - lo) / (hi - lo), 0.0, 1.0);
    return {244 + 56 * t, 208 + 56 * t, 28 + 48 * t, 14 + 14 * t, below};
}

std::pair<QPointF, QPointF> wireControlPoints(QPointF a, QPointF b) {
    const double dx = b.x() - a.x();
    if (dx >= 48) {
        const double k = std::max(dx / 2, 24.0);
        return {QPointF(a.x() + k, a.y()), QPointF(b.x() - k, b.y())};
    }
    const double k = std::max((b.y() - a.y()) / 2, 28.0);
    return {QPointF(a.x() + 48, a.y() + k), QPointF(std::max(b.x() - 48, 4.0), b.y() - k)};
}

// --- Ports ---------------------------------------------------------------------------------

PatchPort::PatchPort(QQuickItem* parent)
    : QQuickItem(parent) {}

PatchPort::~PatchPort() {
    if (wires_)
        wires_->unregisterPort(this);
}

void PatchPort::setPortKey(const QString& key) {
    if (portKey_ == key)
        return;
    portKey_ = key;
    Q_EMIT portKeyChanged();
}

void PatchPort::setWires(PatchWires* wires) {
    if (wires_ == wires)
        return;
    if (wires_)
        wires_->unregisterPort(this);
    wires_ = wires;
    if (wires_)
        wires_->registerPort(this);
    Q_EMIT wiresChanged();
}

// --- Wires ---------------------------------------------------------------------------------

PatchWires::PatchWires(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
}

void PatchWires::setLinks(const QVariantList& links) {
    if (links_ == links)
        return;
    links_ = links;
    Q_EMIT linksChanged();
    refresh();
}

void PatchWires::setColor(const QColor& color) {
    if (color_ == color)
        return;
    color_ = color;
    Q_EMIT colorChanged();
    update();
}

void PatchWires::registerPort(PatchPort* port) {
    ports_.insert(port);
}

void PatchWires::unregisterPort(PatchPort* port) {
    ports_.remove(port);
}

void PatchWires::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickPaintedItem::itemChange(change, data);
    if (change != ItemSceneChange)
        return;
    QObject::disconnect(frameConnection_);
    // Cards move without telling the wires: each frame checks where the ports are.
    if (data.window)
        frameConnection_ =
            connect(data.window, &QQuickWindow::afterAnimating, this, &PatchWires::refresh);
}

void PatchWires::refresh() {
    QHash<QString, QPointF> anchors;
    for (PatchPort* port : std::as_const(ports_))
        if (port->isVisible() && port->window() == window() && !port->portKey().isEmpty())
            anchors.insert(port->portKey(),
                           port->mapToItem(this, QPointF(port->width() / 2, port->height() / 2)));
    std::vector<std::pair<QPointF, QPointF>> segments;
    for (const QVariant& link : std::as_const(links_)) {
        const QVariantMap ends = link.toMap();
        const auto from = anchors.constFind(ends.value(QStringLiteral("from")).toString());
        const auto to = anchors.constFind(ends.value(QStringLiteral("to")).toString());
        if (from != anchors.constEnd() && to != anchors.constEnd())
            segments.emplace_back(*from, *to);
    }
    if (segments == segments_)
        return;
    segments_ = std::move(segments);
    Q_EMIT segmentsChanged();
    update();
}

QVariantList PatchWires::segments() const {
    QVariantList list;
    for (const auto& [from, to] : segments_)
        list << QVariantMap{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}};
    return list;
}

void PatchWires::paint(QPainter* painter) {
    if (segments_.empty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    QColor stroke = color_;
    stroke.setAlphaF(stroke.alphaF() * 0.85);
    painter->setPen(QPen(stroke, 2, Qt::SolidLine, Qt::RoundCap));
    painter->setBrush(Qt::NoBrush);
    QPainterPath path;
    for (const auto& [from, to] : segments_) {
        const auto [c1, c2] = wireControlPoints(from, to);
        path.moveTo(from);
        path.cubicTo(c1, c2, to);
    }
    painter->drawPath(path);
}

// --- Grid ----------------------------------------------------------------------------------

PatchGrid::PatchGrid(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
}

void PatchGrid::setSpacing(double spacing) {
    if (spacing_ == spacing)
        return;
    spacing_ = spacing;
    Q_EMIT spacingChanged();
    update();
}

void PatchGrid::setColor(const QColor& color) {
    if (color_ == color)
        return;
    color_ = color;
    Q_EMIT colorChanged();
    update();
}

std::vector<QPointF> PatchGrid::dots(QSizeF area, double spacing) {
    std::vector<QPointF> result;
    if (!(spacing > 0))
        return result;
    for (double x = spacing / 2; x < area.width(); x += spacing)
        for (double y = spacing / 2; y < area.height(); y += spacing)
            result.emplace_back(x, y);
    return result;
}

void PatchGrid::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    for (const QPointF& dot : dots(size(), spacing_))
        painter->drawEllipse(dot, 0.8, 0.8);
}

} // namespace tavrin::pages::routing

#include "moc_RoutingPatch.cpp"
