#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::pages::output {

/// Where one level bar's RMS fill ends and its peak marker starts, for a bar W wide.
struct LevelBarGeometry {
    double rmsWidth = 0;
    std::optional<double> peakX; ///< none at or below −60 dBFS
    bool peakHot = false;        ///< within 3 dB of full scale
};
LevelBarGeometry levelBarGeometry(double width, double rmsDB, double peakDB);

/// One channel's level bar: the track, the inner scale ticks, the RMS fill and the peak
/// marker, on a scale linear in dB from −60 to 0 dBFS. Redrawn whenever a level is set.
class OutputLevelBar : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double rmsDB READ rmsDB WRITE setRmsDB NOTIFY levelsChanged)
    Q_PROPERTY(double peakDB READ peakDB WRITE setPeakDB NOTIFY levelsChanged)

public:
    explicit OutputLevelBar(QQuickItem* parent = nullptr);
    double rmsDB() const { return rmsDB_; }
    void setRmsDB(double value);
    double peakDB() const { return peakDB_; }
    void setPeakDB(double value);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void levelsChanged();

private:
    double rmsDB_ = -120;
    double peakDB_ = -120;
};

/// Dial geometry of a VU needle on a canvas w × h: the pivot and the scale's radius.
struct VUDialGeometry {
    double cx = 0;
    double cy = 0;
    double radius = 0;
};
VUDialGeometry vuDialGeometry(double width, double height);

/// One analogue-style VU dial: 24 scale marks, the peak lamp, the needle at the RMS
/// level (0 VU = −18 dBFS) and the pivot. No ballistics of its own: the meter's 300 ms
/// average already is one.
class VUNeedleDial : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double rmsDB READ rmsDB WRITE setRmsDB NOTIFY levelsChanged)
    Q_PROPERTY(double peakDB READ peakDB WRITE setPeakDB NOTIFY levelsChanged)

public:
    explicit VUNeedleDial(QQuickItem* parent = nullptr);
    double rmsDB() const { return rmsDB_; }
    void setRmsDB(double value);
    double peakDB() const { return peakDB_; }
    void setPeakDB(double value);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void levelsChanged();

private:
    double rmsDB_ = -120;
    double peakDB_ = -120;
};

} // namespace tavrin::pages::output
