#pragma once

#include "appstate/CommandResult.h"
#include "appstate/ControllerHost.h"
#include "engine/io/ImpulseResponseLoader.h"
#include "state/ConvolutionImpulseInfo.h"
#include "state/CrossfeedProfile.h"
#include "state/PersistedState.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

class AudioEngine;
class AUHost;
struct ImpulseResponse;

namespace platform::dispatch {
class SerialQueue;
}

/// The effect sections after the equalizer: the per-channel equalizer, stereo tools,
/// room, crossfeed, speaker crosstalk cancellation, night mode, the convolution stage
/// with its impulse library, and the hosted plug-in chain. Every section is stored
/// through its setter; a real change is pushed into the engine's stage (off while
/// comparing) and saved through the host.
///
/// Threading: [main thread] everything.
class EffectsController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::SeparateLREQState separateLR READ separateLR WRITE setSeparateLR NOTIFY
                   separateLRChanged)
    Q_PROPERTY(tavrin::SpatialState spatial READ spatial WRITE setSpatial NOTIFY spatialChanged)
    Q_PROPERTY(tavrin::StereoToolsState stereoTools READ stereoTools WRITE setStereoTools NOTIFY
                   stereoToolsChanged)
    Q_PROPERTY(
        tavrin::DynamicsState dynamics READ dynamics WRITE setDynamics NOTIFY dynamicsChanged)
    Q_PROPERTY(
        tavrin::CrossfeedState crossfeed READ crossfeed WRITE setCrossfeed NOTIFY crossfeedChanged)
    Q_PROPERTY(tavrin::SpeakerXTCState speakerXTC READ speakerXTC WRITE setSpeakerXTC NOTIFY
                   speakerXTCChanged)
    Q_PROPERTY(tavrin::ConvolutionState convolution READ convolution WRITE setConvolution NOTIFY
                   convolutionChanged)
    Q_PROPERTY(tavrin::AUChainState auChain READ auChain WRITE setAUChain NOTIFY auChainChanged)
    Q_PROPERTY(std::optional<tavrin::ConvolutionImpulseInfo> convolutionImpulseInfo READ
                   convolutionImpulseInfo NOTIFY convolutionImpulseInfoChanged)
    Q_PROPERTY(std::optional<QUuid> previousConvolutionProfileID READ previousConvolutionProfileID
                   NOTIFY previousConvolutionProfileIDChanged)

