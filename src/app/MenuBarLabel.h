#pragma once

#include "platform/dispatch/Dispatch.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <optional>

namespace tavrin {
class AppState;
}

namespace tavrin::app {

/// What the tray icon shows: the brand mark at full strength while processing runs and
/// faded while it does not (off, or switched on while the engine is held back or failed), a red dot
/// in the top-right corner while a recording runs, and a pulse (three dim-and-brighten cycles, 0.18
/// s per step) each time the state's pulse token rises to a positive value, so the user can find
/// the icon. A new token ends the running pulse undimmed and starts a full one.
///
/// Threading: main thread; the pulse runs on the main queue's clock.
class MenuBarLabel : public QObject {
    Q_OBJECT

public:
    static constexpr double kPulseStepSeconds = 0.18;
    static constexpr int kPulseCycles = 3;
    static constexpr double kPulseOpacity = 0.25;
    static constexpr double kOffOpacity = 0.45;

    explicit MenuBarLabel(AppState& state, QObject* parent = nullptr);
    ~MenuBarLabel() override;

    bool isPulseDimmed() const { return pulseDimmed_; }
    /// The mark's opacity: the pulse's while dimmed, else by whether processing runs.
    double opacity() const;
    bool showsRecordingDot() const;
    /// What a screen reader says for the icon (also its tooltip).
    QString accessibilityText() const;
    /// The icon drawn at `side` pixels square.
    QImage image(int side) const;

Q_SIGNALS:
    /// Anything the icon shows changed.
    void changed();

private:
    void restartPulse();
    void pulseStep(int remaining);
    void setPulseDimmed(bool dimmed);

    AppState& state_;
    bool pulseDimmed_ = false;
    std::optional<platform::dispatch::CancelHandle> pulseTask_;
};

} // namespace tavrin::app
