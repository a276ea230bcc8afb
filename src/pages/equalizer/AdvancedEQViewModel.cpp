/*
 * Turns the equalizer's stored state into what the ten-band page shows, and the page's edits into
 * commands on the control. Getters read the control at the moment of the call and setters only
 * forward, so a new value appears here once the control has stored it and emitted changed. That
 * one signal is passed on for all notifying properties, after the engine card has been brought up
 * to date. Strings and indices are checked here before a command goes out; limits on the dB values
 * are left to the control.
 */
#include "pages/equalizer/AdvancedEQViewModel.h"

#include "design/ValueFormat.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::equalizer {

namespace {
QString advancedText(const char* text) {
    return QCoreApplication::translate("AdvancedEQView", text);
}
} // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// A band's index is both its place in this list and its place in the stored gains.
const std::vector<AdvancedEQViewModel::BandInfo>& AdvancedEQViewModel::bands() {
    static const std::vector<BandInfo> table = [] {
        std::vector<BandInfo> list;
        const double centres[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
        for (int i = 0; i < 10; ++i) {
            const double f = centres[i];
            QString label;
            if (f < 1000) {
                label = design::formatFixed(f, 0) + QStringLiteral(" Hz");
            } else {
                // Whole kilohertz drop the decimal: 16000 gives 16 and reads "16 kHz", while a
                // centre of 2500 would give 2.5 and keep one.
                const double k = f / 1000;
                label = design::formatFixed(k, k == design::roundHalfAway(k) ? 0 : 1) +
                        QStringLiteral(" kHz");
            }
            list.push_back({i, f, label});
        }
        return list;
    }();
    return table;
}

AdvancedEQViewModel::AdvancedEQViewModel(AdvancedEQControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    // The engine card is updated first, so whoever reacts to changed already reads its new state.
    connect(&control_, &BasicEQControl::changed, this, [this] {
        followEngine();
        Q_EMIT changed();
    });
    // Nothing is switched here; the card follows when the control next emits changed.
    connect(&engine_, &design::EngineStatus::enableRequested, this,
            [this] { control_.enableProcessing(); });
    followEngine();
}

void AdvancedEQViewModel::followEngine() {
    engine_.setStatus(control_.isEngineRunning() ? design::EngineStatus::Running
                                                 : design::EngineStatus::Stopped);
    engine_.setEnabled(control_.isProcessingEnabled());
}

int AdvancedEQViewModel::mode() const {
    return int(control_.eq().mode);
}

void AdvancedEQViewModel::setMode(int mode) {
    if (mode < int(EQMode::basic) || mode > int(EQMode::expert))
        return;
    control_.setEQMode(EQMode(mode));
}

bool AdvancedEQViewModel::isEQEnabled() const {
    return !control_.eq().isBypassed;
}

void AdvancedEQViewModel::setEQEnabled(bool enabled) {
    control_.setEQBypassed(!enabled);
}

bool AdvancedEQViewModel::matchLoudness() const {
    return control_.eq().matchLoudness;
}

void AdvancedEQViewModel::setMatchLoudness(bool on) {
    control_.setMatchLoudness(on);
}

bool AdvancedEQViewModel::headroomGuard() const {
    return control_.eq().headroomGuard;
}

void AdvancedEQViewModel::setHeadroomGuard(bool on) {
    control_.setHeadroomGuard(on);
}

QString AdvancedEQViewModel::phaseMode() const {
    return control_.eq().phaseMode == EQPhaseMode::linear ? QStringLiteral("linear")
                                                          : QStringLiteral("minimum");
}

void AdvancedEQViewModel::setPhaseMode(const QString& mode) {
    if (mode == QLatin1String("linear"))
        control_.setEQPhaseMode(EQPhaseMode::linear);
    else if (mode == QLatin1String("minimum"))
        control_.setEQPhaseMode(EQPhaseMode::minimum);
}

// The comparison is exact, so a preamp of 0.04 dB is not flat and can be exported, even though
// preampText shows it as 0 dB.
bool AdvancedEQViewModel::isFlat() const {
    const AdvancedEQParams& a = control_.eq().advanced;
    return a.preampDB == 0.0 &&
           std::all_of(a.gainsDB.begin(), a.gainsDB.end(), [](double g) { return g == 0.0; });
}

// The guard takes the lower of the match trim and minus the peak: a trim of −2 with a peak of +6
// dB gives −6, with a peak of −3 it stays −2. A peak of +30 asks for −30 and stops at −24. With
// the guard off the control's trim is returned unclamped.
double AdvancedEQViewModel::trimDB() const {
    double trim = control_.matchLoudnessTrimDB();
    if (control_.eq().headroomGuard)
        trim = std::clamp(std::min(trim, -control_.peakGainDB()), kMinTrimDB, kMaxTrimDB);
    return trim;
}

QString AdvancedEQViewModel::abSlot() const {
    return control_.activeABSlot() == EQABState::Slot::b ? QStringLiteral("b")
                                                         : QStringLiteral("a");
}

bool AdvancedEQViewModel::isLinearPhaseEngaged() const {
    return control_.isLinearPhaseActive();
}

double AdvancedEQViewModel::linearPhaseLatencyMs() const {
    return control_.linearPhaseLatencyMs();
}

double AdvancedEQViewModel::preampDB() const {
    return control_.eq().advanced.preampDB;
}

void AdvancedEQViewModel::setPreampDB(double preampDB) {
    control_.setAdvancedPreamp(preampDB);
}

void AdvancedEQViewModel::commitPreamp(double preampDB) {
    control_.setAdvancedPreamp(preampDB);
}

QString AdvancedEQViewModel::preampText() const {
    const double p = preampDB();
    // Values that would round to zero lose their sign and decimal: 0.04 reads "0 dB", while 0.05
    // goes on and reads +0.1 dB.
    if (std::abs(p) < 0.05)
        return advancedText("0 dB");
    // Rounded to a tenth first, so a half step such as 0.25 reads +0.3.
    return design::formatSigned(design::roundHalfAway(10 * p) / 10, 1) + QStringLiteral(" dB");
}

bool AdvancedEQViewModel::isBypassed() const {
    return control_.eq().isBypassed;
}

double AdvancedEQViewModel::gain(int index) const {
    const auto& gains = control_.eq().advanced.gainsDB;
    // Checked against the stored list rather than the ten-band table, so a shorter list reads as 0
    // dB for its missing bands.
    if (index < 0 || index >= int(gains.size()))
        return 0.0;
    return gains[std::size_t(index)];
}

// The sign is spoken as a word, so the number is formatted without it: −3.5 reads "3.5 decibels
// cut".
QString AdvancedEQViewModel::accessibilityValue(int index) const {
    const double g = gain(index);
    if (std::abs(g) < 0.05)
        return advancedText("0 decibels, neutral");
    return design::formatFixed(std::abs(g), 1) + QStringLiteral(" decibels ") +
           (g > 0 ? advancedText("boost") : advancedText("cut"));
}

QVariantList AdvancedEQViewModel::gains() const {
    QVariantList list;
    for (const BandInfo& band : bands())
        list.push_back(gain(band.index));
    return list;
}

QStringList AdvancedEQViewModel::spokenGains() const {
    QStringList list;
    for (const BandInfo& band : bands())
        list.push_back(accessibilityValue(band.index));
    return list;
}

QVariantList AdvancedEQViewModel::bandsVariant() const {
    QVariantList list;
    for (const BandInfo& band : bands())
        list.push_back(QVariantMap{{QStringLiteral("index"), band.index},
                                   {QStringLiteral("frequency"), band.frequency},
                                   {QStringLiteral("label"), band.label}});
    return list;
}

// Bypass is tested first, so its message wins even when the engine is stopped as well. Keep the
// branches in step with statusSymbol, which picks the symbol for the same three cases.
QString AdvancedEQViewModel::statusText() const {
    if (control_.eq().isBypassed)
        return advancedText("The equalizer is off. Turn it on to hear your curve.");
    if (control_.isEngineRunning())
        return {};
    return advancedText("Tone shaping applies while Tavrin is on.");
}

QString AdvancedEQViewModel::statusSymbol() const {
    if (control_.eq().isBypassed)
        return QStringLiteral("power");
    if (control_.isEngineRunning())
        return {};
    return QStringLiteral("waveform");
}

void AdvancedEQViewModel::setGain(int index, double gainDB) {
    if (index < 0 || index > 9)
        return;
    // The control takes the gain first and the index second; swapped arguments would still
    // compile, because int and double convert to each other.
    control_.setAdvancedGain(gainDB, index);
}

// Uses the ten bands' own command, not the inherited resetEQ, which flattens whichever mode is
// current.
void AdvancedEQViewModel::resetEQ() {
    control_.resetAdvancedEQ();
}

void AdvancedEQViewModel::selectSlot(const QString& slot) {
    if (slot == QLatin1String("a"))
        control_.selectABSlot(EQABState::Slot::a);
    else if (slot == QLatin1String("b"))
        control_.selectABSlot(EQABState::Slot::b);
}

void AdvancedEQViewModel::copySlot() {
    control_.copyEQToOtherSlot();
}

void AdvancedEQViewModel::showHeadphones() {
    control_.showHeadphones();
}

} // namespace tavrin::pages::equalizer

#include "moc_AdvancedEQViewModel.cpp"
