#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <vector>

namespace tavrin {
class StereoScope;
}

namespace tavrin::pages::analysis {

/// The stereo scope's point cloud in a circle with a cross: mono on the vertical axis,
/// opposite phase on the horizontal. Redrawn whenever the scope publishes.
class GoniometerItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* scope READ scope WRITE setScope NOTIFY scopeChanged)

public:
    explicit GoniometerItem(QQuickItem* parent = nullptr);
    QObject* scope() const;
    void setScope(QObject* scope);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void scopeChanged();

private:
    /// Circle, cross and background for this size, scale and theme: drawn once, not
    /// thirty times a second.
    void prepare(QSize pixels, double dpr);

    QPointer<StereoScope> scope_;
    QSize pixels_;
    double dpr_ = 0;
    QRgb primary_ = 0;
    QRgb accent_ = 0;
    QImage background_;
    QImage frame_;
    std::vector<std::uint8_t> coverage_;
    std::vector<std::uint8_t> dot_; ///< one dot's coverage, dotSide_ squared
    int dotSide_ = 0;
};

/// The correlation from −1 to +1 as a fill from the centre; red below −0.1.
class CorrelationBarItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY changed)
    Q_PROPERTY(bool hasSignal READ hasSignal WRITE setHasSignal NOTIFY changed)

public:
    explicit CorrelationBarItem(QQuickItem* parent = nullptr);
    double value() const { return value_; }
    void setValue(double value);
    bool hasSignal() const { return hasSignal_; }
    void setHasSignal(bool value);
    void paint(QPainter* painter) override;
    /// The fill's left edge and width for a bar `width` wide.
    static std::pair<double, double> fill(double width, double value);

Q_SIGNALS:
    void changed();

private:
    double value_ = 0;
    bool hasSignal_ = false;
};

/// One channel of the floating meters: a capsule with the RMS fill and the peak over
/// it, never narrower than 2 points; red above −1 dBFS.
class OverlayLevelBar : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double rmsDB READ rmsDB WRITE setRmsDB NOTIFY changed)
    Q_PROPERTY(double peakDB READ peakDB WRITE setPeakDB NOTIFY changed)

public:
    explicit OverlayLevelBar(QQuickItem* parent = nullptr);
    double rmsDB() const { return rmsDB_; }
    void setRmsDB(double value);
    double peakDB() const { return peakDB_; }
    void setPeakDB(double value);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    double rmsDB_ = -120;
    double peakDB_ = -120;
};

/// The compact spectrum: one bar per band rising from the bottom.
class SpectrumStripItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<float> levels READ levels WRITE setLevels NOTIFY changed)

public:
    explicit SpectrumStripItem(QQuickItem* parent = nullptr);
    QList<float> levels() const { return levels_; }
    void setLevels(const QList<float>& levels);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QList<float> levels_;
};

} // namespace tavrin::pages::analysis