public:
    /// `impulsesDirectory`: the impulse library's folder (not created here).
    EffectsController(AudioEngine& engine, ControllerHost& host, QString impulsesDirectory,
                      QObject* parent = nullptr);
    ~EffectsController() override;

    /// Takes the saved sections without pushing or saving (the launch pushes later).
    void load(const PersistedState& saved);
    /// Writes this controller's sections into a snapshot being saved.
    void save(PersistedState& snapshot) const;
    /// Every stage takes the compare switch, in the chain's order of sections.
    void applyComparing(bool comparing);

    // --- Persisted sections --------------------------------------------------------------
    const SeparateLREQState& separateLR() const { return separateLR_; }
    void setSeparateLR(SeparateLREQState value);
    const SpatialState& spatial() const { return spatial_; }
    void setSpatial(SpatialState value);
    const StereoToolsState& stereoTools() const { return stereoTools_; }
    void setStereoTools(StereoToolsState value);
    const DynamicsState& dynamics() const { return dynamics_; }
    void setDynamics(DynamicsState value);
    const CrossfeedState& crossfeed() const { return crossfeed_; }
    void setCrossfeed(CrossfeedState value);
    const SpeakerXTCState& speakerXTC() const { return speakerXTC_; }
    void setSpeakerXTC(SpeakerXTCState value);
    const ConvolutionState& convolution() const { return convolution_; }
    void setConvolution(ConvolutionState value);
    const AUChainState& auChain() const { return auChain_; }
    void setAUChain(AUChainState value);

    // --- Convolution stage -----------------------------------------------------------------
    const std::optional<ConvolutionImpulseInfo>& convolutionImpulseInfo() const {
        return convolutionImpulseInfo_;
    }
    const std::optional<QString>& loadedImpulseFileName() const { return loadedImpulseFileName_; }
    double loadedImpulseNormalizeTrimDB() const { return loadedImpulseNormalizeTrimDB_; }
    const QString& impulsesDirectory() const { return impulsesDirectory_; }
    /// The library file for an impulse name, or nothing when the name could leave the
    /// library folder.
    std::optional<QString> impulseFileURL(const QString& name) const;

    // --- Commands --------------------------------------------------------------------------
    /// Appends a unit of `component` to the hosted chain (switching the chain on when it
    /// was empty and off); none when the chain is full.
    std::optional<QUuid> addAudioUnit(const AUComponentID& component);
    // Per-channel equalizer. A channel write clamps the bands and the preamp (±24 dB) and
    // writes both channels while they are linked. Non-finite numbers are ignored.
    void setSeparateLRChannel(SeparateLRChannel channel, std::vector<ParametricBand> bands,
                              double preampDB);
    void setSeparateLREnabled(bool enabled);
    /// Linking copies the left curve over the right; unlinking keeps both.
    void setSeparateLRLinked(bool linked);
    /// Empties both curves unless both are already flat.
    void resetSeparateLR();
    void setSeparateLRPreamp(double preampDB, SeparateLRChannel channel);
    void updateSeparateLRBand(const ParametricBand& band, SeparateLRChannel channel);
    void removeSeparateLRBand(const QUuid& id, SeparateLRChannel channel);
    void setSeparateLRBandEnabled(bool enabled, const QUuid& id, SeparateLRChannel channel);
    void setSeparateLRBandSoloed(bool soloed, const QUuid& id, SeparateLRChannel channel);
    /// Takes the file's curves into the target channels and switches the per-channel
    /// equalizer on; false (nothing changed) when the file has no usable side.
    bool importSeparateLR(const ParametricTextIO::PerChannelFile& file,
                          SeparateLRImportTarget target);
    /// "Channel: L", the left curve as filter text, "Channel: R", the right curve.
    QString separateLRExportText() const;

    // Convolution ("Sound Correction").
    /// The profile active before the last change of the active one; not saved.
    const std::optional<QUuid>& previousConvolutionProfileID() const {
        return previousConvolutionProfileID_;
    }
    void setConvolutionEnabled(bool enabled);
    /// Activates the profile (remembering the one it replaces) and turns the stage on.
    void selectConvolutionProfile(const QUuid& id);
    /// Back to the remembered profile, so pressing twice swaps back.
    void switchToPreviousConvolutionProfile();
    /// Blank names (after trimming) are ignored.
    void renameConvolutionProfile(const QUuid& id, const QString& name);
    /// −24…+24 dB.
    void setConvolutionProfileGain(double gainDB, const QUuid& id);
    void setConvolutionProfileNormalize(bool normalize, const QUuid& id);
    /// Removes the profile and its file in the library (when its name stays inside it).
    void removeConvolutionProfile(const QUuid& id);
    /// Appends a profile without activating it; an id already in use is replaced by a
    /// fresh one. Returns the id stored.
    QUuid appendConvolutionProfile(ConvolutionProfile profile);
    /// The largest file the impulse-response library takes, the loader's own bound:
    /// measured before the file is read or copied.
    static constexpr qint64 kMaxImpulseFileBytes = ImpulseResponseLoader::kMaxFileBytes;

    /// Validates the impulse response at `path`, copies it into the library under a new
    /// unique name (never replacing a file) and makes it the active profile, stage on.
    /// Returns the new profile's id, or fails with the loader's or the file system's
    /// sentence, or says the file is larger than kMaxImpulseFileBytes; nothing is
    /// stored then.
    ValueResult<QUuid> importImpulse(const QString& path);
    /// importImpulse() without blocking the main thread: the file is validated, copied
    /// and decoded on a worker thread; the profile is stored, and `done` called with its
    /// id or the sentence, back on the main thread. Dropped when the controller goes
    /// first. Imports run one after another, in the order asked.
    void importImpulseInBackground(const QString& path,
                                   std::function<void(ValueResult<QUuid>)> done);
    /// Waits until the imports asked so far have done their file work (their results
    /// are then posted to the main thread). For tests and shutdown.
    void drainImpulseImports();

    // Effect sections. Numbers are clamped to the section's limits; non-finite ones are
    // ignored. Crossfeed and speaker crosstalk cancellation exclude each other when
    // switched on.
    void setStereoInvert(bool left, bool right);
    void setStereoWidth(double width);
    void setStereoDelayMs(double delayMs);
    void setSpatialEnabled(bool enabled);
    /// Also switches the room on.
    void setSpatialEnvironment(SpatialEnvironment environment);
    void setSpatialIntensity(double intensity);
    /// Changes only the room's environment; its switch stays as it is.
    void selectSpatialEnvironment(SpatialEnvironment environment);
    void setCrossfeedEnabled(bool enabled);
    /// Crossfeed on with the profile's cutoff and feed (crosstalk cancellation untouched).
    void applyCrossfeedProfile(CrossfeedProfile profile);
    /// Crossfeed on with the profile's cutoff and feed, switching crosstalk cancellation
    /// off as switching crossfeed on does; nothing when already on with exactly those.
    void setCrossfeedProfile(CrossfeedProfile profile);
    void setSpeakerXTCEnabled(bool enabled);
    void setSpeakerXTCStrength(double strength);
    void setSpeakerGeometry(double spanMeters, double distanceMeters);
    void setDynamicsEnabled(bool enabled);
    void setDynamicsStrength(double strength);
    /// Stores both values at schema version 1, running the change handler even when equal.
    void setDynamics(bool isEnabled, double strength);
    void applySpatial();
    void applyStereoTools();
    void applyCrossfeed();
    void applySpeakerXTC();
    void applyDynamics();
    /// The interaural delay to cancel for two speakers `spanMeters` apart heard from
    /// `distanceMeters` (spherical head), held within 20…400 µs.
    static double speakerXTCDelaySeconds(double spanMeters, double distanceMeters);

    AUHost& auHost() const { return *auHost_; }

    /// The convolution module of a preset against this computer's impulse library: the
    /// library's profiles win, the preset picks the active one and the switch.
    void applyConvolutionPreset(const ConvolutionState& saved);

    // --- Appliers --------------------------------------------------------------------------
    void applySeparateLR();
    void applyConvolution();
    /// applyConvolution() at launch: the active profile's file is read on the import
    /// worker, not on the main thread, and reaches the stage when it has been read (the
    /// window does not wait for a file). drainImpulseImports() waits for the read.
    void applyConvolutionAtLaunch();

