#pragma once

#include "design/CustomizationViewModel.h"
#include "design/DesignStores.h"
#include "design/EQExportPanel.h"
#include "design/SpectrumFeed.h"
#include "pages/equalizer/BandRows.h"
#include "pages/equalizer/EQImporter.h"
#include "pages/equalizer/ExpertEQControl.h"
#include "pages/equalizer/PresetQuickAction.h"
#include "state/EQResponse.h"
#include "state/ExpertEQParams.h"
#include "state/FilterType.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin::pages::equalizer {

class ExpertEQViewModel;

/// The band cards of the expert page, one row per band in ascending frequency (equal
/// frequencies keep their list order), identified by band id and kept current by row
/// (insert, remove, move, change) so a card keeps its focus while its band moves.
/// [main thread]
class ExpertBandCards : public BandRows {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the expert page's model")

public:
    enum Role {
        BandIDRole = Qt::UserRole + 1,
        NumberRole,
        ColorRole,
        TypeRole,
        TypeTitleRole,
        FrequencyRole,
        GainRole,
        GainTextRole,
        GainSpokenRole,
        HasGainRole,
        QRole,
        EnabledRole,
        SoloedRole,
        DynamicRole,
        ThresholdRole,
        HasCustomColorRole,
        SelectedRole,
        SpokenRole,
    };

    explicit ExpertBandCards(ExpertEQViewModel& model);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    /// Brings the rows to the model's bands with the fewest row operations.
    void sync();

private:
    // What a card shows of its band; a sync tells only the cards whose view moved, so
    // a dragged band does not re-evaluate every other card once per frame.
    struct Shown {
        ParametricBand band;
        std::size_t position = 0;
        bool selected = false;
        bool operator==(const Shown&) const = default;
    };

    ExpertEQViewModel& model_;
    QHash<QUuid, Shown> shown_;
};

/// The graph's node accessibility elements, one row per band in list position, each
/// told only when its own node moves or reads differently: while one node is dragged
/// the others' bindings stay quiet. [main thread]
class ExpertGraphNodes : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the expert page's model")

public:
    enum Role { BandIDRole = Qt::UserRole + 1, XRole, YRole, LabelRole, SpokenRole, TooltipRole };

    explicit ExpertGraphNodes(ExpertEQViewModel& model);

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(shown_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    /// Brings the rows to the model's bands: rows added or taken at the end, a change
    /// reported for each row whose band or plot position differs from what it shows.
    void sync();

private:
    struct Shown {
        ParametricBand band;
        double y = 0;
        bool operator==(const Shown&) const = default;
    };

    ExpertEQViewModel& model_;
    std::vector<Shown> shown_;
};

