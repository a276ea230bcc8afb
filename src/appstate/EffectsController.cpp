/*
 * Holds the persisted effect sections and pushes them into the audio engine's stages. A command
 * edits a copy of a section and hands it to the section's setter, which stores it, signals the
 * change and runs a handler; the handler calls the matching applier and schedules a save. Appliers
 * switch a stage off while the host compares, without touching the stored section. Impulse files
 * are checked, copied and decoded on the spot or on a worker queue, and sections change on the
 * main thread. Plug-in units run the other way: their host reports its chain, which is then stored
 * and saved.
 */
#include "appstate/EffectsController.h"

#include "appstate/ObservedSetter.h"
#include "audioengine/AudioEngine.h"
#include "engine/dsp/Clamp.h"
#include "engine/dsp/FilterType.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/io/ImpulseResponseLoader.h"
#include "features/pluginhost/AUHost.h"
#include "platform/UserFacingError.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tavrin {

namespace {
// Limits the wet gain on both sides: -24 dB is a factor of about 0.063 and +24 dB one of about
// 15.85.
constexpr double kConvolutionGainLimitDB = 24.0;
} // namespace

// One decoded impulse file with the names its profile needs. It may be built on the import queue,
// in which case it travels to the main thread through a shared pointer; storeImportedImpulse or
// applyConvolution takes it over there.
struct EffectsController::ImportedImpulse {
    QString displayName; ///< the file's own name, extension included
    QString fileName;    ///< the copy's name inside the library
    ImpulseResponse impulse;
    // The negated peak gain of the impulse in dB: a response that peaks at +6.5 dB gets -6.5. It
    // counts only for a profile with `normalize` set.
    double normalizeTrimDB = 0.0;
};
EffectsController::EffectsController(AudioEngine& engine, ControllerHost& host,
                                     QString impulsesDirectory, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , host_(host)
    , impulsesDirectory_(std::move(impulsesDirectory))
    , auHost_(std::make_unique<AUHost>(engine.auHostStage(), AUHost::Options{}))
    , importQueue_(std::make_unique<platform::dispatch::SerialQueue>("impulse-import")) {
    // The callbacks hold a guarded pointer, so one that runs after the controller is gone does
    // nothing. The first writes the host's chain back into the section, the second just passes a
    // unit's id on as a signal.
    const QPointer<EffectsController> weak(this);
    auHost_->onChainChanged = [weak] {
        if (weak)
            weak->onAUChainChangedByHost();
    };
    auHost_->onNodeInvalidated = [weak](const QUuid& id) {
        if (weak)
            Q_EMIT weak->unitInvalidated(id);
    };
}

// Defined here because the unique pointers need the complete types of the plug-in host and the
// queue to destroy them.
EffectsController::~EffectsController() = default;

// Fills the members directly, past the setters: no signal, no push into the engine, no save. The
// stages learn of the loaded values when the appliers run. A new section has to be added both here
// and in save(), or it does not survive a restart.
void EffectsController::load(const PersistedState& saved) {
    separateLR_ = saved.separateLR;
    spatial_ = saved.spatial;
    stereoTools_ = saved.stereoTools;
    dynamics_ = saved.dynamics;
    crossfeed_ = saved.crossfeed;
    speakerXTC_ = saved.speakerXTC;
    convolution_ = saved.convolution;
    auChain_ = saved.auChain;
}

void EffectsController::save(PersistedState& snapshot) const {
    snapshot.separateLR = separateLR_;
    snapshot.spatial = spatial_;
    snapshot.stereoTools = stereoTools_;
    snapshot.dynamics = dynamics_;
    snapshot.crossfeed = crossfeed_;
    snapshot.speakerXTC = speakerXTC_;
    snapshot.convolution = convolution_;
    snapshot.auChain = auChain_;
}

// `comparing` steers the plug-in host only. The other appliers ask ControllerHost::isComparing(),
// so that flag must already be stored when this is called, as AppState::setComparing does.
void EffectsController::applyComparing(bool comparing) {
    applySeparateLR();
    applyStereoTools();
    applySpatial();
    applyCrossfeed();
    applySpeakerXTC();
    applyConvolution();
    applyDynamics();
    // The chain is published again only when the suspended state really changes, so a repeated
    // call leaves the plug-in chain alone.
    if (auHost_->isSuspended() != comparing) {
        auHost_->setSuspended(comparing);
        auHost_->publishChain();
    }
}

// --- Sections ------------------------------------------------------------------------------

template <class T>
void EffectsController::setSection(T EffectsController::* member, T value,
                                   void (EffectsController::*changed)(),
                                   void (EffectsController::*handler)(const T&)) {
    // The handler receives the old value and reads the new one from the member, so the member has
    // to be stored before it runs.
    assignObserved<SetterKind::section>(
        this->*member, std::move(value),
        [&] {
            Q_EMIT(this->*changed)
            ();
        },
        [&](const T& previous) { (this->*handler)(previous); });
}

template <class T, class Push>
void EffectsController::handleSectionChange(const T& previous, const T& current, Push&& push) {
    // An assignment that leaves the section equal neither pushes nor saves. While a whole state
    // arrives from outside both are held back as well, yet the section itself is stored.
    if (previous == current)
        return;
    if (!host_.isApplyingExternalState())
        push();
    if (!host_.isApplyingExternalState())
        host_.scheduleSave();
}

// Generates the public setter of a section. The value is taken by copy and moved on, so callers
// can pass an edited copy of the current section. No range check is added here: that is left to
// the commands and, for saved values, to the appliers.
#define TAVRIN_EFFECT_SECTION(Setter, Type, member, Changed, Handler)                              \
    void EffectsController::Setter(Type value) {                                                   \
        setSection(&EffectsController::member, std::move(value), &EffectsController::Changed,      \
                   &EffectsController::Handler);                                                   \
    }
TAVRIN_EFFECT_SECTION(setSeparateLR, SeparateLREQState, separateLR_, separateLRChanged,
                      onSeparateLRChanged)
TAVRIN_EFFECT_SECTION(setSpatial, SpatialState, spatial_, spatialChanged, onSpatialChanged)
TAVRIN_EFFECT_SECTION(setStereoTools, StereoToolsState, stereoTools_, stereoToolsChanged,
                      onStereoToolsChanged)
TAVRIN_EFFECT_SECTION(setDynamics, DynamicsState, dynamics_, dynamicsChanged, onDynamicsChanged)
TAVRIN_EFFECT_SECTION(setCrossfeed, CrossfeedState, crossfeed_, crossfeedChanged,
                      onCrossfeedChanged)
TAVRIN_EFFECT_SECTION(setSpeakerXTC, SpeakerXTCState, speakerXTC_, speakerXTCChanged,
                      onSpeakerXTCChanged)
TAVRIN_EFFECT_SECTION(setConvolution, ConvolutionState, convolution_, convolutionChanged,
                      onConvolutionChanged)
TAVRIN_EFFECT_SECTION(setAUChain, AUChainState, auChain_, auChainChanged, onAuChainChanged)
#undef TAVRIN_EFFECT_SECTION

void EffectsController::onSeparateLRChanged(const SeparateLREQState& previous) {
    handleSectionChange(previous, separateLR_, [this] { applySeparateLR(); });
}

void EffectsController::onConvolutionChanged(const ConvolutionState& previous) {
    handleSectionChange(previous, convolution_, [this] { applyConvolution(); });
}

void EffectsController::onAuChainChanged(const AUChainState& previous) {
    // Saved only.
    handleSectionChange(previous, auChain_, [] {});
}

void EffectsController::setConvolutionImpulseInfo(std::optional<ConvolutionImpulseInfo> info) {
    // Transient: this describes the impulse the stage holds now and takes no part in save().
    assignObserved<SetterKind::transient>(convolutionImpulseInfo_, std::move(info),
                                          [this] { Q_EMIT convolutionImpulseInfoChanged(); });
}

// --- Impulse library -----------------------------------------------------------------------

namespace {
/// The library file for an impulse name, or nothing when the name could leave the
/// library folder.
std::optional<QString> libraryPath(const QString& directory, const QString& name) {
    // `..` would name the parent folder, and a separator could lead into another one. Whether the
    // file exists is not looked at: the caller finds that out when it opens it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 32)
            return std::nullopt;
    }
    const QString path = QDir(directory).filePath(name);
    // The second check works on the resolved path: the cleaned parent folder of the result must be
    // the library folder itself. A name that passes the character test but still resolves
    // elsewhere is refused here.
    if (QDir::cleanPath(QFileInfo(path).absolutePath()) !=
        QDir::cleanPath(QFileInfo(directory).absoluteFilePath()))
        return std::nullopt;
    return path;
}
} // namespace

