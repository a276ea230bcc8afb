/*
 * Turns the app state into a tray icon image, its opacity and its spoken text, and emits changed()
 * when power, recording or the pulse moves. Nothing is cached: opacity(), image() and
 * accessibilityText() read the state anew at each call, so a listener only has to ask again. The
 * pulse is a chain of delayed steps on the main queue, with a single pending handle that a restart
 * or the destructor cancels.
 */
#include "app/MenuBarLabel.h"

#include "appstate/AppState.h"
#include "appstate/PowerState.h"
#include "design/Symbols.h"
#include "features/recording/RecordingEngine.h"

#include <QPainter>

namespace tavrin::app {

MenuBarLabel::MenuBarLabel(AppState& state, QObject* parent)
    : QObject(parent)
    , state_(state) {
    observePowerState(state_, this, [this] { Q_EMIT changed(); });
    connect(&state_.recording().engine(), &RecordingEngine::isRecordingChanged, this,
            &MenuBarLabel::changed);
    connect(&state_, &AppState::menuBarIconPulseTokenChanged, this, &MenuBarLabel::restartPulse);
    // A token that is already positive at construction pulses at once, without waiting for the
    // next change.
    restartPulse();
}

MenuBarLabel::~MenuBarLabel() {
    if (pulseTask_)
        pulseTask_->cancel();
}

double MenuBarLabel::opacity() const {
    // The dim phase wins over the power state, so the icon drops to 0.25 even while processing
    // runs.
    if (pulseDimmed_)
        return kPulseOpacity;
    return powerState(state_) == PowerState::processing ? 1.0 : kOffOpacity;
}

bool MenuBarLabel::showsRecordingDot() const {
    return state_.recording().engine().isRecording();
}

QString MenuBarLabel::accessibilityText() const {
    // Recording is tested first, so it hides the power state in the spoken text.
    if (showsRecordingDot())
        return tr("Tavrin is recording");
    switch (powerState(state_)) {
    case PowerState::processing:
        return tr("Tavrin is on");
    case PowerState::off:
        return tr("Tavrin is off");
    case PowerState::waiting:
        return tr("Tavrin is waiting for audio");
    case PowerState::needsSetup:
        return tr("Tavrin needs setup");
    case PowerState::failed:
        return tr("Tavrin has an audio problem");
    }
    return {};
}

QImage MenuBarLabel::image(int side) const {
    const QImage mark = design::renderSymbol(QStringLiteral("waveform.path"), Qt::white, side);
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    painter.drawImage(0, 0, mark);
    if (showsRecordingDot()) {
        // A 5-point dot on an 18-point mark, pushed against the top-right corner.
        const double dot = side * 5.0 / 18.0;
        // The dot stays fully opaque while the mark beneath it is faded.
        painter.setOpacity(1.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 59, 48));
        painter.drawEllipse(QRectF(side - dot, 0, dot, dot));
    }
    painter.end();
    return icon;
}

void MenuBarLabel::restartPulse() {
    // A pulse cut short ends undimmed; the new token starts a whole one.
    if (pulseTask_)
        pulseTask_->cancel();
    pulseTask_.reset();
    setPulseDimmed(false);
    // Three cycles give pulseStep(6): 6, 4 and 2 dim, 5, 3 and 1 brighten, and 0 ends it after
    // about 1.08 s.
    if (state_.menuBarIconPulseToken() > 0)
        pulseStep(2 * kPulseCycles);
}

void MenuBarLabel::pulseStep(int remaining) {
    if (remaining == 0) {
        pulseTask_.reset();
        return;
    }
    // Odd counts left mean the dim half of a cycle has passed.
    setPulseDimmed(remaining % 2 == 0);
    pulseTask_ = platform::dispatch::mainQueue().postAfter(
        platform::dispatch::Seconds(kPulseStepSeconds),
        [this, remaining] { pulseStep(remaining - 1); }, this);
}

void MenuBarLabel::setPulseDimmed(bool dimmed) {
    if (pulseDimmed_ == dimmed)
        return;
    pulseDimmed_ = dimmed;
    Q_EMIT changed();
}

} // namespace tavrin::app

#include "moc_MenuBarLabel.cpp"
