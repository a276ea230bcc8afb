/*
 * Feeds the analysis page from the hub and decides which streams run. Spectrogram and scope
 * changes pass through the shared frame pacer before they become signals or new map columns. The
 * map is fed incrementally, with a running count of the columns already handed over, while the
 * waterfall is rebuilt from the recent history whenever its properties are read. The style index
 * chooses between the two paths, so it has to be set before either is refreshed.
 */
#include "pages/analysis/AnalysisViewModel.h"

#include "design/FramePacer.h"
#include "design/WaterfallCanvas.h"
#include "pages/analysis/AnalysisTexts.h"

#include <algorithm>

namespace tavrin::pages::analysis {

namespace {
constexpr double kDimmed = 0.45;
/// Fractions of the history are levels from −60 to +6 dB.
constexpr double kFloorDB = -60.0;
// From −60 up to +6 dB; it must agree with the floor above, since both convert the same fractions.
constexpr double kSpanDB = 66.0;
} // namespace

AnalysisViewModel::AnalysisViewModel(AnalysisControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , spectrogram_(&control.hub(), AnalysisStream::spectrogram)
    , scope_(&control.hub(), AnalysisStream::scope) {
    connect(&control_, &AnalysisControl::changed, this, &AnalysisViewModel::changed);
    AnalysisHub& hub = control_.hub();
    // Drawn on the shared live clock, with the scope and any other live view.
    connect(&hub, &AnalysisHub::spectrogramRevisionChanged, this, [this] {
        design::FramePacer::instance().schedule(&spectrogram_, {this, &control_, &control_.hub()},
                                                [this] { spectrogramMoved(); });
    });
    connect(&hub.spectrum(), &SpectrumAnalyzer::displayRangeChanged, this,
            &AnalysisViewModel::rangeChanged);
    // The three scope signals share one pacer key and one callback, because correlation, verdict
    // and the other scope properties all notify through scopeChanged.
    for (auto signal : {&StereoScope::pointsChanged, &StereoScope::correlationChanged,
                        &StereoScope::hasSignalChanged})
        connect(&hub.scope(), signal, this, [this] {
            design::FramePacer::instance().schedule(&scope_, {this, &control_, &control_.hub()},
                                                    [this] { Q_EMIT scopeChanged(); });
        });
    connect(&spectrogram_, &AnalysisViewerRegistration::isRegisteredChanged, this,
            &AnalysisViewModel::registrationChanged);
}

void AnalysisViewModel::setOnScreen(bool onScreen) {
    onScreen_ = onScreen;
    spectrogram_.setOnScreen(onScreen);
    // The scope needs both conditions, so leaving the page drops it, and coming back restores it
    // only if its card was last in view. setScopeInView applies the same condition; keep the two
    // in step.
    scope_.setOnScreen(onScreen && scopeInView_);
}

void AnalysisViewModel::setScopeInView(bool inView) {
    if (inView == scopeInView_)
        return;
    scopeInView_ = inView;
    scope_.setOnScreen(onScreen_ && scopeInView_);
    Q_EMIT registrationChanged();
}

bool AnalysisViewModel::engineRunning() const {
    return control_.isEngineRunning();
}

double AnalysisViewModel::liveOpacity() const {
    return engineRunning() ? 1.0 : kDimmed;
}

bool AnalysisViewModel::overlayVisible() const {
    return control_.overlayVisible();
}

void AnalysisViewModel::setOverlayVisible(bool visible) {
    control_.setOverlayVisible(visible);
}

void AnalysisViewModel::setStyleIndex(int index) {
    // Only 0 and 1 are accepted; anything else, or the current style, leaves the map and its count
    // untouched.
    if (index < 0 || index > 1 || index == styleIndex_)
        return;
    styleIndex_ = index;
    Q_EMIT styleChanged();
    // The map went unfed while hidden: it starts again from the whole history.
    fedColumns_ = 0;
    if (map_)
        map_->clearColumns();
    // Refreshes the presentation just chosen: the map gets the history again, the waterfall gets
    // surfaceChanged.
    spectrogramMoved();
    // With style 0 the slices and offsets come back empty, and spectrogramMoved does not emit this
    // signal for the map.
    if (styleIndex_ == 0)
        Q_EMIT surfaceChanged(); // empties the hidden surface once
}

void AnalysisViewModel::feedMap(QObject* canvas) {
    // A null or a canvas of another type gives null here, which stops the feeding. The count
    // restarts because a new canvas holds none of the history.
    map_ = qobject_cast<design::WaterfallCanvas*>(canvas);
    fedColumns_ = 0;
    if (map_)
        map_->clearColumns();
    feedNewColumns();
}

void AnalysisViewModel::spectrogramMoved() {
    if (styleIndex_ == 0)
        feedNewColumns();
    else
        Q_EMIT surfaceChanged();
    const QString value = spectrogramAccessibleValue();
    // Signalled only when the words differ: on the map, 31 to 60 columns all read as 1 second, so
    // those updates stay silent.
    if (value != accessibleValue_) {
        accessibleValue_ = value;
        Q_EMIT accessibleValueChanged();
    }
}

void AnalysisViewModel::feedNewColumns() {
    // The count stands still while the waterfall is shown; setStyleIndex resets it on the way
    // back.
    if (!map_ || styleIndex_ != 0)
        return;
    const SpectrogramHistory& history = control_.hub().spectrogram();
    const std::int64_t pushed = history.pushedColumns();
    // The total normally only grows, so a smaller one means the columns on the canvas belong to a
    // history that is gone.
    if (pushed < fedColumns_) { // emptied since
        map_->clearColumns();
        fedColumns_ = 0;
    }
    // With 100 fed and 103 pushed, 3 are fresh. After a long gap the number is capped at what the
    // history holds, which also keeps the cast to int in range.
    const auto fresh = int(std::min<std::int64_t>(pushed - fedColumns_, history.columns()));
    if (fresh > 0) {
        const auto columns = history.recent(fresh);
        map_->pushColumns(columns.data(), int(columns.size()) / history.binCount());
    }
    // Set to the total rather than raised by the number sent, so columns that had already left the
    // history are not asked for again.
    fedColumns_ = pushed;
}

double AnalysisViewModel::spectrogramHeight() const {
    return styleIndex_ == 0 ? 300 : 440;
}

QString AnalysisViewModel::footnote() const {
    return styleIndex_ == 0
               ? tr("Frequency runs left to right, time runs downward with this moment at the "
                    "top, and color is level on the dB scale at the right. Measured after the "
                    "equalizer, so this is the sound leaving Tavrin.")
               : tr("Frequency runs left to right, time recedes away from you with this moment "
                    "at the front, and level is both height and color on the dB scale at the "
                    "right. A loud moment at the front can hide quieter ones behind it, which "
                    "the map never does. Measured after the equalizer, so this is the sound "
                    "leaving Tavrin.");
}

QString AnalysisViewModel::footnoteSymbol() const {
    return styleIndex_ == 0 ? QStringLiteral("clock.arrow.trianglehead.counterclockwise.rotate.90")
                            : QStringLiteral("square.stack.3d.down.right");
}

QVariantList AnalysisViewModel::waterfallSlices() const {
    QVariantList slices;
    if (styleIndex_ != 1)
        return slices;
    const auto values = control_.hub().spectrogram().recent(kWaterfallColumns);
    const int bins = SpectrogramHistory::kBins;
    // The values lie in one flat run, one column after another; the condition leaves out an
    // incomplete column at the end.
    for (std::size_t start = 0; start + bins <= values.size(); start += bins) {
        QList<double> slice;
        slice.reserve(bins);
        // A fraction of 0 becomes −60 dB, 0.5 becomes −27 and 1 becomes +6.
        for (int i = 0; i < bins; ++i)
            slice << values[start + static_cast<std::size_t>(i)] * kSpanDB + kFloorDB;
        // Wrapped in a variant so that each slice stays one nested entry of the outer list.
        slices << QVariant::fromValue(slice);
    }
    return slices;
}

QList<double> AnalysisViewModel::waterfallOffsets() const {
    QList<double> offsets;
    if (styleIndex_ != 1)
        return offsets;
    // Capped like the slices so that the offsets pair with them by index; 80 columns run from 0 to
    // 2.607 seconds.
    const int columns = std::min(control_.hub().spectrogram().filledColumns(), kWaterfallColumns);
    for (int i = 0; i < columns; ++i)
        offsets << i * kColumnSeconds;
    return offsets;
}

QString AnalysisViewModel::spectrogramAccessibleValue() const {
    const int columns = control_.hub().spectrogram().filledColumns();
    return styleIndex_ == 0 ? mapAccessibleValue(columns) : waterfallAccessibleValue(columns);
}

double AnalysisViewModel::minHz() const {
    return control_.hub().spectrum().displayMinHz();
}

double AnalysisViewModel::maxHz() const {
    return control_.hub().spectrum().displayMaxHz();
}

QObject* AnalysisViewModel::scope() const {
    return &control_.hub().scope();
}

double AnalysisViewModel::correlation() const {
    // Without a signal the last measured correlation is not shown; the bar rests at the centre.
    return hasSignal() ? static_cast<double>(control_.hub().scope().correlation()) : 0.0;
}

bool AnalysisViewModel::hasSignal() const {
    return control_.hub().scope().hasSignal();
}

QString AnalysisViewModel::verdict() const {
    return correlationVerdict(control_.hub().scope().correlation(), hasSignal());
}

QString AnalysisViewModel::goniometerAccessibleValue() const {
    // Goes by the points themselves, not hasSignal, so the text follows what there is to draw.
    return control_.hub().scope().points().empty() ? tr("No signal")
                                                   : tr("Showing the live stereo image");
}

} // namespace tavrin::pages::analysis

#include "moc_AnalysisViewModel.cpp"