// Stored names come from saved sections and presets as well as from imports, so the code here
// resolves them through this check before it reads or deletes a file.
std::optional<QString> EffectsController::impulseFileURL(const QString& name) const {
    return libraryPath(impulsesDirectory_, name);
}

// --- Appliers ------------------------------------------------------------------------------

void EffectsController::applySeparateLR() {
    // Comparing switches the stage off without changing the section, so the user's own setting
    // returns when comparing ends. applyParams comes last, once both curves and the switch are
    // set.
    SeparateLREQEffect& effect = *engine_.separateLR();
    effect.left = separateLR_.left.curve();
    effect.right = separateLR_.right.curve();
    effect.isEnabled = separateLR_.isEnabled && !host_.isComparing();
    effect.applyParams();
}

// Brings the stage in line with the section in two parts: the impulse, which is replaced only when
// the wanted file differs from loadedImpulseFileName_, and then the gain and the switch. Once the
// file is loaded, a gain edit therefore costs no file read.
void EffectsController::applyConvolution() {
    ConvolutionEffect& effect = *engine_.convolution();
    const std::optional<ConvolutionProfile> profile = convolution_.activeProfile();
    // No active profile: the stage is emptied once. With nothing loaded there is nothing to undo,
    // and the rebuild is skipped.
    if (!profile) {
        if (loadedImpulseFileName_) {
            effect.setImpulse(std::nullopt);
            effect.rebuildImpulse();
            loadedImpulseFileName_.reset();
            setConvolutionImpulseInfo(std::nullopt);
            loadedImpulseNormalizeTrimDB_ = 0.0;
        }
    } else if (profile->fileName != loadedImpulseFileName_) {
        std::optional<ImpulseResponse> impulse;
        double trimDB = 0.0;
        // Matched by file name, so an impulse decoded for one file cannot be played for another.
        if (preloadedImpulse_ && preloadedImpulse_->fileName == profile->fileName) {
            // Just imported, or read at launch: decoded off the main thread already.
            impulse = std::move(preloadedImpulse_->impulse);
            trimDB = preloadedImpulse_->normalizeTrimDB;
        } else if (readsImpulseInBackground_) {
            // The stage keeps what it plays until the file has been read.
            readImpulseInBackground(profile->fileName);
            // The gain and the switch are left for later too: readImpulseInBackground calls this
            // method again when its result arrives and is still wanted.
            return;
        } else if (const auto path = impulseFileURL(profile->fileName)) {
            try {
                impulse = ImpulseResponseLoader::load(path->toStdString());
                trimDB = -ImpulseResponseLoader::peakGainDB(impulse->channels, impulse->sampleRate);
            } catch (const std::exception&) {
                // A missing or unreadable file leaves the stage empty; the next change of
                // the section tries the file again.
            }
        }
        // Its impulse may just have been moved out, so a later apply must not find it.
        preloadedImpulse_.reset();
        if (impulse) {
            loadedImpulseFileName_ = profile->fileName;
            const long long frames =
                impulse->channels.empty() ? 0 : static_cast<long long>(impulse->channels[0].size());
            setConvolutionImpulseInfo(ConvolutionImpulseInfo{
                impulse->sampleRate, static_cast<int>(impulse->channels.size()), frames});
            loadedImpulseNormalizeTrimDB_ = trimDB;
        } else {
            // Clearing the name is what makes the next apply try again: the comparison above then
            // finds a difference.
            loadedImpulseFileName_.reset();
            setConvolutionImpulseInfo(std::nullopt);
            loadedImpulseNormalizeTrimDB_ = 0.0;
        }
        // A missing impulse is set as well, so the previous profile's response does not play on
        // under the new one.
        effect.setImpulse(std::move(impulse));
        effect.rebuildImpulse();
    }

    double gain = 1.0;
    if (profile) {
        // The trim joins in decibels before the limit applies. A profile at -3 dB with a trim of
        // -6.5 gives -9.5 dB, a factor of about 0.335; a sum of +30 dB is held at +24, about
        // 15.85.
        const double d =
            profile->gainDB + (profile->normalize ? loadedImpulseNormalizeTrimDB_ : 0.0);
        gain = d <= -kConvolutionGainLimitDB
                   ? std::pow(10.0, -kConvolutionGainLimitDB / 20.0)
                   : std::pow(10.0, std::min(d, kConvolutionGainLimitDB) / 20.0);
    }
    effect.setTargetWetGain(static_cast<float>(gain));
    engine_.setConvolutionEnabled(convolution_.isEnabled && !host_.isComparing());
}