Q_SIGNALS:
    void separateLRChanged();
    void spatialChanged();
    void stereoToolsChanged();
    void dynamicsChanged();
    void crossfeedChanged();
    void speakerXTCChanged();
    void convolutionChanged();
    void auChainChanged();
    void convolutionImpulseInfoChanged();
    void previousConvolutionProfileIDChanged();
    /// The host dropped a unit: its editor window, if one is open, has to close.
    void unitInvalidated(const QUuid& unit);

private:
    template <class T>
    void setSection(T EffectsController::* member, T value, void (EffectsController::*changed)(),
                    void (EffectsController::*handler)(const T&));
    /// The common steps of a change handler around the section's push.
    template <class T, class Push>
    void handleSectionChange(const T& previous, const T& current, Push&& push);

    void onSeparateLRChanged(const SeparateLREQState& previous);
    void onSpatialChanged(const SpatialState& previous);
    void onStereoToolsChanged(const StereoToolsState& previous);
    void onDynamicsChanged(const DynamicsState& previous);
    void onCrossfeedChanged(const CrossfeedState& previous);
    void onSpeakerXTCChanged(const SpeakerXTCState& previous);
    void onConvolutionChanged(const ConvolutionState& previous);
    void onAuChainChanged(const AUChainState& previous);
    void setConvolutionImpulseInfo(std::optional<ConvolutionImpulseInfo> info);
    template <class Edit>
    void editSeparateLRBand(const QUuid& id, SeparateLRChannel channel, Edit&& edit);
    template <class Edit>
    void editConvolutionProfile(const QUuid& id, Edit&& edit);
    void setPreviousConvolutionProfileID(std::optional<QUuid> id);
    void onAUChainChangedByHost();
    /// A file copied into the library and decoded there, ready for the stage.
    struct ImportedImpulse;
    /// The file work of an import, on any thread but a real-time one; throws
    /// UserFacingError.
    static ImportedImpulse copyIntoLibrary(const QString& path, const QString& directory);
    /// Stores the profile of an imported file and makes it the active one.
    QUuid storeImportedImpulse(ImportedImpulse imported);
    /// Reads the library file on the import worker; the stage takes it on the main thread
    /// if it is still the active profile's.
    void readImpulseInBackground(const QString& fileName);

    AudioEngine& engine_;
    ControllerHost& host_;
    QString impulsesDirectory_;

    SeparateLREQState separateLR_{};
    SpatialState spatial_{};
    StereoToolsState stereoTools_{};
    DynamicsState dynamics_{};
    CrossfeedState crossfeed_{};
    SpeakerXTCState speakerXTC_{};
    ConvolutionState convolution_{};
    AUChainState auChain_{};

    std::optional<ConvolutionImpulseInfo> convolutionImpulseInfo_;
    std::optional<QString> loadedImpulseFileName_;
    double loadedImpulseNormalizeTrimDB_ = 0.0;
    std::optional<QUuid> previousConvolutionProfileID_;
    /// The impulse decoded by the last import, taken by the next apply of that file
    /// so the main thread does not decode it again.
    std::shared_ptr<ImportedImpulse> preloadedImpulse_;
    /// Set while applyConvolution() hands the reading of a file to the import worker.
    bool readsImpulseInBackground_ = false;
    /// The library file being read in the background for the stage.
    std::optional<QString> impulseReading_;
    std::unique_ptr<AUHost> auHost_;
    std::unique_ptr<platform::dispatch::SerialQueue> importQueue_;
};

} // namespace tavrin
