#pragma once

#include "pages/analysis/AnalysisControl.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::analysis {

/// The floating meters' model: both channels' levels as the output meter publishes
/// them, the peak read-out, the spectrum strip and the two buttons. [main thread]
class OverlayViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay's presenter")
    Q_PROPERTY(double peakLDB READ peakLDB NOTIFY levelsChanged)
    Q_PROPERTY(double peakRDB READ peakRDB NOTIFY levelsChanged)
    Q_PROPERTY(double rmsLDB READ rmsLDB NOTIFY levelsChanged)
    Q_PROPERTY(double rmsRDB READ rmsRDB NOTIFY levelsChanged)
    Q_PROPERTY(QString levelText READ levelText NOTIFY levelsChanged)
    Q_PROPERTY(QString leftAccessibleValue READ leftAccessibleValue NOTIFY levelsChanged)
    Q_PROPERTY(QString rightAccessibleValue READ rightAccessibleValue NOTIFY levelsChanged)
    Q_PROPERTY(QList<float> spectrum READ spectrum NOTIFY spectrumChanged)
    Q_PROPERTY(bool showsSpectrum READ showsSpectrum NOTIFY changed)
    Q_PROPERTY(QString spectrumSymbol READ spectrumSymbol NOTIFY changed)
    Q_PROPERTY(bool engineRunning READ engineRunning NOTIFY changed)

public:
    /// `control` outlives the model.
    explicit OverlayViewModel(AnalysisControl& control, QObject* parent = nullptr);

    double peakLDB() const;
    double peakRDB() const;
    double rmsLDB() const;
    double rmsRDB() const;
    QString levelText() const;
    QString leftAccessibleValue() const;
    QString rightAccessibleValue() const;
    QList<float> spectrum() const;
    bool showsSpectrum() const;
    QString spectrumSymbol() const;
    bool engineRunning() const;

    Q_INVOKABLE void toggleSpectrum();
    /// Hides the panel through the state (it is ordered out, not closed).
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();
    void levelsChanged();
    void spectrumChanged();

private:
    AnalysisControl& control_;
};

} // namespace tavrin::pages::analysis