namespace {
// Returns a reference into `state`, so an assignment through it changes that section. The commands
// write through it on a copy and use it on the live section for reading.
ExpertEQParams& curveOf(SeparateLREQState& state, SeparateLRChannel channel) {
    return channel == SeparateLRChannel::left ? state.left : state.right;
}

/// Flat for a reset: preamp exactly 0 and every enabled band a peak or shelf at 0 dB.
bool isFlatForReset(const ExpertEQParams& curve) {
    if (curve.preampDB != 0.0)
        return false;
    return std::all_of(curve.bands.begin(), curve.bands.end(), [](const ParametricBand& b) {
        if (!b.isEnabled)
            return true;
        // An enabled band of a type without gain still shapes the sound and so counts as not flat;
        // a disabled band is ignored whatever its values.
        return filterTypeUsesGain(b.type) && b.gainDB == 0.0;
    });
}
} // namespace

// The preamp, band update and band removal commands all end here. A preamp that is not finite is
// refused, the rest is clamped, and while the channels are linked the curve is written to both,
// whichever channel was named. An equal result stores nothing.
void EffectsController::setSeparateLRChannel(SeparateLRChannel channel,
                                             std::vector<ParametricBand> bands, double preampDB) {
    if (!std::isfinite(preampDB))
        return;
    ExpertEQParams curve;
    curve.bands = ExpertEQParams::clampedBands(std::move(bands));
    curve.preampDB = ExpertEQParams::clampedPreampDB(preampDB);
    SeparateLREQState next = separateLR_;
    if (next.isLinked) {
        next.left = curve;
        next.right = std::move(curve);
    } else {
        curveOf(next, channel) = std::move(curve);
    }
    if (next == separateLR_)
        return;
    setSeparateLR(std::move(next));
}

void EffectsController::setSeparateLREnabled(bool enabled) {
    if (separateLR_.isEnabled == enabled)
        return;
    SeparateLREQState next = separateLR_;
    next.isEnabled = enabled;
    setSeparateLR(std::move(next));
}

void EffectsController::setSeparateLRLinked(bool linked) {
    if (separateLR_.isLinked == linked)
        return;
    SeparateLREQState next = separateLR_;
    next.isLinked = linked;
    // Linking copies the left curve over the right one, which is not kept anywhere. Unlinking
    // changes neither curve, so both go on from the same shape.
    if (linked)
        next.right = next.left;
    setSeparateLR(std::move(next));
}

void EffectsController::resetSeparateLR() {
    // Curves that are already flat stay as they are, even with disabled bands in them. Otherwise
    // both channels go flat together, linked or not, while the enabled and linked switches keep
    // their positions.
    if (isFlatForReset(separateLR_.left) && isFlatForReset(separateLR_.right))
        return;
    SeparateLREQState next = separateLR_;
    next.left = ExpertEQParams::flat();
    next.right = ExpertEQParams::flat();
    setSeparateLR(std::move(next));
}

void EffectsController::setSeparateLRPreamp(double preampDB, SeparateLRChannel channel) {
    if (!std::isfinite(preampDB))
        return;
    const ExpertEQParams& curve = curveOf(separateLR_, channel);
    const double preamp = ExpertEQParams::clampedPreampDB(preampDB);
    // Compares the clamped value, so a request beyond the limit changes nothing when the preamp
    // already stands at that limit.
    if (curve.preampDB == preamp)
        return;
    setSeparateLRChannel(channel, curve.bands, preamp);
}

void EffectsController::updateSeparateLRBand(const ParametricBand& band,
                                             SeparateLRChannel channel) {
    const ExpertEQParams& curve = curveOf(separateLR_, channel);
    // Works on a copy of the bands, because the new curve is later compared with the stored one.
    // An id the channel does not have is ignored, and of two bands with one id the first is
    // replaced.
    std::vector<ParametricBand> bands = curve.bands;
    const auto it = std::find_if(bands.begin(), bands.end(),
                                 [&](const ParametricBand& b) { return b.id == band.id; });
    if (it == bands.end())
        return;
    *it = band;
    setSeparateLRChannel(channel, std::move(bands), curve.preampDB);
}

void EffectsController::removeSeparateLRBand(const QUuid& id, SeparateLRChannel channel) {
    const ExpertEQParams& curve = curveOf(separateLR_, channel);
    std::vector<ParametricBand> bands = curve.bands;
    // An unknown id removes nothing. While the channels are linked the band disappears from both,
    // since the remaining list is written to both.
    std::erase_if(bands, [&](const ParametricBand& b) { return b.id == id; });
    setSeparateLRChannel(channel, std::move(bands), curve.preampDB);
}

template <class Edit>
void EffectsController::editSeparateLRBand(const QUuid& id, SeparateLRChannel channel,
                                           Edit&& edit) {
    // `edit` changes the band it is given and returns whether that made a difference; when no band
    // comes back, nothing is stored.
    if (const auto band = editedBand(curveOf(separateLR_, channel).bands, id, edit))
        updateSeparateLRBand(*band, channel);
}

void EffectsController::setSeparateLRBandEnabled(bool enabled, const QUuid& id,
                                                 SeparateLRChannel channel) {
    editSeparateLRBand(id, channel, [&](ParametricBand& b) {
        // std::exchange stores the new value and returns the old one, so the comparison says
        // whether anything changed.
        return std::exchange(b.isEnabled, enabled) != enabled;
    });
}

void EffectsController::setSeparateLRBandSoloed(bool soloed, const QUuid& id,
                                                SeparateLRChannel channel) {
    editSeparateLRBand(id, channel, [&](ParametricBand& b) {
        return std::exchange(b.isSoloed, soloed) != soloed;
    });
}

