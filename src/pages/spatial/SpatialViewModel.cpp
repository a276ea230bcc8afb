/*
 * Builds what the spatial page shows from the settings held by the control and sends edits back to
 * it. Reads go through the control each time; after a change its signal first refreshes the engine
 * status and then tells the bindings. The control takes some settings only in pairs or as a whole
 * struct, so those setters read the current values and replace just one. Room figures come from a
 * fixed table picked by the environment, while delays and angles are worked out from the stored
 * numbers.
 */
#include "pages/spatial/SpatialViewModel.h"

#include "state/SpatialEnvironment.h"

#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::pages::spatial {

namespace {

/// The reverb settings of each room, in the order of the environments: the stage uses
/// the same (its comb feedback is 0.28 × size + 0.7).
struct RoomParameters {
    double roomSize;
    double preDelayMs;
    double width;
};
// Found by the environment's numeric value, so a new environment needs its row at the same
// position. Value 1 gives size 0.52, a pre-delay of 12 ms and full width.
constexpr RoomParameters kRooms[] = {
    {0.3, 6, 0.85}, {0.52, 12, 1.0}, {0.72, 20, 1.0}, {0.85, 32, 1.0}, {0.92, 46, 1.0},
};

const RoomParameters& roomOf(SpatialEnvironment environment) {
    // The cast to an unsigned type turns a negative value into a huge one, so the single upper
    // bound check catches both ends. A value such as 7 falls back to row 1.
    const auto i = static_cast<std::size_t>(environment);
    return kRooms[i < std::size(kRooms) ? i : 1];
}

/// Nearest whole number, halves away from zero; 0 for what is not a finite number.
long long rounded(double value) {
    // llround has no defined result for NaN or infinity, so they are caught before the call.
    return std::isfinite(value) ? std::llround(value) : 0;
}

// Indexed directly by the environment's value, so it needs one entry for each environment, in the
// same order as kRooms.
const char* const kEnvironmentSymbols[] = {"square", "square.split.bottomrightquarter",
                                           "rectangle.split.2x2", "building.columns", "building.2"};

} // namespace

SpatialViewModel::SpatialViewModel(SpatialControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    // The engine status is brought up to date before changed goes out, so a binding that reads
    // both sees them agree.
    connect(&control_, &SpatialControl::changed, this, [this] {
        followEngine();
        Q_EMIT changed();
    });
    // Only passes the request on. The status shown does not move until the control reports a
    // change and followEngine reads it back.
    connect(&engine_, &design::EngineStatus::enableRequested, this,
            [this] { control_.enableProcessing(); });
    // No signal announces the state that already holds at construction, so it is copied once here.
    followEngine();
}

void SpatialViewModel::followEngine() {
    engine_.setStatus(control_.isEngineRunning() ? design::EngineStatus::Running
                                                 : design::EngineStatus::Stopped);
    engine_.setEnabled(control_.isProcessingEnabled());
}

// --- Room ------------------------------------------------------------------------------------

QString SpatialViewModel::intensityText() const {
    // Rounding matters because of binary fractions: 0.29 × 100 comes out just below 29 and would
    // read 28% if cut off.
    return tr("%1%").arg(rounded(intensity() * 100.0));
}

int SpatialViewModel::environmentIndex() const {
    // The page uses this as a position in environments(), so the enum's values must follow the
    // order of allSpatialEnvironments, through which selectEnvironment maps back.
    return static_cast<int>(control_.spatial().environment);
}

QVariantList SpatialViewModel::environments() const {
    QVariantList list;
    for (const SpatialEnvironment environment : allSpatialEnvironments) {
        list.append(QVariantMap{
            {QStringLiteral("title"), spatialEnvironmentTitle(environment)},
            {QStringLiteral("blurb"), spatialEnvironmentBlurb(environment)},
            {QStringLiteral("symbol"),
             QString::fromLatin1(kEnvironmentSymbols[static_cast<int>(environment)])},
        });
    }
    return list;
}

QString SpatialViewModel::environmentTitle() const {
    return spatialEnvironmentTitle(control_.spatial().environment);
}