/// The expert (parametric) equalizer page's model: the console's values, the plot
/// mapping between a band and a point of the response graph, the curves the graph
/// draws, the band operations of the graph, the cards and the master column, and the
/// page's texts. It keeps no band list of its own: everything is read from the control
/// when asked, except the band a drag is moving, which is shown at once and reaches
/// the control at most once per display frame (and at the drag's end), the whole drag
/// being one undo step. The page's selection and overlay are view-local and live here.
/// [main thread]
class ExpertEQViewModel : public QObject {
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
    Q_PROPERTY(QString preampCellText READ preampCellText NOTIFY changed)
    Q_PROPERTY(QString preampTrimText READ preampTrimText NOTIFY curveChanged)
    Q_PROPERTY(int bandCount READ bandCount NOTIFY changed)
    Q_PROPERTY(QString bandCountText READ bandCountText NOTIFY changed)
    Q_PROPERTY(bool canAddBand READ canAddBand NOTIFY changed)
    Q_PROPERTY(QString addBandHelp READ addBandHelp NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(
        QString selectedBandID READ selectedBandText WRITE selectBandText NOTIFY selectionChanged)
    Q_PROPERTY(int overlay READ overlay WRITE setOverlay NOTIFY overlayChanged)
    Q_PROPERTY(int revision READ revision NOTIFY curveChanged)
    Q_PROPERTY(tavrin::pages::equalizer::ExpertBandCards* cards READ cards CONSTANT)
    Q_PROPERTY(tavrin::pages::equalizer::ExpertGraphNodes* nodes READ nodes CONSTANT)
    Q_PROPERTY(tavrin::design::SpectrumFeed* spectrum READ spectrum CONSTANT)
    Q_PROPERTY(tavrin::design::EngineStatus* engine READ engine CONSTANT)
    Q_PROPERTY(
        tavrin::design::CorrectionLayerViewModel* correctionLayer READ correctionLayer CONSTANT)
    Q_PROPERTY(
        bool graphOnScreen READ graphOnScreen WRITE setGraphOnScreen NOTIFY graphOnScreenChanged)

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
    static constexpr int kMaxBands = 24;
    static constexpr double kMinTrimDB = -24.0;
    static constexpr double kMaxTrimDB = 12.0;
    static constexpr double kLog10MinHz = 1.3010299956639813;
    static constexpr double kDecades = 3.0;
    /// Keyboard nudges of the selected band: a semitone, half a decibel.
    static constexpr double kSemitoneUp = 1.0594630943592953;
    static constexpr double kSemitoneDown = 0.9438743126816934;
    static constexpr double kGainStepDB = 0.5;
    /// One wheel notch multiplies Q by this (six notches double it).
    static constexpr double kWheelQFactor = 1.122462048309373;
    /// Sweep sizes of the drawn curves.
    static constexpr int kCurvePoints = 220;
    static constexpr int kBandCurvePoints = 80;
    static constexpr int kOverlayPoints = 160;

    enum Overlay { OverlayOff = 0, OverlayPhase = 1, OverlayDelay = 2 };
    Q_ENUM(Overlay)

    /// `control` outlives the model.
    explicit ExpertEQViewModel(ExpertEQControl& control, QObject* parent = nullptr);
    ~ExpertEQViewModel() override;

    // --- Console ---------------------------------------------------------------------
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
    /// No bands and a preamp of exactly 0 dB.
    bool isFlat() const;
    /// Export offers the bands; with none there is nothing to write.
    bool canExport() const { return !control_.eq().expert.bands.empty(); }
    /// The console's trim: the match trim, held under minus the peak by the guard
    /// (−24…+12 dB); unlike curveOffsetDB() it ignores the bypass.
    double trimDB() const;
    QString abSlot() const;
    bool isLinearPhaseEngaged() const;
    double linearPhaseLatencyMs() const;
    Q_INVOKABLE void resetEQ();
    Q_INVOKABLE void selectSlot(const QString& slot);
    Q_INVOKABLE void copySlot();
    Q_INVOKABLE void showHeadphones();

    // --- Snapshot values -------------------------------------------------------------
    /// The chain's rate, 48000 Hz when the engine reports none.
    double sampleRate() const;
    /// The trim added to the drawn total curve: 0 while bypassed, else the console's.
    double curveOffsetDB() const;
    /// The graph's symmetric range: ±18 or ±24 dB, whichever fits the curve.
    std::pair<double, double> dBSpan() const;
    static std::pair<double, double> fittedSpan(const std::vector<ParametricBand>& bands,
                                                double preampDB, double offsetDB,
                                                double sampleRate);

    // --- Bands -----------------------------------------------------------------------
    /// The live band list, with the band under a drag where the hand holds it.
    const std::vector<ParametricBand>& bands() const;
    std::optional<ParametricBand> band(const QUuid& id) const;
    std::vector<double> bandFrequencies() const;
    /// The band's drawing colour: its own, else the palette's by list position.
    QColor bandColor(std::size_t index) const;
    int bandCount() const { return int(bands().size()); }
    double preampDB() const;
    void setPreampDB(double preampDB);

    /// Appends a peak band at 1 kHz, 0 dB; none (and no change) at 24 bands.
    std::optional<QUuid> addBand();
    /// Appends a peak band at the frequency and gain of a plot position.
    std::optional<QUuid> addBand(double x, double y);
    /// Moves a band to a plot position: frequency always, gain only for peak and shelf
    /// bands; stored at once (inside a drag: once per frame, see beginDrag()).
    void moveBand(const QUuid& id, double x, double y);
    void setType(FilterType type, const QUuid& id);
    void setColor(std::optional<RGBAColor> color, const QUuid& id);
    /// Loads a curve from outside (a filter file, the clipboard) as the expert curve in
    /// one change, switching to the expert mode and turning the equalizer on. Whatever
    /// its source, it passes the band limits and the preamp's ±24 dB.
    void applyImport(const ExpertEQParams& params);

    /// A drag on the graph: the moved band shows at once and is stored at most once per
    /// display frame; endDrag() stores the last position; the drag is one undo step.
    void beginDrag(const QUuid& id);
    void endDrag();
    bool isDragging() const { return dragging_.has_value(); }
    /// The band a drag holds, if any.
    std::optional<QUuid> draggedBandID() const { return dragging_; }
    /// Stores the band a drag holds, if it moved since the last store.
    void flushDrag();
    /// The band's Q times kWheelQFactor per notch (negative notches divide).
    void adjustQ(const QUuid& id, double notches);
    /// Keyboard on the graph: true when the key was handled.
    bool handleGraphKey(int key);

    // --- Plot mapping and curves -------------------------------------------------------
    static double frequencyAt(double x);
    static double xOf(double frequency);
    double gainAt(double y) const;
    double yOf(double gainDB) const;
    EQResponse::Curve curvePoints(int count) const;
    std::pair<EQResponse::Curve, double> groupDelayPoints(int count) const;
    std::pair<EQResponse::Curve, double> phasePoints(int count) const;
    EQResponse::Curve bandCurve(const ParametricBand& band) const;

    // --- Texts -------------------------------------------------------------------------
    QString bandCountText() const;
    QString preampText() const;
    /// The master cell: "0" when negligible, else "%+.1f".
    QString preampCellText() const;
    QString preampTrimText() const;
    bool canAddBand() const { return bandCount() < kMaxBands; }
    QString addBandHelp() const;
    QString statusText() const;
    QString statusSymbol() const;
    static QString frequencyText(double frequency);
    static QString accessibilityText(const ParametricBand& band);
    static QString gainCellText(double gainDB);
    static bool hasGain(FilterType type);

    // --- Page state ----------------------------------------------------------------------
    std::optional<QUuid> selectedBandID() const { return selected_; }
    void selectBand(std::optional<QUuid> id);
    QString selectedBandText() const;
    void selectBandText(const QString& id);
    int overlay() const { return overlay_; }
    void setOverlay(int overlay);
    /// Counts what the graph draws; bindings that read it follow every redraw.
    int revision() const { return revision_; }
    /// The node of a band by list position or by id, for the nodes' accessibility
    /// elements and menus (`revision` only ties the binding to redraws).
    Q_INVOKABLE QVariantMap nodeAt(int index, int revision = 0) const;
    Q_INVOKABLE QVariantMap nodeFor(const QString& id, int revision = 0) const;
    ExpertBandCards* cards() { return &cards_; }
    ExpertGraphNodes* nodes() { return &nodes_; }
    design::SpectrumFeed* spectrum() { return &spectrum_; }
    design::EngineStatus* engine() { return &engine_; }
    /// The correction layer's card; shows nothing until it is given a store.
    design::CorrectionLayerViewModel* correctionLayer() { return &correctionLayer_; }
    bool graphOnScreen() const { return graphOnScreen_; }
    void setGraphOnScreen(bool onScreen);

    // --- What the cards, the nodes and the master column call ------------------------------
    Q_INVOKABLE QString addBandFromButton();
    Q_INVOKABLE void selectBandByText(const QString& id) { selectBandText(id); }
    Q_INVOKABLE void setBandEnabled(const QString& id, bool enabled);
    Q_INVOKABLE void toggleSolo(const QString& id);
    Q_INVOKABLE void toggleEnabled(const QString& id);
    Q_INVOKABLE void setBandDynamic(const QString& id, bool dynamic);
    Q_INVOKABLE void setBandType(const QString& id, int type);
    Q_INVOKABLE void commitFrequency(const QString& id, double frequency);
    Q_INVOKABLE void commitGain(const QString& id, double gainDB);
    Q_INVOKABLE void commitQ(const QString& id, double q);
    Q_INVOKABLE void commitThreshold(const QString& id, double thresholdDB);
    Q_INVOKABLE void setBandColor(const QString& id, const QColor& color);
    Q_INVOKABLE void clearBandColor(const QString& id);
    /// Whether the band's own colour is exactly `color` (false without one).
    Q_INVOKABLE bool hasBandColor(const QString& id, const QColor& color) const;
    Q_INVOKABLE void removeBand(const QString& id);
    Q_INVOKABLE void stepBandGain(const QString& id, bool up);
    Q_INVOKABLE void commitPreamp(double preampDB);
    Q_INVOKABLE QStringList filterTypeTitles() const;
    Q_INVOKABLE QString shapeSymbol(int type) const;
    /// The twelve swatches of the colour popover: name and colour.
    Q_INVOKABLE QVariantList swatches() const;

Q_SIGNALS:
    /// The stored equalizer (or the engine's state) changed.
    void changed();
    /// What the graph draws changed (stored or a drag in progress).
    void curveChanged();
    void selectionChanged();
    void overlayChanged();
    void graphOnScreenChanged();

private:
    void onControlChanged();
    void followEngine();
    void refreshSpectrum();
    template <class Edit>
    void editField(const QString& id, Edit&& edit);

    ExpertEQControl& control_;
    ExpertBandCards cards_;
    ExpertGraphNodes nodes_;
    design::SpectrumFeed spectrum_;
    design::EngineStatus engine_;
    design::CorrectionLayerViewModel correctionLayer_;
    std::optional<QUuid> selected_;
    int overlay_ = OverlayOff;
    bool graphOnScreen_ = false;
    /// The drag's band id and whether it moved since the last store.
    std::optional<QUuid> dragging_;
    bool dragPending_ = false;
    /// The live list with the dragged band's position; valid while dragging_.
    std::vector<ParametricBand> preview_;
    QTimer frameTimer_;
    int revision_ = 0;
    /// The snapshot values of the current curve, computed once per change.
    struct Snapshot {
        double curveOffsetDB = 0;
        std::pair<double, double> span{-18, 18};
    };
    mutable std::optional<Snapshot> snapshot_;
    const Snapshot& snapshot() const;
    void curveMoved();
    EQImporter* importer_ = nullptr;
    design::EQExportPanel* exporter_ = nullptr;
    PresetQuickAction* presetAction_ = nullptr;
};

} // namespace tavrin::pages::equalizer
