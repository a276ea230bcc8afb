#pragma once

#include "design/EQGraphGeometry.h"
#include "design/SpectrumFeed.h"
#include "design/SpectrumPainting.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <optional>
#include <vector>

namespace tavrin::design {

/// The equalizer graph (QML type `EQGraphView`): the summed magnitude response of the
/// primary bands (and optionally a dashed secondary set) over a log frequency axis with
/// a labelled grid, an optional live spectrum behind, and one round handle per enabled
/// band. It keeps no equalizer state: bands come in as values (lists of objects with
/// id, type, freq, gain, q, on, solo, color) and edits leave through `select` and
/// `drag(id, frequency, gain, secondary)`. A press on a handle selects it; a drag
/// reports the values under the pointer only after the pointer moved, so a click
/// never rewrites a band. Handles are accessibility children with gain steps.
///
/// Threading: main thread.
class EQGraphView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList bands READ bandsVariant WRITE setBandsVariant NOTIFY inputsChanged)
    Q_PROPERTY(
        QVariant secondary READ secondaryVariant WRITE setSecondaryVariant NOTIFY inputsChanged)
    Q_PROPERTY(double offsetDB READ offsetDB WRITE setOffsetDB NOTIFY inputsChanged)
    Q_PROPERTY(double secondaryOffsetDB READ secondaryOffsetDB WRITE setSecondaryOffsetDB NOTIFY
                   inputsChanged)
    Q_PROPERTY(
        QVariant selectedID READ selectedIDVariant WRITE setSelectedIDVariant NOTIFY inputsChanged)
    Q_PROPERTY(QVariant soloID READ soloIDVariant WRITE setSoloIDVariant NOTIFY inputsChanged)
    Q_PROPERTY(bool bypassed READ bypassed WRITE setBypassed NOTIFY inputsChanged)
    Q_PROPERTY(double sampleRate READ sampleRate WRITE setSampleRate NOTIFY inputsChanged)
    Q_PROPERTY(bool glow READ glow WRITE setGlow NOTIFY inputsChanged)
    Q_PROPERTY(double range READ range WRITE setRange NOTIFY inputsChanged)
    Q_PROPERTY(QString primaryLabel READ primaryLabel WRITE setPrimaryLabel NOTIFY inputsChanged)
    Q_PROPERTY(
        QString secondaryLabel READ secondaryLabel WRITE setSecondaryLabel NOTIFY inputsChanged)
    Q_PROPERTY(
        tavrin::design::SpectrumFeed* spectrum READ spectrum WRITE setSpectrum NOTIFY inputsChanged)
    Q_PROPERTY(int spectrumTap READ spectrumTap WRITE setSpectrumTap NOTIFY inputsChanged)

public:
    explicit EQGraphView(QQuickItem* parent = nullptr);

    // Inputs.
    const std::vector<EQGraphBand>& bands() const { return bands_; }
    void setBands(std::vector<EQGraphBand> bands);
    const std::optional<std::vector<EQGraphBand>>& secondary() const { return secondary_; }
    void setSecondary(std::optional<std::vector<EQGraphBand>> bands);
    QVariantList bandsVariant() const;
    void setBandsVariant(const QVariantList& list);
    QVariant secondaryVariant() const;
    void setSecondaryVariant(const QVariant& list);
    double offsetDB() const { return offsetDB_; }
    void setOffsetDB(double value);
    double secondaryOffsetDB() const { return secondaryOffsetDB_; }
    void setSecondaryOffsetDB(double value);
    std::optional<int> selectedID() const { return selectedID_; }
    void setSelectedID(std::optional<int> value);
    QVariant selectedIDVariant() const;
    void setSelectedIDVariant(const QVariant& value);
    std::optional<int> soloID() const { return soloID_; }
    void setSoloID(std::optional<int> value);
    QVariant soloIDVariant() const;
    void setSoloIDVariant(const QVariant& value);
    bool bypassed() const { return bypassed_; }
    void setBypassed(bool value);
    double sampleRate() const { return sampleRate_; }
    void setSampleRate(double value);
    bool glow() const { return glow_; }
    void setGlow(bool value);
    double range() const { return range_; }
    void setRange(double value);
    QString primaryLabel() const { return primaryLabel_; }
    void setPrimaryLabel(const QString& value);
    QString secondaryLabel() const { return secondaryLabel_; }
    void setSecondaryLabel(const QString& value);
    SpectrumFeed* spectrum() const { return spectrum_; }
    void setSpectrum(SpectrumFeed* value);
    int spectrumTap() const { return int(spectrumTap_); }
    void setSpectrumTap(int value);

    EQGraphGeometry geometry() const { return geometryFor(size()); }
    EQGraphGeometry geometryFor(QSizeF size) const { return {size.width(), size.height(), range_}; }

    /// Handles in drawing order (primary then secondary, enabled bands only).
    struct Handle {
        EQGraphBand band;
        bool secondary = false;
    };
    std::vector<Handle> handles() const;
    QString handleLabel(int index) const;
    QString handleValueText(int index) const;
    bool handleSelected(int index) const;
    QRectF handleRect(int index) const;
    /// Accessibility increment or decrement of a handle's gain.
    void stepHandle(int index, bool up);

    void paint(QPainter* painter) override;
    /// The whole graph at a given frame time, into any painter (tests, benchmarks).
    void paintGraph(QPainter& painter, QSizeF size, double now);

Q_SIGNALS:
    void inputsChanged();
    void select(int id);
    void drag(int id, double frequency, double gain, bool secondary);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void changed();
    int handleAt(QPointF point) const;
    /// A handle's centre kept inside the view, for a dot of diameter `d`.
    static QPointF pinnedCentre(const EQGraphGeometry& g, const EQGraphBand& band, double d);
    double handleDiameter(const Handle& handle, double selectionProgress) const;
    void paintGrid(QPainter& painter, const EQGraphGeometry& g) const;
    void paintCurves(QPainter& painter, const EQGraphGeometry& g) const;
    void paintHandles(QPainter& painter, const EQGraphGeometry& g) const;
    void refreshTimeline();
    double selectionProgress() const;
    /// A handle drawn once per look (id, colours, size, pixel ratio) and reused.
    QImage handleSprite(const Handle& handle, double diameter, double dpr) const;

    std::vector<EQGraphBand> bands_;
    std::optional<std::vector<EQGraphBand>> secondary_;
    double offsetDB_ = 0;
    double secondaryOffsetDB_ = 0;
    std::optional<int> selectedID_;
    std::optional<int> previousSelectedID_;
    std::optional<int> soloID_;
    bool bypassed_ = false;
    double sampleRate_ = 48000;
    bool glow_ = false;
    double range_ = 12;
    QString primaryLabel_;
    QString secondaryLabel_;
    QPointer<SpectrumFeed> spectrum_;
    QMetaObject::Connection spectrumConnection_;
    SpectrumTap spectrumTap_ = SpectrumTap::postEQ;
    SpectrumLayerDrawer spectrumDrawer_;
    QTimer frameTimer_;
    QElapsedTimer selectionClock_;
    QImage overlay_;
    bool overlayValid_ = false;
    struct SpriteKey {
        int id;
        QRgb fill;
        QRgb ink;
        int quarterPoints;
        double dpr;
        auto operator<=>(const SpriteKey&) const = default;
    };
    mutable std::map<SpriteKey, QImage> sprites_;

    // Drag state: the grabbed handle, the pointer's offset from its centre and whether
    // the pointer has moved since the press.
    int dragHandle_ = -1;
    QPointF pressPoint_;
    QPointF grab_;
    bool moved_ = false;
};

} // namespace tavrin::design