double SpatialViewModel::roomSize() const {
    return roomOf(control_.spatial().environment).roomSize;
}

double SpatialViewModel::preDelayMs() const {
    return roomOf(control_.spatial().environment).preDelayMs;
}

bool SpatialViewModel::isPreviewActive() const {
    // A room that is switched on at zero intensity counts as inactive.
    return control_.spatial().isEnabled && control_.spatial().intensity > 0.0;
}

double SpatialViewModel::reverbTimeSeconds(double roomSize) {
    // Each pass multiplies the level by the feedback, so the number of passes is ln(0.001) /
    // ln(feedback), and −6.9078 is ln(0.001). Size 0.52 gives feedback 0.8456, about 41.2 passes
    // and 1.29 s; size 0.92 gives 0.9576 and about 4.98 s. The feedback must stay below 1, which
    // means a size below about 1.07, or the logarithm reaches zero and the time has no meaning.
    const double feedback = 0.28 * roomSize + 0.7;
    // Passes of the mean comb loop (1378 samples at 44.1 kHz) for a 60 dB fall.
    return -6.907755278982137 / std::log(feedback) * 0.031247165532879817;
}

QString SpatialViewModel::reverbTimeText() const {
    return tr("%1 s").arg(QString::asprintf("%.1f", reverbTimeSeconds(roomSize())));
}

QString SpatialViewModel::preDelayText() const {
    return tr("%1 ms").arg(rounded(preDelayMs()));
}

QString SpatialViewModel::reverbWidthText() const {
    return tr("%1%").arg(rounded(roomOf(control_.spatial().environment).width * 100.0));
}

QString SpatialViewModel::spaceSummary() const {
    if (!control_.spatial().isEnabled)
        return tr("Spatial audio is off. No space is added.");
    // All four texts go into one arg call, which fills the markers in a single pass, so the
    // percent sign in the intensity text cannot be taken for a marker.
    return tr("%1, intensity %2, reverb time %3, pre-delay %4.")
        .arg(environmentTitle(), intensityText(), reverbTimeText(), preDelayText());
}

void SpatialViewModel::selectEnvironment(int index) {
    // Compared as int, so that −1 is refused rather than turned into a large unsigned index.
    if (index < 0 || index >= static_cast<int>(allSpatialEnvironments.size()))
        return;
    control_.selectSpatialEnvironment(allSpatialEnvironments[static_cast<std::size_t>(index)]);
}

// --- Crossfeed -------------------------------------------------------------------------------

void SpatialViewModel::setCrossfeedCutoffHz(double hz) {
    // std::clamp lets NaN through, so it has to be stopped before the limits are applied.
    // Infinities are ignored too, not pulled to a limit.
    if (!std::isfinite(hz))
        return;
    // setCrossfeed replaces the whole section, so the change is made on a copy that keeps the
    // switch and the separation.
    CrossfeedState next = control_.crossfeed();
    const double clamped = std::clamp(hz, CrossfeedState::minCutoffHz, CrossfeedState::maxCutoffHz);
    // Compared after clamping: with 2000 Hz stored, a request for 2500 becomes 2000 and ends here
    // without a write.
    if (clamped == next.cutoffHz)
        return;
    next.cutoffHz = clamped;
    control_.setCrossfeed(next);
}

void SpatialViewModel::setCrossfeedFeedDB(double db) {
    if (!std::isfinite(db))
        return;
    // Same steps as for the cutoff, here keeping the cutoff and the switch: with 15 dB stored, a
    // request for 18 writes nothing.
    CrossfeedState next = control_.crossfeed();
    const double clamped = std::clamp(db, CrossfeedState::minFeedDB, CrossfeedState::maxFeedDB);
    if (clamped == next.feedDB)
        return;
    next.feedDB = clamped;
    control_.setCrossfeed(next);
}

QString SpatialViewModel::crossfeedCutoffText() const {
    return tr("%1 Hz").arg(rounded(crossfeedCutoffHz()));
}