bool EffectsController::importSeparateLR(const ParametricTextIO::PerChannelFile& file,
                                         SeparateLRImportTarget target) {
    if (!file.left && !file.right)
        return false;
    ExpertEQParams left = separateLR_.left;
    ExpertEQParams right = separateLR_.right;
    switch (target) {
    case SeparateLRImportTarget::left:
        // A file with one channel still serves: importing to the left a file that holds just a
        // right curve gives the left channel that curve.
        left = (file.left ? *file.left : *file.right).params;
        break;
    case SeparateLRImportTarget::right:
        right = (file.right ? *file.right : *file.left).params;
        break;
    case SeparateLRImportTarget::both:
        // For both channels there is no such substitute: a channel missing from the file keeps its
        // present curve.
        if (file.left)
            left = file.left->params;
        if (file.right)
            right = file.right->params;
        break;
    }
    SeparateLREQState next = separateLR_;
    // Curves that now differ cannot stay linked: the next edit would overwrite one.
    next.isLinked = left == right ? separateLR_.isLinked : false;
    // An import also switches the section on. The result is true once the file held a curve, even
    // when the section already looked like this.
    next.isEnabled = true;
    next.left = std::move(left);
    next.right = std::move(right);
    if (!(next == separateLR_))
        setSeparateLR(std::move(next));
    return true;
}

QString EffectsController::separateLRExportText() const {
    // Left comes first, then right, each under a heading line of its own; linked channels are
    // written out twice.
    return QStringLiteral("Channel: L\n") + ParametricTextIO::exportParametric(separateLR_.left) +
           QStringLiteral("Channel: R\n") + ParametricTextIO::exportParametric(separateLR_.right);
}

namespace {
std::vector<ConvolutionProfile>::const_iterator findProfile(const ConvolutionState& state,
                                                            const QUuid& id) {
    // The iterator points into `state`, so it is invalid once that section is replaced; the end
    // iterator means there is no such profile.
    return std::find_if(state.profiles.begin(), state.profiles.end(),
                        [&](const ConvolutionProfile& p) { return p.id == id; });
}

bool hasProfile(const ConvolutionState& state, const QUuid& id) {
    return findProfile(state, id) != state.profiles.end();
}

/// The imported file's name as a plain name inside the library: separators and
/// control characters become "_".
QString sanitizedImpulseName(const QString& name) {
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name)
        clean.append(
            c == u'/' || c == u'\\' || c.unicode() < 32 || c.unicode() == 0x7f ? QChar(u'_') : c);
    // The names `.` and `..` stand for folders, and an empty name for nothing, so they get a fixed
    // name. For example `a\b.wav` turns into `a_b.wav`, and `..` into `impulse`.
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("impulse");
    return clean;
}

/// `id`, or a fresh one when it is null or already names a profile: two profiles with
/// one id would make every command reach only the first of them.
QUuid unusedProfileID(const ConvolutionState& state, QUuid id) {
    // A loop and not a single test, so that a fresh id is checked as well.
    while (id.isNull() || hasProfile(state, id))
        id = QUuid::createUuid();
    return id;
}

[[noreturn]] void throwTooLarge() {
    throw UserFacingError(QCoreApplication::translate(
                              "AppState", "The impulse response could not be imported: the file is "
                                          "larger than %1 MB.")
                              .arg(EffectsController::kMaxImpulseFileBytes / (1024 * 1024))
                              .toStdString());
}

[[noreturn]] void throwCopyError(const QString& reason) {
    throw UserFacingError(
        QCoreApplication::translate("AppState", "The impulse response could not be copied: %1")
            .arg(reason)
            .toStdString());
}
} // namespace

template <class Edit>
void EffectsController::editConvolutionProfile(const QUuid& id, Edit&& edit) {
    // `edit` works on a copy and returns false to drop it, so an edit without effect reaches
    // neither the setter nor the save. An unknown id does nothing.
    ConvolutionState next = convolution_;
    const auto it = std::find_if(next.profiles.begin(), next.profiles.end(),
                                 [&](const ConvolutionProfile& p) { return p.id == id; });
    if (it == next.profiles.end() || !edit(*it))
        return;
    setConvolution(std::move(next));
}

void EffectsController::setPreviousConvolutionProfileID(std::optional<QUuid> id) {
    assignObserved<SetterKind::transient>(previousConvolutionProfileID_, std::move(id),
                                          [this] { Q_EMIT previousConvolutionProfileIDChanged(); });
}

void EffectsController::setConvolutionEnabled(bool enabled) {
    if (convolution_.isEnabled == enabled)
        return;
    ConvolutionState next = convolution_;
    next.isEnabled = enabled;
    setConvolution(std::move(next));
}

void EffectsController::selectConvolutionProfile(const QUuid& id) {
    if (!hasProfile(convolution_, id))
        return;
    // The profile being left is noted for switchToPreviousConvolutionProfile. Selecting the active
    // profile again notes nothing, since a switch back would then lead nowhere, but it still turns
    // convolution on.
    if (convolution_.activeProfileID && *convolution_.activeProfileID != id)
        setPreviousConvolutionProfileID(convolution_.activeProfileID);
    ConvolutionState next = convolution_;
    next.activeProfileID = id;
    next.isEnabled = true;
    setConvolution(std::move(next));
}

void EffectsController::switchToPreviousConvolutionProfile() {
    // This has to be a copy: selectConvolutionProfile takes the id by reference and overwrites
    // previousConvolutionProfileID_ on its way. With B active and A noted, the call makes A active
    // and notes B, so the next call goes back again.
    const std::optional<QUuid> previous = previousConvolutionProfileID_;
    // The noted profile may have been removed since, so it is looked up again.
    if (!previous || !hasProfile(convolution_, *previous) ||
        convolution_.activeProfileID == previous)
        return;
    selectConvolutionProfile(*previous);
}

void EffectsController::renameConvolutionProfile(const QUuid& id, const QString& name) {
    const QString trimmed = name.trimmed();
    // A name made of blanks is ignored and the profile keeps the one it has.
    if (trimmed.isEmpty())
        return;
    editConvolutionProfile(id, [&](ConvolutionProfile& p) {
        p.displayName = trimmed;
        return true;
    });
}

