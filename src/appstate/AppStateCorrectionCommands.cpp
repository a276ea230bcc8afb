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
constexpr double kMinCorrectionHz = 25.0;
constexpr double kMaxBoostDB = 6.0;
constexpr double kMaxCutDB = 12.0;
constexpr double kMinImprovementDB = 0.15;
constexpr double kMaxCorrectionHzStep = 0.5;

/// The locale's medium date: its long form without the weekday and with the month
/// abbreviated ("Dec 14, 2026" in English).
QString mediumDate(const QDate& date) {
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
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
    if (model.compare(brand, Qt::CaseInsensitive) == 0 ||
        model.startsWith(brand + u' ', Qt::CaseInsensitive))
        return model;
    return brand + u' ' + model;
}

// Kept out of line: inlined, GCC 12 takes the moved-from empty path for a read of
// uninitialized storage.
[[gnu::noinline]] MeasurementState withCalibrationPath(const MeasurementState& state,
                                                       std::optional<QString> path) {
    MeasurementState result = state;
    result.calibrationPath.swap(path);
    return result;
}

long long wholeHz(double hz) {
    return std::isfinite(hz) ? static_cast<long long>(hz) : 0;
}
} // namespace

// --- Headphone apply destination ------------------------------------------------------------

const std::array<AppState::HeadphoneApplyDestination, 2>&
AppState::allHeadphoneApplyDestinations() {
    static const std::array<HeadphoneApplyDestination, 2> all{
        HeadphoneApplyDestination::replaceEqualizer, HeadphoneApplyDestination::correctionLayer};
    return all;
}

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
    return headphoneApplyDestination(correction_.applyDestination)
        .value_or(HeadphoneApplyDestination::replaceEqualizer);
}

void AppState::setHeadphoneApplyDestination(HeadphoneApplyDestination destination) {
    const QString raw = rawValue(destination);
    if (correction_.applyDestination == raw)
        return;
    CorrectionState next = correction_;
    next.applyDestination = raw;
    setCorrection(std::move(next));
}

// --- Correction layer ------------------------------------------------------------------------

void AppState::applyHeadphoneCorrection(const HeadphoneEntry& entry,
                                        HeadphoneApplyDestination destination) {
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
        next.applyDestination = correction_.applyDestination;
        setCorrection(std::move(next));
    }
    setAppliedHeadphoneID(QString::fromStdString(entry.id));
    setApplyingHeadphonePreset(false);
}

void AppState::applyParametricCurve(const ParametricEQCurve& curve) {
    pendingExpertImport_ = curve;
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
    next.sourceID.reset();
    // A fit stays within its limits already; a curve from elsewhere is held to them.
    next.params.bands = ExpertEQParams::clampedBands(params.bands);
    next.params.preampDB = ExpertEQParams::clampedPreampDB(params.preampDB);
    next.applyDestination = correction_.applyDestination;
    setCorrection(std::move(next));
}

// --- Room measurement settings ---------------------------------------------------------------

void AppState::setRoomTarget(RoomTarget target) {
    if (measurement_.target == target)
        return;
    MeasurementState next = measurement_;
    next.target = target;
    setMeasurement(std::move(next));
}

void AppState::setMaxCorrectionHz(double hz) {
    if (!std::isfinite(hz))
        return;
    const double clamped =
        std::clamp(hz, MeasurementState::minMaxCorrectionHz, MeasurementState::maxMaxCorrectionHz);
    if (!(std::abs(clamped - measurement_.maxCorrectionHz) > kMaxCorrectionHzStep))
        return;
    MeasurementState next = measurement_;
    next.maxCorrectionHz = clamped;
    setMeasurement(std::move(next));
}

void AppState::setMicCalibrationFile(const QString& path) {
    cachedMicCalibration_.reset();
    setMeasurement(withCalibrationPath(measurement_, path));
}

void AppState::clearMicCalibration() {
    cachedMicCalibration_.reset();
    if (!measurement_.calibrationPath)
        return;
    setMeasurement(withCalibrationPath(measurement_, std::nullopt));
}

std::optional<MicCalibration> AppState::loadMicCalibration() {
    const auto& path = measurement_.calibrationPath;
    if (!path)
        return std::nullopt;
    if (cachedMicCalibration_ && cachedMicCalibration_->first == *path)
        return cachedMicCalibration_->second;
    // The file is outside input: no symlink, a regular file of bounded size, UTF-8.
    MicCalibrationLoad loaded = tavrin::loadMicCalibration(*path);
    if (!loaded.error.isEmpty())
        log().info("Microphone calibration not used: {}", loaded.error.toStdString());
    cachedMicCalibration_ = std::make_pair(*path, loaded.calibration);
    return loaded.calibration;
}

std::optional<RoomFit::Result> AppState::roomFitResult() const {
    const auto measured = measurementSession_->averagedMagnitudeDB();
    if (!measured)
        return std::nullopt;
    RoomFit::Options options;
    options.target = measurement_.target;
    options.customTarget.reset();
    options.maxCorrectionHz = measurement_.maxCorrectionHz;
    options.minCorrectionHz = kMinCorrectionHz;
    options.maxBands = measurement_.maxBands;
    options.maxBoostDB = kMaxBoostDB;
    options.maxCutDB = kMaxCutDB;
    options.minImprovementDB = kMinImprovementDB;
    return RoomFit::fit(*measured, options, engine_->chainRate());
}

QString AppState::roomCorrectionSummary(const RoomFit::Result& result) {
    if (result.params.bands.empty())
        return stateText(
            "Your room is already within tolerance of the target. No correction needed.");
    return stateText(
               "%1 filter(s) between %2 and %3 Hz. After correction the response stays within "
               "%4 dB of the target across that range.")
        .arg(static_cast<qlonglong>(result.params.bands.size()))
        .arg(wholeHz(result.correctedRange.lower))
        .arg(wholeHz(result.correctedRange.upper))
        .arg(QString::asprintf("%.1f", result.worstErrorDB));
}

// --- Measurement wiring ----------------------------------------------------------------------

void AppState::setMeasurementPlaybackSource(std::shared_ptr<EngineInputSource> source) {
    measurementPlaybackSource_ = std::move(source);
}

} // namespace tavrin