QString SpatialViewModel::crossfeedFeedText() const {
    return tr("%1 dB").arg(QString::asprintf("%.1f", crossfeedFeedDB()));
}

QString SpatialViewModel::crossfeedInterauralDelayText() const {
    const double cutoff = crossfeedCutoffHz();
    // The delay falls as the cutoff rises: 700 Hz gives 187000 / 700, shown as 267 µs. A cutoff of
    // zero shows 0 and avoids the division.
    return tr("%1 µs").arg(cutoff > 0 ? rounded(187000.0 / cutoff) : 0);
}

QString SpatialViewModel::crossfeedCaption() const {
    return tr("Separation is how much quieter the opposite ear stays; smaller blends harder. "
              "Lower cutoffs widen the apparent head (%1 between ears at this cutoff); "
              "loudness is preserved.")
        .arg(crossfeedInterauralDelayText());
}

int SpatialViewModel::crossfeedProfileIndex() const {
    // No match gives −1, an index that selectCrossfeedProfile ignores.
    const auto profile = crossfeedProfileMatching(crossfeedCutoffHz(), crossfeedFeedDB());
    return profile ? static_cast<int>(*profile) : -1;
}

QVariantList SpatialViewModel::crossfeedProfiles() const {
    QVariantList list;
    for (const CrossfeedProfile profile : allCrossfeedProfiles) {
        list.append(QVariantMap{
            {QStringLiteral("title"), crossfeedProfileDisplayName(profile)},
            {QStringLiteral("blurb"), crossfeedProfileBlurb(profile)},
            {QStringLiteral("readout"),
             QString::asprintf("%.0f Hz · %.1f dB", crossfeedProfileCutoffHz(profile),
                               crossfeedProfileFeedDB(profile))},
        });
    }
    return list;
}

void SpatialViewModel::selectCrossfeedProfile(int index) {
    if (index < 0 || index >= static_cast<int>(allCrossfeedProfiles.size()))
        return;
    control_.setCrossfeedProfile(allCrossfeedProfiles[static_cast<std::size_t>(index)]);
}

// --- Crosstalk cancellation --------------------------------------------------------------

QString SpatialViewModel::xtcStrengthText() const {
    return QString::number(rounded(xtcStrength() * 100.0)) + QLatin1Char('%');
}

void SpatialViewModel::setSpeakerSpanMeters(double meters) {
    // The control takes span and distance only as a pair, so the one not being edited is read back
    // and sent along unchanged.
    control_.setSpeakerGeometry(meters, listeningDistanceMeters());
}

void SpatialViewModel::setListeningDistanceMeters(double meters) {
    control_.setSpeakerGeometry(speakerSpanMeters(), meters);
}

QString SpatialViewModel::speakerSpanText() const {
    return tr("%1 m").arg(QString::asprintf("%.2f", speakerSpanMeters()));
}

QString SpatialViewModel::listeningDistanceText() const {
    return tr("%1 m").arg(QString::asprintf("%.2f", listeningDistanceMeters()));
}

QString SpatialViewModel::speakerHalfAngleText() const {
    const double distance = listeningDistanceMeters();
    // Half the span over the distance is the tangent of the angle to one speaker: 1.2 m apart at
    // 1.5 m gives atan(0.4), shown as 22°. A distance of zero would divide by zero, so it reads
    // 90°.
    const double angle =
        distance > 0 ? std::atan(speakerSpanMeters() / 2.0 / distance) * 180.0 / std::numbers::pi
                     : 90.0;
    return tr("%1°").arg(rounded(angle));
}