void EffectsController::setConvolutionProfileGain(double gainDB, const QUuid& id) {
    if (!std::isfinite(gainDB))
        return;
    const double gain =
        std::clamp(gainDB, ConvolutionProfile::minGainDB, ConvolutionProfile::maxGainDB);
    editConvolutionProfile(
        id, [&](ConvolutionProfile& p) { return std::exchange(p.gainDB, gain) != gain; });
}

void EffectsController::setConvolutionProfileNormalize(bool normalize, const QUuid& id) {
    editConvolutionProfile(id, [&](ConvolutionProfile& p) {
        return std::exchange(p.normalize, normalize) != normalize;
    });
}

void EffectsController::removeConvolutionProfile(const QUuid& id) {
    // `it` points into the live section, so the file name is read from it before setConvolution
    // replaces the profiles.
    const auto it = findProfile(convolution_, id);
    if (it == convolution_.profiles.end())
        return;
    // A name that would leave the library is never resolved, so never deleted.
    if (const auto path = impulseFileURL(it->fileName))
        QFile::remove(*path); // a file that stays behind is harmless
    ConvolutionState next = convolution_;
    std::erase_if(next.profiles, [&](const ConvolutionProfile& p) { return p.id == id; });
    // Removing the active profile also switches convolution off; removing another one leaves the
    // choice and the switch alone.
    if (next.activeProfileID == id) {
        next.activeProfileID.reset();
        next.isEnabled = false;
    }
    setConvolution(std::move(next));
}

// Adds the profile without making it active. The returned id is the one stored, which differs from
// the one passed in when that was null or taken.
QUuid EffectsController::appendConvolutionProfile(ConvolutionProfile profile) {
    profile.id = unusedProfileID(convolution_, profile.id);
    ConvolutionState next = convolution_;
    next.profiles.push_back(profile);
    setConvolution(std::move(next));
    return profile.id;
}

// Does the whole import on the calling thread: check, copy, decode, then store. When the copy step
// throws a UserFacingError, its text becomes the failure's message and the section stays
// unchanged.
ValueResult<QUuid> EffectsController::importImpulse(const QString& path) {
    try {
        return storeImportedImpulse(copyIntoLibrary(path, impulsesDirectory_));
    } catch (const UserFacingError& error) {
        return CommandResult::failure(QString::fromUtf8(error.what()));
    }
}

// Only copyIntoLibrary, which works on its arguments and touches no member, runs on the queue; the
// section is changed back on the main thread. `done` is called there with the new id or the error
// and may be empty. It is not called when the controller is gone by then.
void EffectsController::importImpulseInBackground(const QString& path,
                                                  std::function<void(ValueResult<QUuid>)> done) {
    QPointer<EffectsController> self(this);
    importQueue_->async([self, path, directory = impulsesDirectory_, done = std::move(done)] {
        std::shared_ptr<ImportedImpulse> imported;
        QString failure;
        try {
            imported = std::make_shared<ImportedImpulse>(copyIntoLibrary(path, directory));
        } catch (const UserFacingError& error) {
            failure = QString::fromUtf8(error.what());
        }
        platform::dispatch::mainQueue().post(
            [self, imported, failure, done] {
                if (!self)
                    return;
                ValueResult<QUuid> result =
                    imported ? ValueResult<QUuid>(self->storeImportedImpulse(std::move(*imported)))
                             : ValueResult<QUuid>(CommandResult::failure(failure));
                if (done)
                    done(std::move(result));
            },
            self.data());
    });
}

void EffectsController::applyConvolutionAtLaunch() {
    // The flag is up for this one call, so a later change of profile reads its file at once on the
    // calling thread. The saved sections must be loaded before, since the active profile decides
    // which file is read.
    readsImpulseInBackground_ = true;
    applyConvolution();
    readsImpulseInBackground_ = false;
}

void EffectsController::readImpulseInBackground(const QString& fileName) {
    // A second request for the file being read is dropped. A request for another file replaces
    // impulseReading_, which makes the older result stale.
    if (impulseReading_ == fileName)
        return;
    const auto path = impulseFileURL(fileName);
    if (!path)
        return;
    impulseReading_ = fileName;
    QPointer<EffectsController> self(this);
    importQueue_->async([self, fileName, path = *path] {
        auto read = std::make_shared<ImportedImpulse>();
        read->fileName = fileName;
        bool ok = false;
        try {
            read->impulse = ImpulseResponseLoader::load(QFile::encodeName(path).toStdString());
            read->normalizeTrimDB = -ImpulseResponseLoader::peakGainDB(read->impulse.channels,
                                                                       read->impulse.sampleRate);
            ok = true;
        } catch (const std::exception&) {
            // As on the main thread: a missing or unreadable file leaves the stage empty.
        }
        platform::dispatch::mainQueue().post(
            [self, read, ok] {
                // A result counts only while its file is still the one awaited. With a.wav and
                // then b.wav asked for, the result for a.wav arrives first, finds b.wav noted and
                // is dropped.
                if (!self || self->impulseReading_ != read->fileName)
                    return;
                self->impulseReading_.reset();
                const auto profile = self->convolution_.activeProfile();
                if (!profile || profile->fileName != read->fileName)
                    return; // another profile took over meanwhile, and its apply ran
                // After a failed read nothing is preloaded, and the apply tries the file itself
                // once more before it leaves the stage empty.
                if (ok)
                    self->preloadedImpulse_ = read;
                self->applyConvolution();
                // Needed when the apply did not take the impulse, as when the same file had been
                // loaded in the meantime.
                self->preloadedImpulse_.reset();
            },
            self.data());
    });
}

void EffectsController::drainImpulseImports() {
    // This concerns the queue's own work. The jobs hand their results to the main queue, which
    // still has to run them before a profile is stored.
    importQueue_->drain();
}

