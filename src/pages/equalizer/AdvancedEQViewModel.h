#pragma once

#include "design/CustomizationViewModel.h"
#include "design/DesignStores.h"
#include "design/EQExportPanel.h"
#include "pages/equalizer/AdvancedEQControl.h"
#include "pages/equalizer/EQImporter.h"
#include "pages/equalizer/PresetQuickAction.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace tavrin::pages::equalizer {

/// The ten-band graphic equalizer page's model: the console's values, the ten gains and
/// the preamp as values that write through the equalizer's commands, the band table with
/// its labels, and what the page shows of them (spoken values, the preamp read-out,
/// flatness, the trim, the bypassed look, the footnote). It keeps nothing of its own.
/// [main thread]
class AdvancedEQViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(tavrin::pages::equalizer::PresetQuickAction* presetAction READ presetAction CONSTANT)
    Q_PROPERTY(tavrin::pages::equalizer::EQImporter* importer READ importer CONSTANT)
    Q_PROPERTY(tavrin::design::EQExportPanel* exporter READ exporter CONSTANT)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool isEQEnabled READ isEQEnabled WRITE setEQEnabled NOTIFY changed)
    Q_PROPERTY(bool matchLoudness READ matchLoudness WRITE setMatchLoudness NOTIFY changed)
    Q_PROPERTY(bool headroomGuard READ headroomGuard WRITE setHeadroomGuard NOTIFY changed)
    Q_PROPERTY(QString phaseMode READ phaseMode WRITE setPhaseMode NOTIFY changed)
    Q_PROPERTY(bool isFlat READ isFlat NOTIFY changed)
    Q_PROPERTY(bool canExport READ canExport NOTIFY changed)
    Q_PROPERTY(double trimDB READ trimDB NOTIFY changed)
    Q_PROPERTY(QString abSlot READ abSlot NOTIFY changed)
    Q_PROPERTY(bool isLinearPhaseEngaged READ isLinearPhaseEngaged NOTIFY changed)
    Q_PROPERTY(double linearPhaseLatencyMs READ linearPhaseLatencyMs NOTIFY changed)
    Q_PROPERTY(double preampDB READ preampDB WRITE setPreampDB NOTIFY changed)
    Q_PROPERTY(QString preampText READ preampText NOTIFY changed)
    Q_PROPERTY(bool isBypassed READ isBypassed NOTIFY changed)
    Q_PROPERTY(QVariantList bands READ bandsVariant CONSTANT)
    Q_PROPERTY(QVariantList gains READ gains NOTIFY changed)
    Q_PROPERTY(QStringList spokenGains READ spokenGains NOTIFY changed)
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
    /// The filter-text import (null: the page offers none). Set once, before the page
    /// is shown; the model owns it.
    EQImporter* importer() const { return importer_; }
    /// The curve's export as filter text; set like the importer.
    design::EQExportPanel* exporter() const { return exporter_; }
    void setExporter(design::EQExportPanel* exporter) {
        exporter_ = exporter;
        exporter_->setParent(this);
    }
    void setImporter(EQImporter* importer) {
        importer_ = importer;
        importer_->setParent(this);
    }
    static constexpr double kMinTrimDB = -24.0;
    static constexpr double kMaxTrimDB = 12.0;

    struct BandInfo {
        int index = 0;
        double frequency = 0;
        QString label;
    };
    /// The ten bands, 31 Hz … 16 kHz, built once.
    static const std::vector<BandInfo>& bands();

    explicit AdvancedEQViewModel(AdvancedEQControl& control, QObject* parent = nullptr);

    int mode() const;
    void setMode(int mode);
    bool isEQEnabled() const;
    void setEQEnabled(bool enabled);
    bool matchLoudness() const;
    void setMatchLoudness(bool on);
    bool headroomGuard() const;
    void setHeadroomGuard(bool on);
    QString phaseMode() const;
    void setPhaseMode(const QString& mode);
    /// The preamp and every gain exactly 0 dB (a NaN is not flat).
    bool isFlat() const;
    /// A flat curve writes nothing worth a file.
    bool canExport() const { return !isFlat(); }
    double trimDB() const;
    QString abSlot() const;
    bool isLinearPhaseEngaged() const;
    double linearPhaseLatencyMs() const;
    double preampDB() const;
    void setPreampDB(double preampDB);
    QString preampText() const;
    bool isBypassed() const;
    /// The band's gain; 0 for an index outside the stored list.
    Q_INVOKABLE double gain(int index) const;
    Q_INVOKABLE QString accessibilityValue(int index) const;
    QVariantList gains() const;
    QStringList spokenGains() const;
    QVariantList bandsVariant() const;
    QString statusText() const;
    QString statusSymbol() const;
    design::EngineStatus* engine() { return &engine_; }
    /// The correction layer's card; shows nothing until it is given a store.
    design::CorrectionLayerViewModel* correctionLayer() { return &correctionLayer_; }

    Q_INVOKABLE void setGain(int index, double gainDB);
    Q_INVOKABLE void commitPreamp(double preampDB);
    Q_INVOKABLE void resetEQ();
    Q_INVOKABLE void selectSlot(const QString& slot);
    Q_INVOKABLE void copySlot();
    Q_INVOKABLE void showHeadphones();

Q_SIGNALS:
    void changed();

private:
    void followEngine();

    AdvancedEQControl& control_;
    design::EngineStatus engine_;
    design::CorrectionLayerViewModel correctionLayer_;
    EQImporter* importer_ = nullptr;
    design::EQExportPanel* exporter_ = nullptr;
    PresetQuickAction* presetAction_ = nullptr;
};

} // namespace tavrin::pages::equalizer
