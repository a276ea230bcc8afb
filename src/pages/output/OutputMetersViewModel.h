#pragma once

#include "analysis/AnalysisViewerRegistration.h"
#include "pages/output/OutputControl.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::output {

/// The output meters card: the output meter's levels and read-outs as the card shows
/// them, the meter style, and the card's viewer registration of the meters stream,
/// held while the card is in view and the engine runs. The levels are the meter's
/// published values, read on the main thread as the meter announces them (about 30 a
/// second) while the card is in view; nothing here waits on the analysis. [main thread]
class OutputMetersViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page that shows the meters")
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY registrationChanged)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY registrationChanged)
    Q_PROPERTY(bool engineRunning READ engineRunning NOTIFY changed)
    Q_PROPERTY(int styleIndex READ styleIndex WRITE setStyleIndex NOTIFY changed)
    Q_PROPERTY(QStringList styleTitles READ styleTitles CONSTANT)
    Q_PROPERTY(double peakLDB READ peakLDB NOTIFY levelsChanged)
    Q_PROPERTY(double peakRDB READ peakRDB NOTIFY levelsChanged)
    Q_PROPERTY(double rmsLDB READ rmsLDB NOTIFY levelsChanged)
    Q_PROPERTY(double rmsRDB READ rmsRDB NOTIFY levelsChanged)
    Q_PROPERTY(QString momentaryText READ momentaryText NOTIFY levelsChanged)
    Q_PROPERTY(QString shortTermText READ shortTermText NOTIFY levelsChanged)
    Q_PROPERTY(QString truePeakText READ truePeakText NOTIFY levelsChanged)
    Q_PROPERTY(bool truePeakHot READ truePeakHot NOTIFY levelsChanged)
    Q_PROPERTY(bool showsClipLine READ showsClipLine NOTIFY levelsChanged)
    Q_PROPERTY(QString clipCountText READ clipCountText NOTIFY levelsChanged)
    Q_PROPERTY(QString clipText READ clipText NOTIFY levelsChanged)
    Q_PROPERTY(bool limiterActive READ limiterActive NOTIFY levelsChanged)
    Q_PROPERTY(QString limiterText READ limiterText NOTIFY levelsChanged)
    Q_PROPERTY(QString limiterAccessibleValue READ limiterAccessibleValue NOTIFY levelsChanged)
    Q_PROPERTY(bool canReset READ canReset NOTIFY levelsChanged)
    Q_PROPERTY(QString leftBarAccessibleValue READ leftBarAccessibleValue NOTIFY levelsChanged)
    Q_PROPERTY(QString rightBarAccessibleValue READ rightBarAccessibleValue NOTIFY levelsChanged)
    Q_PROPERTY(QString leftVUAccessibleValue READ leftVUAccessibleValue NOTIFY levelsChanged)
    Q_PROPERTY(QString rightVUAccessibleValue READ rightVUAccessibleValue NOTIFY levelsChanged)
    Q_PROPERTY(QString vuHelp READ vuHelp CONSTANT)
    Q_PROPERTY(QVariantList scaleMarks READ scaleMarks CONSTANT)

public:
    /// `control` outlives the model.
    explicit OutputMetersViewModel(OutputControl& control, QObject* parent = nullptr);

    bool onScreen() const { return registration_.onScreen(); }
    void setOnScreen(bool onScreen);
    bool isRegistered() const { return registration_.isRegistered(); }
    bool engineRunning() const;
    /// 0 bars, 1 needles.
    int styleIndex() const;
    void setStyleIndex(int index);
    QStringList styleTitles() const;

    double peakLDB() const;
    double peakRDB() const;
    double rmsLDB() const;
    double rmsRDB() const;
    QString momentaryText() const;
    QString shortTermText() const;
    QString truePeakText() const;
    bool truePeakHot() const;
    qint64 clipTotal() const;
    QString clipText() const;
    bool showsClipLine() const { return clipTotal() > 0; }
    QString clipCountText() const { return QString::number(clipTotal()); }
    bool limiterActive() const;
    QString limiterText() const;
    QString limiterAccessibleValue() const;
    bool canReset() const;
    QString leftBarAccessibleValue() const;
    QString rightBarAccessibleValue() const;
    QString leftVUAccessibleValue() const;
    QString rightVUAccessibleValue() const;
    QString vuHelp() const;
    /// The bars' scale labels: {fraction, text} for −60, −40, −20, −12, −6 and 0 dBFS.
    QVariantList scaleMarks() const;

    /// Clears the true-peak hold and the clip count.
    Q_INVOKABLE void resetHolds();

Q_SIGNALS:
    void changed();
    void levelsChanged();
    void registrationChanged();

private:
    const OutputMeter& meter() const;

    OutputControl& control_;
    AnalysisViewerRegistration registration_;
};

} // namespace tavrin::pages::output