int SpatialViewModel::speakerInterauralDelayMicroseconds(double spanMeters, double distanceMeters) {
    // Very small inputs are raised to a 0.05 m span and a 0.2 m distance, which also keeps the
    // division below away from zero. NaN fails both comparisons and gets the same floors.
    const double half = spanMeters > 0.05 ? spanMeters / 2.0 : 0.025;
    const double distance = distanceMeters > 0.2 ? distanceMeters : 0.2;
    // With 1.2 m and 1.5 m, theta is 0.3805 rad and its sine 0.3714, which makes 191.8 µs and
    // returns 192.
    const double theta = std::atan(half / distance);
    // Spherical head: radius 8.75 cm, sound at 343 m/s.
    const double delay = (theta + std::sin(theta)) * 0.0875 / 343.0;
    // Written as a negation so that NaN, which two infinite inputs would produce, also ends at the
    // lower limit of 20 µs.
    if (!(delay > 0.00002))
        return 20;
    // Wide, close set-ups hit the upper limit: 2 m apart at 0.5 m works out at about 511 µs and
    // returns 400.
    return static_cast<int>(rounded(std::min(delay, 0.0004) * 1'000'000.0));
}

QString SpatialViewModel::interauralDelayText() const {
    return tr("%1 µs").arg(
        speakerInterauralDelayMicroseconds(speakerSpanMeters(), listeningDistanceMeters()));
}

QString SpatialViewModel::geometryCaption() const {
    return tr("Measure centre to centre between the speakers, and from your head to the "
              "speakers. That puts them at %1 either side of you, so the far ear hears each "
              "speaker %2 later. That timing is what gets cancelled.")
        .arg(speakerHalfAngleText(), interauralDelayText());
}

// --- Stereo tools ------------------------------------------------------------------------

void SpatialViewModel::setInvertLeft(bool value) {
    // Both flags travel in one call, so the other channel's current flag must be sent with it or
    // it would be overwritten.
    control_.setStereoInvert(value, invertRight());
}

void SpatialViewModel::setInvertRight(bool value) {
    control_.setStereoInvert(invertLeft(), value);
}

void SpatialViewModel::setSwapChannels(bool value) {
    if (value == swapChannels())
        return;
    // A full copy, because setStereoTools replaces the inversion, width and delay together with
    // the swap.
    StereoToolsState next = control_.stereoTools();
    next.swapChannels = value;
    control_.setStereoTools(next);
}

QString SpatialViewModel::stereoWidthText() const {
    return tr("%1%").arg(rounded(stereoWidth() * 100.0));
}

QString SpatialViewModel::channelDelayText() const {
    const double delay = channelDelayMs();
    if (delay == 0.0)
        return tr("Off");
    // The sign picks the delayed channel and the number is shown without it: −1.5 reads "L +1.5
    // ms".
    return tr("%1 +%2 ms")
        .arg(delay > 0 ? tr("R") : tr("L"), QString::asprintf("%.1f", std::abs(delay)));
}

QString SpatialViewModel::alignmentCaption() const {
    const double delay = channelDelayMs();
    if (delay == 0.0)
        return tr("Delays one channel to time-align asymmetric speaker setups — about 1 ms per "
                  "34 cm of distance difference.");
    // Sound travels 34 cm in a millisecond.
    const double cm = std::abs(delay) * 34.0;
    // 2.5 ms is 85 cm and stays in centimetres; 4 ms is 136 cm and reads 1.4 m.
    const QString distance = cm < 100.0 ? tr("%1 cm").arg(QString::asprintf("%.0f", cm))
                                        : tr("%1 m").arg(QString::asprintf("%.1f", cm / 100.0));
    return tr("The %1 channel arrives %2 ms late — compensating for a speaker about %3 closer "
              "on that side.")
        .arg(delay > 0 ? tr("right") : tr("left"), QString::asprintf("%.1f", std::abs(delay)),
             distance);
}

bool SpatialViewModel::showsStereoReset() const {
    const StereoToolsState& s = control_.stereoTools();
    // These neutral values must agree with a default StereoToolsState, which is what
    // resetStereoTools writes; otherwise the reset would stay on offer after it was used.
    return s.invertLeft || s.invertRight || s.swapChannels || s.width != 1.0 || s.delayMs != 0.0;
}

void SpatialViewModel::resetStereoTools() {
    const StereoToolsState neutral{};
    // Settings that are already neutral cause no write.
    if (control_.stereoTools() == neutral)
        return;
    control_.setStereoTools(neutral);
}

} // namespace tavrin::pages::spatial

#include "moc_SpatialViewModel.cpp"
