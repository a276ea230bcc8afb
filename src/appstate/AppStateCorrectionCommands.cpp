/*
 * Applies corrective curves either to the equalizer or to a separate correction layer, and maps
 * the choice between the two to stored text and display strings. A headphone entry can go both
 * ways: applyParametricCurve puts its curve into a copy of the equalizer state, or a new
 * CorrectionState is built and handed to setCorrection. A room correction takes the second way.
 * The chosen destination lives as raw text inside correction_, so code that builds a new
 * CorrectionState has to carry it over.
 */
#include "appstate/AppState.h"
#include "appstate/StateText.h"
#include "audioengine/AudioEngine.h"
#include "engine/dsp/Clamp.h"
#include "features/measurement/MeasurementSession.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

/// The locale's medium date: its long form without the weekday and with the month
/// abbreviated ("Dec 14, 2026" in English).
QString mediumDate(const QDate& date) {
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    // An English "dddd, MMMM d, yyyy" loses "dddd, " here and becomes "MMM d, yyyy" on the next
    // step. The final trim removes the space left over where a locale puts the weekday last.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

// The catalogue writes the full name as the model ("Sennheiser HD 650"), brand included;
// the brand is put in front only when the model does not already start with it.
QString headphoneLabel(const HeadphoneEntry& entry) {
    const QString brand = QString::fromStdString(entry.brand).trimmed();
    const QString model = QString::fromStdString(entry.model).trimmed();
    if (brand.isEmpty())
        return model;
    // The space after the brand makes it match as a whole word, in any case. With the brand
    // "Acme", the model "acme X1" is returned as it is, while "Acmeton 5" becomes "Acme Acmeton
    // 5".
    if (model.compare(brand, Qt::CaseInsensitive) == 0 ||
        model.startsWith(brand + u' ', Qt::CaseInsensitive))
        return model;
    return brand + u' ' + model;
}

} // namespace

// --- Headphone apply destination ------------------------------------------------------------

const std::array<AppState::HeadphoneApplyDestination, 2>&
AppState::allHeadphoneApplyDestinations() {
    // Static because a reference to it is returned. headphoneApplyDestination(raw) searches this
    // list, so a destination left out of it could not be read back from its text.
    static const std::array<HeadphoneApplyDestination, 2> all{
        HeadphoneApplyDestination::replaceEqualizer, HeadphoneApplyDestination::correctionLayer};
    return all;
}

// This text is what correction_ stores. If a string changed, choices stored under the old one
// would no longer be recognised and would read as replaceEqualizer.
QString AppState::rawValue(HeadphoneApplyDestination destination) {
    switch (destination) {
    case HeadphoneApplyDestination::correctionLayer:
        return QStringLiteral("correctionLayer");
    case HeadphoneApplyDestination::replaceEqualizer:
        break;
    }
    return QStringLiteral("replaceEqualizer");
}

std::optional<AppState::HeadphoneApplyDestination>
AppState::headphoneApplyDestination(const QString& raw) {
    for (const HeadphoneApplyDestination destination : allHeadphoneApplyDestinations()) {
        if (rawValue(destination) == raw)
            return destination;
    }
    return std::nullopt;
}

QString AppState::title(HeadphoneApplyDestination destination) {
    return destination == HeadphoneApplyDestination::correctionLayer
               ? stateText("Apply as Correction Layer")
               : stateText("Replace Equalizer");
}

QString AppState::detail(HeadphoneApplyDestination destination) {
    return destination == HeadphoneApplyDestination::correctionLayer
               ? stateText(
                     "Keeps your own equalizer settings. The correction sits underneath, with "
                     "its own switch.")
               : stateText("Loads the correction into the equalizer, replacing what is there now.");
}

AppState::HeadphoneApplyDestination AppState::headphoneApplyDestination() const {
    // Text that matches no destination exactly, including case, counts as replaceEqualizer.
    return headphoneApplyDestination(correction_.applyDestination)
        .value_or(HeadphoneApplyDestination::replaceEqualizer);
}

void AppState::setHeadphoneApplyDestination(HeadphoneApplyDestination destination) {
    const QString raw = rawValue(destination);
    // The raw text is compared, not the destination it resolves to, so unrecognised text is
    // overwritten even when replaceEqualizer is chosen.
    if (correction_.applyDestination == raw)
        return;
    CorrectionState next = correction_;
    next.applyDestination = raw;
    setCorrection(std::move(next));
}

// --- Correction layer ------------------------------------------------------------------------

void AppState::applyHeadphoneCorrection(const HeadphoneEntry& entry,
                                        HeadphoneApplyDestination destination) {
    // The flag goes up before either branch and comes down after the applied id is set, so the
    // whole change happens in between.
    setApplyingHeadphonePreset(true);
    if (destination == HeadphoneApplyDestination::replaceEqualizer) {
        applyParametricCurve(entry.curve());
    } else {
        CorrectionState next;
        next.schemaVersion = CorrectionState::currentSchemaVersion;
        next.isEnabled = true;
        next.label = headphoneLabel(entry);
        next.sourceID = QString::fromStdString(entry.id);
        next.params = ParametricTextIO::expertParams(entry.filters, entry.preampDB);
        // `next` starts from defaults, so without this line the user's stored choice would be
        // lost. The `destination` argument steers this one call and is not stored.
        next.applyDestination = correction_.applyDestination;
        setCorrection(std::move(next));
    }
    setAppliedHeadphoneID(QString::fromStdString(entry.id));
    setApplyingHeadphonePreset(false);
}

void AppState::applyParametricCurve(const ParametricEQCurve& curve) {
    // Set before setEQ, so whatever runs during that call already finds the new curve.
    pendingExpertImport_ = curve;
    // Starting from the current state keeps the settings not assigned below. The curve replaces
    // only the expert parameters, and the equalizer is taken out of bypass so that it can be
    // heard.
    EQState next = equalizer_->eq();
    next.mode = EQMode::expert;
    next.isBypassed = false;
    next.expert = ParametricTextIO::expertParams(curve.filters, curve.preampDB);
    equalizer_->setEQ(std::move(next));
}

void AppState::setCorrectionEnabled(bool enabled) {
    if (correction_.isEnabled == enabled)
        return;
    CorrectionState next = correction_;
    next.isEnabled = enabled;
    setCorrection(std::move(next));
}

QString AppState::roomCorrectionLabel(const QDate& date) {
    return stateText("Room measurement, ") + mediumDate(date);
}

void AppState::applyRoomCorrection(const ExpertEQParams& params) {
    CorrectionState next;
    next.schemaVersion = CorrectionState::currentSchemaVersion;
    next.isEnabled = true;
    next.label = roomCorrectionLabel(QDate::currentDate());
    // A measurement has no catalogue entry to point to, so the source id stays empty.
    next.sourceID.reset();
    // A fit stays within its limits already; a curve from elsewhere is held to them.
    next.params.bands = ExpertEQParams::clampedBands(params.bands);
    next.params.preampDB = ExpertEQParams::clampedPreampDB(params.preampDB);
    next.applyDestination = correction_.applyDestination;
    setCorrection(std::move(next));
}

// --- Measurement wiring ----------------------------------------------------------------------

void AppState::setMeasurementPlaybackSource(std::shared_ptr<EngineInputSource> source) {
    measurementPlaybackSource_ = std::move(source);
}

} // namespace tavrin
