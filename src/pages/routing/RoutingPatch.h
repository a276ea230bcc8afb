#pragma once

#include <QColor>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin::pages::routing {

/// The identity of a patch port: a source's channel, the input or output side of one
/// of the device's output channels, or a monitor's channel. Its key is the text the
/// page and the wire layer exchange.
struct PortID {
    enum class Case { sourceOut, outputIn, outputOut, monitorIn };
    Case kind = Case::outputIn;
    QUuid owner; ///< the source or monitor; null for the output channels
    int channel = 0;

    static PortID sourceOut(const QUuid& source, int channel) {
        return {Case::sourceOut, source, channel};
    }
    static PortID outputIn(int channel) { return {Case::outputIn, {}, channel}; }
    static PortID outputOut(int channel) { return {Case::outputOut, {}, channel}; }
    static PortID monitorIn(const QUuid& monitor, int channel) {
        return {Case::monitorIn, monitor, channel};
    }
    QString key() const;
    /// The port a key names; none for any other text.
    static std::optional<PortID> parse(const QString& key);
    bool operator==(const PortID&) const = default;
};

/// The column geometry of the patchboard for a pane width: it grows from its narrow
/// form to its wide form over a range of widths, and below 780 points puts the shown
/// monitors in a strip under the two other columns.
struct PatchboardMetrics {
    double sourceColumnWidth = 300;
    double outputColumnWidth = 264;
    double columnGap = 76;
    double boardPadding = 28;
    bool monitorsBelow = false;

    /// A width of 0 or less (not measured yet) gives the wide form beside each other.
    static PatchboardMetrics make(double paneWidth, bool showMonitors);
    bool operator==(const PatchboardMetrics&) const = default;
};

/// The two control points of the curve from `from` to `to`: forward wires bow
/// horizontally, short or backward ones loop out and back.
std::pair<QPointF, QPointF> wireControlPoints(QPointF from, QPointF to);

class PatchWires;

/// A point a wire can end on: the page places one at the centre of every port and the
/// wire layer draws from their positions. QML type `PatchPort`.
class PatchPort : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString portKey READ portKey WRITE setPortKey NOTIFY portKeyChanged)
    Q_PROPERTY(
        tavrin::pages::routing::PatchWires* wires READ wires WRITE setWires NOTIFY wiresChanged)

public:
    explicit PatchPort(QQuickItem* parent = nullptr);
    ~PatchPort() override;

    QString portKey() const { return portKey_; }
    void setPortKey(const QString& key);
    PatchWires* wires() const { return wires_; }
    void setWires(PatchWires* wires);

Q_SIGNALS:
    void portKeyChanged();
    void wiresChanged();

private:
    QString portKey_;
    QPointer<PatchWires> wires_;
};

/// The wire layer: one painted item over the whole board that draws every link of
/// `links` ({from, to} port keys) as a curve between the ports' centres. Positions are
/// read from the registered ports before each frame, so a moved card redraws its wires;
/// a link whose port is not laid out draws nothing. Takes no input. QML type
/// `PatchWires`.
class PatchWires : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList links READ links WRITE setLinks NOTIFY linksChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int segmentCount READ segmentCount NOTIFY segmentsChanged)

public:
    explicit PatchWires(QQuickItem* parent = nullptr);

    QVariantList links() const { return links_; }
    void setLinks(const QVariantList& links);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    int segmentCount() const { return static_cast<int>(segments_.size()); }
    /// The drawn wires: {from: point, to: point} in this item's coordinates.
    Q_INVOKABLE QVariantList segments() const;
    /// Reads the ports' positions now and redraws when a wire moved.
    Q_INVOKABLE void refresh();

    void registerPort(PatchPort* port);
    void unregisterPort(PatchPort* port);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void linksChanged();
    void colorChanged();
    void segmentsChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    QVariantList links_;
    QColor color_;
    QSet<PatchPort*> ports_;
    std::vector<std::pair<QPointF, QPointF>> segments_;
    QMetaObject::Connection frameConnection_;
};

/// The board's dotted background: a dot 1.6 points across every `spacing` points,
/// starting half a spacing in. Takes no input. QML type `PatchGrid`.
class PatchGrid : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit PatchGrid(QQuickItem* parent = nullptr);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    /// The dot centres of an area of that size; none for a spacing that is not positive.
    static std::vector<QPointF> dots(QSizeF area, double spacing);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void spacingChanged();
    void colorChanged();

private:
    double spacing_ = 22;
    QColor color_;
};

} // namespace tavrin::pages::routing
