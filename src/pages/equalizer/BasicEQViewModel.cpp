/*
 * Adapts the equalizer's stored state to the three-knob page. Reads go straight to the control,
 * and writes are sent as commands without touching a local copy, so the page sees a new value when
 * the control emits changed and the getters are asked again. The same signal first refreshes the
 * engine card, whose enable request goes back to the control.
 */
#include "pages/equalizer/BasicEQViewModel.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::equalizer {

namespace {
QString pageText(const char* text) {
    return QCoreApplication::translate("BasicEQView", text);
}
} // namespace

BasicEQViewModel::BasicEQViewModel(BasicEQControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    connect(&control_, &BasicEQControl::changed, this, [this] {
        followEngine();
        Q_EMIT changed();
    });
    connect(&engine_, &design::EngineStatus::enableRequested, this,
            [this] { control_.enableProcessing(); });
    // Fills the card once at the start, since changed reports only later changes.
    followEngine();
}

void BasicEQViewModel::followEngine() {
    engine_.setStatus(control_.isEngineRunning() ? design::EngineStatus::Running
                                                 : design::EngineStatus::Stopped);
    engine_.setEnabled(control_.isProcessingEnabled());
}

int BasicEQViewModel::mode() const {
    return static_cast<int>(control_.eq().mode);
}

void BasicEQViewModel::setMode(int mode) {
    // A number outside basic to expert is dropped, not clamped, so the cast below cannot yield a
    // mode beyond that range.
    if (mode < static_cast<int>(EQMode::basic) || mode > static_cast<int>(EQMode::expert))
        return;
    control_.setEQMode(static_cast<EQMode>(mode));
}

bool BasicEQViewModel::isEQEnabled() const {
    return !control_.eq().isBypassed;
}

void BasicEQViewModel::setEQEnabled(bool enabled) {
    control_.setEQBypassed(!enabled);
}

bool BasicEQViewModel::matchLoudness() const {
    return control_.eq().matchLoudness;
}

void BasicEQViewModel::setMatchLoudness(bool on) {
    control_.setMatchLoudness(on);
}

bool BasicEQViewModel::headroomGuard() const {
    return control_.eq().headroomGuard;
}

void BasicEQViewModel::setHeadroomGuard(bool on) {
    control_.setHeadroomGuard(on);
}

double BasicEQViewModel::bassDB() const {
    return control_.eq().basic.bassDB;
}

void BasicEQViewModel::setBassDB(double gainDB) {
    // Bands go by number in the control: 0 here, 1 for mids and 2 for treble; a wrong number would
    // move another knob.
    control_.setBasicGain(gainDB, 0);
}

double BasicEQViewModel::midsDB() const {
    return control_.eq().basic.midsDB;
}

void BasicEQViewModel::setMidsDB(double gainDB) {
    control_.setBasicGain(gainDB, 1);
}

double BasicEQViewModel::trebleDB() const {
    return control_.eq().basic.trebleDB;
}

void BasicEQViewModel::setTrebleDB(double gainDB) {
    control_.setBasicGain(gainDB, 2);
}

QString BasicEQViewModel::phaseMode() const {
    return control_.eq().phaseMode == EQPhaseMode::linear ? QStringLiteral("linear")
                                                          : QStringLiteral("minimum");
}

void BasicEQViewModel::setPhaseMode(const QString& mode) {
    // Strings other than these two leave the phase mode unchanged.
    if (mode == QLatin1String("linear"))
        control_.setEQPhaseMode(EQPhaseMode::linear);
    else if (mode == QLatin1String("minimum"))
        control_.setEQPhaseMode(EQPhaseMode::minimum);
}

bool BasicEQViewModel::isFlat() const {
    const BasicEQParams& basic = control_.eq().basic;
    return basic.bassDB == 0.0 && basic.midsDB == 0.0 && basic.trebleDB == 0.0;
}

double BasicEQViewModel::trimDB() const {
    double trim = control_.matchLoudnessTrimDB();
    // Without the guard the match trim passes through as it is. With it, a trim of 0 and a peak of
    // +9 dB give −9, while a curve peaking at −4 keeps 0, because min(0, 4) is 0.
    if (control_.eq().headroomGuard)
        trim = std::clamp(std::min(trim, -control_.peakGainDB()), kMinTrimDB, kMaxTrimDB);
    return trim;
}

QString BasicEQViewModel::abSlot() const {
    return control_.activeABSlot() == EQABState::Slot::b ? QStringLiteral("b")
                                                         : QStringLiteral("a");
}

bool BasicEQViewModel::isLinearPhaseEngaged() const {
    return control_.isLinearPhaseActive();
}

double BasicEQViewModel::linearPhaseLatencyMs() const {
    return control_.linearPhaseLatencyMs();
}

bool BasicEQViewModel::knobsDisabled() const {
    return control_.eq().isBypassed;
}

// Half opacity goes with knobsDisabled; both notify through changed, so look and state turn
// together.
double BasicEQViewModel::knobPanelOpacity() const {
    return knobsDisabled() ? 0.5 : 1.0;
}

// Bypass comes before the engine state: when both are off, turning Tavrin on alone would not make
// the curve heard. statusSymbol tests in the same order, so text and symbol match.
QString BasicEQViewModel::statusText() const {
    if (control_.eq().isBypassed)
        return pageText("The equalizer is off. Turn it on to hear Bass, Mids, and Treble.");
    if (control_.isEngineRunning())
        return pageText("Turn each knob to shape all system audio in real time. Double-click to "
                        "reset.");
    return pageText("Tone shaping applies while Tavrin is on.");
}

QString BasicEQViewModel::statusSymbol() const {
    if (control_.eq().isBypassed)
        return QStringLiteral("power");
    if (control_.isEngineRunning())
        return QStringLiteral("dial.medium");
    return QStringLiteral("waveform");
}

// The control flattens the curve of the current mode, so this clears the three tone gains only
// while that mode is basic.
void BasicEQViewModel::resetEQ() {
    control_.resetEQ();
}

void BasicEQViewModel::selectSlot(const QString& slot) {
    if (slot == QLatin1String("a"))
        control_.selectABSlot(EQABState::Slot::a);
    else if (slot == QLatin1String("b"))
        control_.selectABSlot(EQABState::Slot::b);
}

void BasicEQViewModel::copySlot() {
    control_.copyEQToOtherSlot();
}

} // namespace tavrin::pages::equalizer

#include "moc_BasicEQViewModel.cpp"
