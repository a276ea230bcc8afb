/*
 * Declares the object the measurement page binds to. QML reads it through properties that share
 * three notify signals: changed() for results and settings, liveChanged() for progress and level,
 * decayChanged() for the decay card. A change in the control runs the private refresh(), which
 * refills the cached members and emits all three. The commands pass the user's choices to the
 * control, and pageShown() and pageLeft() have to be called as the page comes and goes for the
 * microphone name and a running take to follow it.
 */
#pragma once

#include "design/EQExportPanel.h"
#include "pages/measurement/MeasurementControl.h"
#include "pages/measurement/TakeListModel.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::measurement {

/// The room measurement page's model: the measure card, the result with its chart and
/// fit, the decay card and the settings. Keeps only view state (the decay card's style
/// and map, whether this page started the take); everything else is read from the
/// control on every change. [main thread]
class MeasurementViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    // Measure card.
    Q_PROPERTY(bool hasTakes READ hasTakes NOTIFY changed)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
    Q_PROPERTY(QString cardHint READ cardHint NOTIFY changed)
    Q_PROPERTY(bool isMeasuring READ isMeasuring NOTIFY changed)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(QString buttonHelp READ buttonHelp NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY liveChanged)
    Q_PROPERTY(QString levelText READ levelText NOTIFY liveChanged)
    Q_PROPERTY(bool levelHeard READ levelHeard NOTIFY liveChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(QString microphoneLine READ microphoneLine NOTIFY changed)
    Q_PROPERTY(QString permissionLine READ permissionLine NOTIFY changed)
    Q_PROPERTY(QString permissionSymbol READ permissionSymbol NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* takes READ takes CONSTANT)
    // Result.
    Q_PROPERTY(QList<double> measured READ measured NOTIFY changed)
    Q_PROPERTY(QList<double> target READ target NOTIFY changed)
    Q_PROPERTY(QList<double> corrected READ corrected NOTIFY changed)
    Q_PROPERTY(bool hasFit READ hasFit NOTIFY changed)
    Q_PROPERTY(tavrin::design::EQExportPanel* exporter READ exporter CONSTANT)
    Q_PROPERTY(QString fitSummary READ fitSummary NOTIFY changed)
    Q_PROPERTY(bool isApplied READ isApplied NOTIFY changed)
    // Decay.
    Q_PROPERTY(bool hasDecay READ hasDecay NOTIFY decayChanged)
    Q_PROPERTY(int decayStyle READ decayStyle WRITE setDecayStyle NOTIFY decayChanged)
    Q_PROPERTY(int decayPreset READ decayPreset WRITE setDecayPreset NOTIFY decayChanged)
    Q_PROPERTY(QList<float> decayValues READ decayValues NOTIFY decayChanged)
    Q_PROPERTY(int decayBins READ decayBins NOTIFY decayChanged)
    Q_PROPERTY(int decayRows READ decayRows NOTIFY decayChanged)
    Q_PROPERTY(double decayTimeSpan READ decayTimeSpan NOTIFY decayChanged)
    Q_PROPERTY(double decayMinHz READ decayMinHz NOTIFY decayChanged)
    Q_PROPERTY(double decayMaxHz READ decayMaxHz NOTIFY decayChanged)
    Q_PROPERTY(QVariantList decaySlices READ decaySlices NOTIFY decayChanged)
    Q_PROPERTY(QList<double> decaySliceOffsets READ decaySliceOffsets NOTIFY decayChanged)
    Q_PROPERTY(double decayReliableHz READ decayReliableHz NOTIFY decayChanged)
    Q_PROPERTY(QVariant decaySmoothing READ decaySmoothing NOTIFY decayChanged)
    Q_PROPERTY(QString decayAccessibleValue READ decayAccessibleValue NOTIFY decayChanged)
    Q_PROPERTY(QString decayExplanation READ decayExplanation NOTIFY decayChanged)
    Q_PROPERTY(QString modesNote READ modesNote NOTIFY decayChanged)
    Q_PROPERTY(QString headroomText READ headroomText NOTIFY decayChanged)
    Q_PROPERTY(QString headroomSymbol READ headroomSymbol NOTIFY decayChanged)
    Q_PROPERTY(bool headroomWarns READ headroomWarns NOTIFY decayChanged)
    Q_PROPERTY(QString reliableNote READ reliableNote NOTIFY decayChanged)
    // Settings.
    Q_PROPERTY(int targetIndex READ targetIndex NOTIFY changed)
    Q_PROPERTY(QString targetDetail READ targetDetail NOTIFY changed)
    Q_PROPERTY(double maxCorrectionHz READ maxCorrectionHz NOTIFY changed)
    Q_PROPERTY(QString maxCorrectionText READ maxCorrectionText NOTIFY changed)
    Q_PROPERTY(QString maxCorrectionSpoken READ maxCorrectionSpoken NOTIFY changed)
    Q_PROPERTY(double maxCorrectionBar READ maxCorrectionBar NOTIFY changed)
    Q_PROPERTY(QString calibrationLine READ calibrationLine NOTIFY changed)
    Q_PROPERTY(bool hasCalibration READ hasCalibration NOTIFY changed)
    Q_PROPERTY(double startHz READ startHz NOTIFY changed)
    Q_PROPERTY(double endHz READ endHz NOTIFY changed)
    Q_PROPERTY(double irSeconds READ irSeconds NOTIFY changed)
    Q_PROPERTY(double smoothing READ smoothing NOTIFY changed)

public:
    /// `control` outlives the model.
    explicit MeasurementViewModel(MeasurementControl& control, QObject* parent = nullptr);
    /// A take this page started ends when the page goes.
    ~MeasurementViewModel() override;

    bool hasTakes() const { return !control_.takes().empty(); }
    QString cardTitle() const;
    QString cardHint() const;
    bool isMeasuring() const { return control_.isMeasuring(); }
    QString buttonTitle() const;
    // Stays enabled during a take whatever the engine does, since the same button is then Stop.
    bool buttonEnabled() const { return isMeasuring() || control_.isEngineRunning(); }
    QString buttonHelp() const;
    double progress() const;
    QString levelText() const;
    bool levelHeard() const;
    QString failure() const { return control_.lastFailure().value_or(QString()); }
    QString microphoneLine() const;
    QString permissionLine() const;
    QString permissionSymbol() const;
    // The pointer stays the same for the model's lifetime, so the property can be CONSTANT;
    // changes to the rows are the list model's to announce.
    QAbstractListModel* takes() { return &takes_; }
    const TakeListModel& takeRows() const { return takes_; }

    QList<double> measured() const;
    QList<double> target() const;
    // Empty without a fit, and also when the averaged curve does not have the room grid's length.
    QList<double> corrected() const;
    bool hasFit() const { return fit_.has_value(); }
    /// The fitted correction as filter text; GraphicEQ at the engine's rate.
    design::EQExportPanel* exporter() { return &exporter_; }
    QString fitSummary() const;
    bool isApplied() const;

    // True only for a map with at least one slice; while false, the getters for the map's data
    // return empty values, zeros or fixed defaults.
    bool hasDecay() const;
    // 0 is the flat map and 1 the surface, as the explanation for each describes them. The setter
    // ignores other values.
    int decayStyle() const { return decayStyle_; }
    void setDecayStyle(int style);
    // 0 asks for the detail map, 1 for the bass modes; setting it fetches the other map at once.
    int decayPreset() const { return decayPreset_; }
    void setDecayPreset(int preset);
    // Row after row, decayRows() times decayBins() cells: with 3 rows of 4 bins, bin 1 of row 2,
    // counted from 0, is cell 9. It can be empty while both counts are not, when slices differ in
    // length.
    QList<float> decayValues() const;
    int decayBins() const;
    int decayRows() const;
    // The last slice's offset in seconds, where decaySpanMs() gives whole milliseconds.
    double decayTimeSpan() const;
    double decayMinHz() const;
    double decayMaxHz() const;
    QVariantList decaySlices() const;
    QList<double> decaySliceOffsets() const;
    double decayReliableHz() const;
    QVariant decaySmoothing() const;
    QString decayAccessibleValue() const;
    QString decayExplanation() const;
    /// Empty unless the bass map is shown.
    QString modesNote() const;
    /// Empty without headroom.
    QString headroomText() const;
    QString headroomSymbol() const;
    bool headroomWarns() const;
    QString reliableNote() const;

    /// 0 flat, 1 natural tilt, −1 for a custom target (no segment selected).
    int targetIndex() const;
    QString targetDetail() const;
    double maxCorrectionHz() const { return control_.settings().maxCorrectionHz; }
    QString maxCorrectionText() const;
    QString maxCorrectionSpoken() const;
    double maxCorrectionBar() const;
    QString calibrationLine() const;
    bool hasCalibration() const { return calibrationLabel_.has_value(); }
    double startHz() const { return control_.settings().startHz; }
    double endHz() const { return control_.settings().endHz; }
    double irSeconds() const { return control_.settings().irSeconds; }
    double smoothing() const { return control_.settings().smoothingFraction; }

    /// The button: a take, or Stop while one runs.
    Q_INVOKABLE void measureOrStop();
    Q_INVOKABLE void removeTake(int row);
    Q_INVOKABLE void clearTakes();
    Q_INVOKABLE void applyCorrection();
    Q_INVOKABLE void chooseTarget(int index);
    // Both ways of setting the limit end in the same control call: this one takes hertz, the bar
    // version a position from 0 to 1. Non-finite input is ignored.
    Q_INVOKABLE void commitMaxCorrectionHz(double hz);
    Q_INVOKABLE void moveMaxCorrectionBar(double position);
    Q_INVOKABLE void loadCalibration(const QUrl& file);
    Q_INVOKABLE void removeCalibration();
    // This and the three commits below go through commitSettings(), which normalizes before it
    // stores, so a field may show another value than was typed.
    Q_INVOKABLE void commitStartHz(double hz);
    Q_INVOKABLE void commitEndHz(double hz);
    Q_INVOKABLE void commitIRSeconds(double seconds);
    Q_INVOKABLE void commitSmoothing(double fraction);
    /// The page came on screen / went away.
    Q_INVOKABLE void pageShown();
    Q_INVOKABLE void pageLeft();

Q_SIGNALS:
    // Also emitted when a typed setting normalizes to the stored one, so a listener must not take
    // it as proof of new data.
    void changed();
    void liveChanged();
    void decayChanged();

private:
    void refresh();
    void commitSettings(MeasurementState next);
    std::optional<RoomMeasurement::DecayMap> shownMap() const;

    MeasurementControl& control_;
    TakeListModel takes_;
    // The fit behind the summary, the corrected curve, the export and applyCorrection(). Holding
    // it means they use one result and reading a property does not refit.
    std::optional<RoomFit::Result> fit_;
    std::vector<double> measured_;
    // Held because asking the control for it can mean loading the calibration.
    std::optional<QString> calibrationLabel_;
    // The map for decayPreset_, so the two must change together, as in setDecayPreset() and
    // refresh(). Getters read it through shownMap(), which leaves out a map without slices.
    std::optional<RoomMeasurement::DecayMap> map_;
    int decayStyle_ = 0;
    int decayPreset_ = 0;
    // Set when measureOrStop() starts a take and cleared by pageLeft(), which cancels only while
    // it is set.
    bool startedHere_ = false;
    // Its callback reads control_ and fit_, so it is declared after them: they are built before it
    // and destroyed after it.
    design::EQExportPanel exporter_;
};

} // namespace tavrin::pages::measurement