EffectsController::ImportedImpulse EffectsController::copyIntoLibrary(const QString& path,
                                                                      const QString& directory) {
    // The size first, before anything is read: the bytes copied count, not the blocks (a
    // sparse file fills the disk). Then validation: the loader's error says what is wrong
    // with the file, and nothing that fails it reaches the library.
    if (QFileInfo(path).size() > kMaxImpulseFileBytes)
        throwTooLarge();
    ImpulseResponseLoader::load(QFile::encodeName(path).toStdString());

    if (!QDir().mkpath(directory))
        throw UserFacingError(
            QCoreApplication::translate("AppState", "The impulse folder “%1” could not be created.")
                .arg(directory)
                .toStdString());

    const QString original = QFileInfo(path).fileName();
    // A fresh id in front of the name lets the same file be imported twice without a clash, while
    // the name stays readable: `Hall.wav` is stored as 36 characters of id, a dash and `Hall.wav`.
    const QString fileName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                             QLatin1Char('-') + sanitizedImpulseName(original);
    const std::optional<QString> destination = libraryPath(directory, fileName);
    if (!destination)
        throwCopyError(original);
    // Bounded again while copying: the file may have grown since it was measured.
    if (const auto error =
            platform::paths::copyFileExclusively(path, *destination, kMaxImpulseFileBytes)) {
        // The size is measured again to choose the message: a file that has outgrown the limit is
        // reported as too large, another failure with its own reason.
        if (QFileInfo(path).size() > kMaxImpulseFileBytes)
            throwTooLarge();
        throwCopyError(*error);
    }

    // The stage plays the library's copy, so that is what is decoded: a source changed
    // between the check and the copy cannot slip past the check.
    try {
        ImportedImpulse imported{
            original, fileName,
            ImpulseResponseLoader::load(QFile::encodeName(*destination).toStdString()), 0.0};
        imported.normalizeTrimDB = -ImpulseResponseLoader::peakGainDB(imported.impulse.channels,
                                                                      imported.impulse.sampleRate);
        return imported;
    } catch (const UserFacingError&) {
        // A copy that the loader refuses is taken away again, so it does not stay in the library
        // without a profile.
        QFile::remove(*destination);
        throw;
    }
}

QUuid EffectsController::storeImportedImpulse(ImportedImpulse imported) {
    ConvolutionProfile profile;
    profile.displayName = imported.displayName;
    profile.fileName = imported.fileName;
    profile.gainDB = 0.0;
    profile.normalize = false;
    profile.id = unusedProfileID(convolution_, profile.id);
    // Set before the section changes, because setConvolution runs applyConvolution on its way and
    // the decoded impulse is picked up there. Otherwise the file would be read once more on the
    // main thread.
    preloadedImpulse_ = std::make_shared<ImportedImpulse>(std::move(imported));
    ConvolutionState next = convolution_;
    next.profiles.push_back(profile);
    next.activeProfileID = profile.id;
    next.isEnabled = true;
    setConvolution(std::move(next));
    // Only the apply of this very change may take it.
    preloadedImpulse_.reset();
    return profile.id;
}

namespace {
// Figures for speakerXTCDelaySeconds. The half span used for narrow pairs, 0.025 m, is exactly
// half the 0.05 m threshold, so the result has no jump there. The delay bounds are 20 and 400
// microseconds.
constexpr double kHeadRadiusMeters = 0.0875;
constexpr double kSpeedOfSoundMetersPerSecond = 343.0;
constexpr double kMinHalfSpanMeters = 0.025;
constexpr double kHalfSpanThresholdMeters = 0.05;
constexpr double kMinListeningDistanceMeters = 0.2;
constexpr double kMinXTCDelaySeconds = 0.00002;
constexpr double kMaxXTCDelaySeconds = 0.0004;

/// Applies `edit` to a copy of the section `current` and stores the copy through the
/// section's setter only when it differs.
template <class T, class Edit>
void editSection(EffectsController& app, const T& current,
                 void (EffectsController::*set)(std::type_identity_t<T>), Edit&& edit) {
    // The comparison sees the clamped result: a width beyond the maximum stores nothing when the
    // width is already at the maximum. The type of `current` alone fixes T, which also picks the
    // setDynamics overload that takes a whole section.
    T next = current;
    edit(next);
    if (next == current)
        return;
    (app.*set)(std::move(next));
}

/// Switches one of two sections that exclude each other: switching it on first
/// switches the other off; switching it off leaves the other alone.
template <class Mine, class Other>
void switchExclusively(EffectsController& app, bool enabled, const Mine& mine,
                       void (EffectsController::*setMine)(std::type_identity_t<Mine>),
                       const Other& other,
                       void (EffectsController::*setOther)(std::type_identity_t<Other>)) {
    if (mine.isEnabled == enabled)
        return;
    // The other section goes off first, so switching here passes through no moment with both on.
    // Each change goes through its own setter and is signalled and handled by itself.
    if (enabled && other.isEnabled)
        editSection(app, other, setOther, [](Other& s) { s.isEnabled = false; });
    editSection(app, mine, setMine, [&](Mine& s) { s.isEnabled = enabled; });
}
} // namespace

// --- Change handlers ---------------------------------------------------------------------

void EffectsController::onSpatialChanged(const SpatialState& previous) {
    handleSectionChange(previous, spatial_, [this] { applySpatial(); });
}

void EffectsController::onStereoToolsChanged(const StereoToolsState& previous) {
    handleSectionChange(previous, stereoTools_, [this] { applyStereoTools(); });
}

void EffectsController::onDynamicsChanged(const DynamicsState& previous) {
    handleSectionChange(previous, dynamics_, [this] { applyDynamics(); });
}

void EffectsController::onCrossfeedChanged(const CrossfeedState& previous) {
    handleSectionChange(previous, crossfeed_, [this] { applyCrossfeed(); });
}

void EffectsController::onSpeakerXTCChanged(const SpeakerXTCState& previous) {
    handleSectionChange(previous, speakerXTC_, [this] { applySpeakerXTC(); });
}

// --- Stereo tools --------------------------------------------------------------------------

void EffectsController::setStereoInvert(bool left, bool right) {
    // Both sides travel in one edit, so they arrive as one change; swapChannels is left alone.
    editSection(*this, stereoTools_, &EffectsController::setStereoTools, [&](StereoToolsState& s) {
        s.invertLeft = left;
        s.invertRight = right;
    });
}

void EffectsController::setStereoWidth(double width) {
    // NaN compares false with both limits, so a clamp would not catch it. Infinity is ignored too,
    // not clamped. The other numeric commands here start with the same guard.
    if (!std::isfinite(width))
        return;
    editSection(*this, stereoTools_, &EffectsController::setStereoTools, [&](StereoToolsState& s) {
        s.width = std::clamp(width, StereoToolsState::minWidth, StereoToolsState::maxWidth);
    });
}

