#pragma once

#include "design/CustomizationViewModel.h"
#include "design/DesignStores.h"
#include "pages/equalizer/BasicEQControl.h"
#include "pages/equalizer/PresetQuickAction.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::equalizer {

/// The basic equalizer page's model: the three tone gains and the equalizer console as
/// properties that read the equalizer and write through its commands, plus what the
/// page shows of them (flatness, the console's trim, the knobs' state, the status line).
/// It keeps nothing of its own: every value is read from the control when asked.
/// [main thread]
class BasicEQViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(tavrin::pages::equalizer::PresetQuickAction* presetAction READ presetAction CONSTANT)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool isEQEnabled READ isEQEnabled WRITE setEQEnabled NOTIFY changed)
    Q_PROPERTY(bool matchLoudness READ matchLoudness WRITE setMatchLoudness NOTIFY changed)
    Q_PROPERTY(bool headroomGuard READ headroomGuard WRITE setHeadroomGuard NOTIFY changed)
    Q_PROPERTY(double bassDB READ bassDB WRITE setBassDB NOTIFY changed)
    Q_PROPERTY(double midsDB READ midsDB WRITE setMidsDB NOTIFY changed)
    Q_PROPERTY(double trebleDB READ trebleDB WRITE setTrebleDB NOTIFY changed)
    Q_PROPERTY(QString phaseMode READ phaseMode WRITE setPhaseMode NOTIFY changed)
    Q_PROPERTY(bool isFlat READ isFlat NOTIFY changed)
    Q_PROPERTY(double trimDB READ trimDB NOTIFY changed)
    Q_PROPERTY(QString abSlot READ abSlot NOTIFY changed)
    Q_PROPERTY(bool isLinearPhaseEngaged READ isLinearPhaseEngaged NOTIFY changed)
    Q_PROPERTY(double linearPhaseLatencyMs READ linearPhaseLatencyMs NOTIFY changed)
    Q_PROPERTY(bool knobsDisabled READ knobsDisabled NOTIFY changed)
    Q_PROPERTY(double knobPanelOpacity READ knobPanelOpacity NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(tavrin::design::EngineStatus* engine READ engine CONSTANT)
    Q_PROPERTY(
        tavrin::design::CorrectionLayerViewModel* correctionLayer READ correctionLayer CONSTANT)

public:
    /// The header's preset button (null: none). Set once, before the page is shown.
    PresetQuickAction* presetAction() const { return presetAction_; }
    void setPresetAction(PresetQuickAction* action) {
        presetAction_ = action;
        presetAction_->setParent(this);
    }
    /// Knob limits and the trim the console may show, in dB.
    static constexpr double kKnobRangeDB = 24.0;
    static constexpr double kMinTrimDB = -24.0;
    static constexpr double kMaxTrimDB = 12.0;

    /// `control` outlives the model.
    explicit BasicEQViewModel(BasicEQControl& control, QObject* parent = nullptr);

    int mode() const;
    void setMode(int mode);
    bool isEQEnabled() const;
    void setEQEnabled(bool enabled);
    bool matchLoudness() const;
    void setMatchLoudness(bool on);
    bool headroomGuard() const;
    void setHeadroomGuard(bool on);
    double bassDB() const;
    void setBassDB(double gainDB);
    double midsDB() const;
    void setMidsDB(double gainDB);
    double trebleDB() const;
    void setTrebleDB(double gainDB);
    /// "minimum" or "linear".
    QString phaseMode() const;
    void setPhaseMode(const QString& mode);

    /// All three gains exactly 0 dB.
    bool isFlat() const;
    /// The match trim, capped by the headroom guard at minus the peak gain and then
    /// kept within kMinTrimDB…kMaxTrimDB; the same whether or not the equalizer is on.
    double trimDB() const;
    /// "a" or "b".
    QString abSlot() const;
    bool isLinearPhaseEngaged() const;
    double linearPhaseLatencyMs() const;
    bool knobsDisabled() const;
    double knobPanelOpacity() const;
    QString statusText() const;
    /// A symbol name of the design kit.
    QString statusSymbol() const;
    design::EngineStatus* engine() { return &engine_; }
    /// The correction layer's card; shows nothing until it is given a store.
    design::CorrectionLayerViewModel* correctionLayer() { return &correctionLayer_; }

    /// The console's Flat: the three gains back to 0 dB.
    Q_INVOKABLE void resetEQ();
    Q_INVOKABLE void selectSlot(const QString& slot);
    Q_INVOKABLE void copySlot();

Q_SIGNALS:
    void changed();

private:
    void followEngine();

    BasicEQControl& control_;
    design::EngineStatus engine_;
    design::CorrectionLayerViewModel correctionLayer_;
    PresetQuickAction* presetAction_ = nullptr;
};

} // namespace tavrin::pages::equalizer
