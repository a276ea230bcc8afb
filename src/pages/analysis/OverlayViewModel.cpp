/*
 * Keeps no level or setting of its own: the getters ask the control, its meter or its spectrum
 * analyzer at the moment of the call, and the constructor passes their change signals on so that
 * QML bindings know when to ask again. The two commands write through the control too, so a
 * binding hears of the new setting through the control's changed signal.
 */
#include "pages/analysis/OverlayViewModel.h"

#include "pages/analysis/AnalysisTexts.h"

namespace tavrin::pages::analysis {

OverlayViewModel::OverlayViewModel(AnalysisControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    connect(&control_, &AnalysisControl::changed, this, &OverlayViewModel::changed);
    // Levels and spectrum have signals apart from changed, so a meter update does not make QML
    // read the spectrum list or the switches again.
    connect(&control_.hub().meter(), &OutputMeter::levelsChanged, this,
            &OverlayViewModel::levelsChanged);
    connect(&control_.hub().spectrum(), &SpectrumAnalyzer::postLevelsChanged, this,
            &OverlayViewModel::spectrumChanged);
}

double OverlayViewModel::peakLDB() const {
    return control_.hub().meter().peakLDB();
}
double OverlayViewModel::peakRDB() const {
    return control_.hub().meter().peakRDB();
}
double OverlayViewModel::rmsLDB() const {
    return control_.hub().meter().rmsLDB();
}
double OverlayViewModel::rmsRDB() const {
    return control_.hub().meter().rmsRDB();
}
QString OverlayViewModel::levelText() const {
    return overlayLevelText(peakLDB(), peakRDB());
}
QString OverlayViewModel::leftAccessibleValue() const {
    return overlayLevelAccessibleValue(peakLDB());
}
QString OverlayViewModel::rightAccessibleValue() const {
    return overlayLevelAccessibleValue(peakRDB());
}
// Copies the analyzer's levels into a list type QML can read; a list already handed out does not
// follow later updates.
QList<float> OverlayViewModel::spectrum() const {
    const auto& levels = control_.hub().spectrum().postLevels();
    return QList<float>(levels.begin(), levels.end());
}
bool OverlayViewModel::showsSpectrum() const {
    return control_.overlayShowsSpectrum();
}
QString OverlayViewModel::spectrumSymbol() const {
    return showsSpectrum() ? QStringLiteral("chart.bar.fill") : QStringLiteral("chart.bar");
}
bool OverlayViewModel::engineRunning() const {
    return control_.isEngineRunning();
}
void OverlayViewModel::toggleSpectrum() {
    control_.setOverlayShowsSpectrum(!showsSpectrum());
}
void OverlayViewModel::close() {
    control_.setOverlayVisible(false);
}

} // namespace tavrin::pages::analysis

#include "moc_OverlayViewModel.cpp"