void EffectsController::setStereoDelayMs(double delayMs) {
    if (!std::isfinite(delayMs))
        return;
    editSection(*this, stereoTools_, &EffectsController::setStereoTools, [&](StereoToolsState& s) {
        s.delayMs = std::clamp(delayMs, StereoToolsState::minDelayMs, StereoToolsState::maxDelayMs);
    });
}

void EffectsController::applyStereoTools() {
    // This section has no switch of its own, so comparing is expressed by neutral values: nothing
    // inverted or swapped, width 1.0 and no delay.
    if (host_.isComparing()) {
        engine_.setStereoTools(false, false, false, 1.0, 0.0);
        return;
    }
    const StereoToolsState& s = stereoTools_;
    engine_.setStereoTools(s.invertLeft, s.invertRight, s.swapChannels, s.width, s.delayMs);
}

// --- Spatial room --------------------------------------------------------------------------

void EffectsController::setSpatialEnabled(bool enabled) {
    editSection(*this, spatial_, &EffectsController::setSpatial,
                [&](SpatialState& s) { s.isEnabled = enabled; });
}

// Choosing a room through this command also switches the effect on; selectSpatialEnvironment
// changes the choice and leaves the switch as it is.
void EffectsController::setSpatialEnvironment(SpatialEnvironment environment) {
    editSection(*this, spatial_, &EffectsController::setSpatial, [&](SpatialState& s) {
        s.environment = environment;
        s.isEnabled = true;
    });
}

void EffectsController::selectSpatialEnvironment(SpatialEnvironment environment) {
    editSection(*this, spatial_, &EffectsController::setSpatial,
                [&](SpatialState& s) { s.environment = environment; });
}

void EffectsController::setSpatialIntensity(double intensity) {
    if (!std::isfinite(intensity))
        return;
    editSection(*this, spatial_, &EffectsController::setSpatial, [&](SpatialState& s) {
        s.intensity = std::clamp(intensity, SpatialState::minIntensity, SpatialState::maxIntensity);
    });
}

void EffectsController::applySpatial() {
    SpatialEffect& stage = *engine_.spatial();
    stage.isEnabled = spatial_.isEnabled && !host_.isComparing();
    stage.environment = spatial_.environment;
    // The stored intensity is held to its range here as well, because load() takes over a saved
    // value unchecked.
    stage.intensity = clampOr(spatial_.intensity, SpatialState::minIntensity,
                              SpatialState::maxIntensity, SpatialState{}.intensity);
    stage.updateTargets();
}

// --- Crossfeed and speaker crosstalk cancellation ------------------------------------------

void EffectsController::setCrossfeedEnabled(bool enabled) {
    switchExclusively(*this, enabled, crossfeed_, &EffectsController::setCrossfeed, speakerXTC_,
                      &EffectsController::setSpeakerXTC);
}

// Sets both figures of the profile and switches crossfeed on without looking at speakerXTC_;
// setCrossfeedProfile switches that one off first.
void EffectsController::applyCrossfeedProfile(CrossfeedProfile profile) {
    editSection(*this, crossfeed_, &EffectsController::setCrossfeed, [&](CrossfeedState& s) {
        s.isEnabled = true;
        s.cutoffHz = crossfeedProfileCutoffHz(profile);
        s.feedDB = crossfeedProfileFeedDB(profile);
    });
}

void EffectsController::setCrossfeedProfile(CrossfeedProfile profile) {
    const double cutoff = crossfeedProfileCutoffHz(profile);
    const double feed = crossfeedProfileFeedDB(profile);
    // Already on with these exact figures means there is nothing to do. With crossfeed off the
    // same profile still goes through, because choosing one also enables the effect.
    if (crossfeed_.isEnabled && crossfeed_.cutoffHz == cutoff && crossfeed_.feedDB == feed)
        return;
    if (speakerXTC_.isEnabled)
        editSection(*this, speakerXTC_, &EffectsController::setSpeakerXTC,
                    [](SpeakerXTCState& s) { s.isEnabled = false; });
    applyCrossfeedProfile(profile);
}

void EffectsController::setSpeakerXTCEnabled(bool enabled) {
    switchExclusively(*this, enabled, speakerXTC_, &EffectsController::setSpeakerXTC, crossfeed_,
                      &EffectsController::setCrossfeed);
}

void EffectsController::setSpeakerXTCStrength(double strength) {
    if (!std::isfinite(strength))
        return;
    editSection(*this, speakerXTC_, &EffectsController::setSpeakerXTC, [&](SpeakerXTCState& s) {
        s.strength =
            std::clamp(strength, SpeakerXTCState::minStrength, SpeakerXTCState::maxStrength);
    });
}

void EffectsController::setSpeakerGeometry(double spanMeters, double distanceMeters) {
    if (!std::isfinite(spanMeters) || !std::isfinite(distanceMeters))
        return;
    // Span and distance are stored together, so the delay, which depends on both, is worked out
    // once from the final pair.
    editSection(*this, speakerXTC_, &EffectsController::setSpeakerXTC, [&](SpeakerXTCState& s) {
        s.spanMeters =
            std::clamp(spanMeters, SpeakerXTCState::minSpanMeters, SpeakerXTCState::maxSpanMeters);
        s.distanceMeters = std::clamp(distanceMeters, SpeakerXTCState::minDistanceMeters,
                                      SpeakerXTCState::maxDistanceMeters);
    });
}

void EffectsController::applyCrossfeed() {
    CrossfeedEffect& effect = engine_.crossfeedStage()->crossfeed();
    const CrossfeedState defaults;
    effect.isEnabled = crossfeed_.isEnabled && !host_.isComparing();
    // An older file may hold values outside today's range: the section keeps them.
    effect.cutoffHz = clampOr(crossfeed_.cutoffHz, CrossfeedState::minCutoffHz,
                              CrossfeedState::maxCutoffHz, defaults.cutoffHz);
    effect.feedDB = clampOr(crossfeed_.feedDB, CrossfeedState::minFeedDB, CrossfeedState::maxFeedDB,
                            defaults.feedDB);
    effect.updateCoefficients();
}

