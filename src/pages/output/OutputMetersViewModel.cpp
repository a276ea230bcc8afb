/*
 * Feeds the meters card from the analysis hub's shared meter and keeps the card registered as a
 * viewer of it. Getters read the meter directly and format on the spot, so no level is stored here
 * and a signal only tells QML to read again. Engine state and visibility go into the registration,
 * while level changes pass through the frame pacer and only while the card is on screen.
 */
#include "pages/output/OutputMetersViewModel.h"

#include "design/FramePacer.h"
#include "pages/output/OutputTexts.h"

#include <QVariantMap>

namespace tavrin::pages::output {

OutputMetersViewModel::OutputMetersViewModel(OutputControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , registration_(&control.analysisHub(), AnalysisStream::meters) {
    // Needed once by hand, because `changed` reports only what happens after the connection is
    // made; an engine already running would otherwise go unnoticed until the next change.
    registration_.setActive(control_.isEngineRunning());
    connect(&control_, &OutputControl::changed, this, [this] {
        // The card counts as a viewer only while the engine runs.
        registration_.setActive(control_.isEngineRunning());
        Q_EMIT changed();
    });
    connect(&registration_, &AnalysisViewerRegistration::isRegisteredChanged, this,
            &OutputMetersViewModel::registrationChanged);
    connect(&registration_, &AnalysisViewerRegistration::onScreenChanged, this,
            &OutputMetersViewModel::registrationChanged);
    // The lambdas below keep this raw pointer, so the hub's meter has to live as long as the
    // connections do.
    OutputMeter* live = &control_.analysisHub().meter();
    // Another viewer (the floating overlay, the tray panel) may keep the meter running:
    // a card out of view still asks for no frames, and catches up as it comes back.
    for (auto signal : {&OutputMeter::levelsChanged, &OutputMeter::truePeakHoldDBChanged,
                        &OutputMeter::clipTotalChanged})
        connect(live, signal, this, [this, live] {
            if (registration_.onScreen())
                design::FramePacer::instance().schedule(this, {this, &control_, live},
                                                        [this] { Q_EMIT levelsChanged(); });
        });
    // Level signals that arrived out of view were dropped, not queued. One emission is enough to
    // catch up, since the getters read the meter's present values.
    connect(&registration_, &AnalysisViewerRegistration::onScreenChanged, this, [this] {
        if (registration_.onScreen())
            Q_EMIT levelsChanged();
    });
}

const OutputMeter& OutputMetersViewModel::meter() const {
    return control_.analysisHub().meter();
}

void OutputMetersViewModel::setOnScreen(bool onScreen) {
    registration_.setOnScreen(onScreen);
}

bool OutputMetersViewModel::engineRunning() const {
    return control_.isEngineRunning();
}

int OutputMetersViewModel::styleIndex() const {
    // Has to agree with the order of `allMeterStyles`, which `setStyleIndex` and `styleTitles`
    // follow: the needles must stay at position 1, or the picker would show one style and set
    // another.
    return control_.meterStyle() == MeterStyle::needles ? 1 : 0;
}

void OutputMetersViewModel::setStyleIndex(int index) {
    // Also turns away −1, which a QML picker reports when nothing is selected; cast to an unsigned
    // index it would become a huge number.
    if (index < 0 || index >= static_cast<int>(allMeterStyles.size()))
        return;
    control_.setMeterStyle(allMeterStyles[static_cast<std::size_t>(index)]);
}

QStringList OutputMetersViewModel::styleTitles() const {
    QStringList titles;
    for (MeterStyle style : allMeterStyles)
        titles << meterStyleTitle(style);
    return titles;
}

double OutputMetersViewModel::peakLDB() const {
    return meter().peakLDB();
}
double OutputMetersViewModel::peakRDB() const {
    return meter().peakRDB();
}
double OutputMetersViewModel::rmsLDB() const {
    return meter().rmsLDB();
}
double OutputMetersViewModel::rmsRDB() const {
    return meter().rmsRDB();
}
QString OutputMetersViewModel::momentaryText() const {
    return loudnessValueText(meter().lufsMomentary());
}
QString OutputMetersViewModel::shortTermText() const {
    return loudnessValueText(meter().lufsShortTerm());
}
QString OutputMetersViewModel::truePeakText() const {
    // The namespace is spelled out because the member of the same name hides the free function; a
    // bare call would find the member, which takes no argument, and not compile.
    return output::truePeakText(meter().truePeakHoldDB());
}
bool OutputMetersViewModel::truePeakHot() const {
    return output::truePeakIsHot(meter().truePeakHoldDB());
}
qint64 OutputMetersViewModel::clipTotal() const {
    return meter().clipTotal();
}
QString OutputMetersViewModel::clipText() const {
    return tr("%1 clipped samples").arg(meter().clipTotal());
}
bool OutputMetersViewModel::limiterActive() const {
    return limiterIsActive(meter().gainReductionDB());
}
QString OutputMetersViewModel::limiterText() const {
    return output::limiterText(meter().gainReductionDB());
}
QString OutputMetersViewModel::limiterAccessibleValue() const {
    return output::limiterAccessibleValue(meter().gainReductionDB());
}
bool OutputMetersViewModel::canReset() const {
    // Either a held peak above the floor or a counted clip is enough. A hold exactly at the floor
    // counts as nothing to reset.
    return meter().truePeakHoldDB() > kMeterFloorDB || meter().clipTotal() > 0;
}
QString OutputMetersViewModel::leftBarAccessibleValue() const {
    return barAccessibleValue(meter().rmsLDB(), meter().peakLDB());
}
QString OutputMetersViewModel::rightBarAccessibleValue() const {
    return barAccessibleValue(meter().rmsRDB(), meter().peakRDB());
}
QString OutputMetersViewModel::leftVUAccessibleValue() const {
    return vuAccessibleValue(meter().rmsLDB(), meter().peakLDB());
}
QString OutputMetersViewModel::rightVUAccessibleValue() const {
    return vuAccessibleValue(meter().rmsRDB(), meter().peakRDB());
}
QString OutputMetersViewModel::vuHelp() const {
    return vuHelpText();
}

QVariantList OutputMetersViewModel::scaleMarks() const {
    QVariantList marks;
    // Both ends are labelled here, while the bar draws ticks only at the four inner levels, so a
    // changed level has to be changed there too. On the linear 60 dB scale, −12 gives a fraction
    // of 0.8 and −6 gives 0.9.
    for (double db : {-60.0, -40.0, -20.0, -12.0, -6.0, 0.0})
        marks << QVariantMap{{QStringLiteral("fraction"), barFraction(db)},
                             {QStringLiteral("text"),
                              db == 0.0 ? QStringLiteral("0") : QString::asprintf("%.0f", db)}};
    return marks;
}

void OutputMetersViewModel::resetHolds() {
    // Acts on the shared meter, so the holds are cleared for its other viewers as well. Nothing is
    // emitted here: the card hears of it through the meter's own signals, connected in the
    // constructor.
    control_.analysisHub().meter().resetHolds();
}

} // namespace tavrin::pages::output

#include "moc_OutputMetersViewModel.cpp"