// The delay between the ears for a speaker off to one side, with the head taken as a sphere:
// radius / speed of sound * (theta + sin theta), where theta is the angle of half the span at the
// listening distance. A span of 0.3 m at 0.6 m gives theta = atan(0.25), about 0.245, and a delay
// of about 0.000124 s. A span of 0.05 m at 3 m gives about 0.000004 s, which is raised to 0.00002.
double EffectsController::speakerXTCDelaySeconds(double spanMeters, double distanceMeters) {
    const double halfSpan =
        spanMeters > kHalfSpanThresholdMeters ? spanMeters / 2.0 : kMinHalfSpanMeters;
    const double distance = distanceMeters >= kMinListeningDistanceMeters
                                ? distanceMeters
                                : kMinListeningDistanceMeters;
    const double theta = std::atan(halfSpan / distance);
    const double delay =
        (theta + std::sin(theta)) * kHeadRadiusMeters / kSpeedOfSoundMetersPerSecond;
    return clampOr(delay, kMinXTCDelaySeconds, kMaxXTCDelaySeconds, kMinXTCDelaySeconds);
}

void EffectsController::applySpeakerXTC() {
    SpeakerXTCEffect& effect = engine_.crossfeedStage()->speakerXTC();
    const SpeakerXTCState defaults;
    effect.isEnabled = speakerXTC_.isEnabled && !host_.isComparing();
    effect.strength = clampOr(speakerXTC_.strength, SpeakerXTCState::minStrength,
                              SpeakerXTCState::maxStrength, defaults.strength);
    // NaN is replaced before the geometry is used. In speakerXTCDelaySeconds it would fail both
    // comparisons and pass silently for the narrowest span and the shortest distance.
    const double span =
        std::isnan(speakerXTC_.spanMeters) ? defaults.spanMeters : speakerXTC_.spanMeters;
    const double distance = std::isnan(speakerXTC_.distanceMeters) ? defaults.distanceMeters
                                                                   : speakerXTC_.distanceMeters;
    effect.delaySeconds = speakerXTCDelaySeconds(span, distance);
    effect.updateTargets();
}

// --- Dynamics ("Night Mode") ---------------------------------------------------------------

void EffectsController::setDynamicsEnabled(bool enabled) {
    editSection(*this, dynamics_, &EffectsController::setDynamics,
                [&](DynamicsState& s) { s.isEnabled = enabled; });
}

void EffectsController::setDynamicsStrength(double strength) {
    if (!std::isfinite(strength))
        return;
    editSection(*this, dynamics_, &EffectsController::setDynamics, [&](DynamicsState& s) {
        s.strength = std::clamp(strength, DynamicsState::minStrength, DynamicsState::maxStrength);
    });
}

void EffectsController::setDynamics(bool isEnabled, double strength) {
    if (!std::isfinite(strength))
        return;
    // Built anew and not from the stored section, so nothing of the old one is carried over. The
    // call at the end is the overload that takes the whole section.
    DynamicsState next;
    next.schemaVersion = 1;
    next.isEnabled = isEnabled;
    next.strength = std::clamp(strength, DynamicsState::minStrength, DynamicsState::maxStrength);
    setDynamics(std::move(next));
}

void EffectsController::applyDynamics() {
    DynamicsEffect& stage = *engine_.dynamics();
    stage.setEnabled(dynamics_.isEnabled && !host_.isComparing());
    stage.setStrength(clampOr(dynamics_.strength, DynamicsState::minStrength,
                              DynamicsState::maxStrength, DynamicsState{}.strength));
    // The table is rebuilt last, when the switch and the strength are both in place.
    stage.rebuildTable();
}

void EffectsController::onAUChainChangedByHost() {
    // The host captures its chain's state on its own thread and answers on this one.
    const QPointer<EffectsController> weak(this);
    // setAUChain saves the chain and does not push it back, so storing the answer does not set off
    // another report from the host. A chain equal to the stored one is dropped before that.
    auHost_->chainState([weak](AUChainState chain) {
        if (!weak || chain == weak->auChain_)
            return;
        weak->setAUChain(std::move(chain));
    });
}

std::optional<QUuid> EffectsController::addAudioUnit(const AUComponentID& component) {
    // Has to be asked before add(), because afterwards the list holds the new unit. A chain that
    // already has units keeps its switch, so one the user turned off stays off.
    const bool wasEmpty = auHost_->hosted().empty();
    const std::optional<QUuid> id = auHost_->add(component);
    if (!id)
        return std::nullopt;
    // The first unit added is heard at once.
    if (wasEmpty && !auHost_->isEnabled())
        auHost_->setEnabled(true);
    return id;
}

// Takes the switch and the active profile from the preset but merges into the library: the
// profiles already there stay, and at most one is added.
void EffectsController::applyConvolutionPreset(const ConvolutionState& saved) {
    ConvolutionState next = convolution_;
    next.isEnabled = saved.isEnabled;
    const std::optional<ConvolutionProfile> wanted = saved.activeProfile();
    if (!wanted) {
        next.activeProfileID.reset();
    } else if (!impulseFileURL(wanted->fileName)) {
        // The preset wants an impulse that cannot be used here: off rather than dangling.
        next.activeProfileID.reset();
        next.isEnabled = false;
    } else {
        // Matched by file and not by id: a library profile for the same file is activated as it
        // stands, with its own name and gain, and no second one is added.
        const auto same = std::find_if(
            next.profiles.begin(), next.profiles.end(),
            [&](const ConvolutionProfile& p) { return p.fileName == wanted->fileName; });
        if (same != next.profiles.end()) {
            next.activeProfileID = same->id;
        } else {
            ConvolutionProfile added = *wanted;
            // Another profile of the library may already carry the preset's id for a
            // different file; the first one with an id is the one meant, so the new
            // profile must not shadow or be shadowed by it.
            const bool idTaken =
                std::any_of(next.profiles.begin(), next.profiles.end(),
                            [&](const ConvolutionProfile& p) { return p.id == added.id; });
            if (idTaken)
                added.id = QUuid::createUuid();
            next.profiles.push_back(added);
            next.activeProfileID = added.id;
        }
    }
    setConvolution(std::move(next));
}

} // namespace tavrin

#include "moc_EffectsController.cpp"
