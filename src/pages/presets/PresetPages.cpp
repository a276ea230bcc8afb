// The presets family's pages and the adapter that gives them the state's presets
// controller (with the engine's status, the power switch and the live sound beside it).
#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "audioengine/AudioEngine.h"
#include "pages/PageRegistry.h"
#include "pages/presets/HeadphonePresetsControl.h"
#include "pages/presets/HeadphonePresetsViewModel.h"
#include "pages/presets/PresetLibraryControl.h"
#include "pages/presets/PresetLibraryViewModel.h"
#include "state/presets/PresetStore.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace tavrin::pages::presets {

namespace {

// Adapts the application state to the interface the library page's model reads. Commands and
// queries are forwarded and no preset data is kept here, so an answer reflects the controllers at
// the moment of the call. The state must outlive this object, which holds plain references into
// it.
class PresetsLibraryControl final : public PresetLibraryControl {
public:
    explicit PresetsLibraryControl(AppState& state)
        : presets_(state.presets())
        , engine_(state.engine())
        , power_(state) {
        // Signals are chained straight to the base class's signals. They carry no detail about
        // what changed, so a listener reads again what it shows. The store, the active id, the
        // engine status and the power switch all end in the same changed().
        connect(&presets_.presetStore(), &PresetStore::presetsChanged, this,
                &PresetLibraryControl::changed);
        connect(&presets_, &PresetsController::activePresetIDChanged, this,
                &PresetLibraryControl::changed);
        // The import notice has a signal of its own, so a new or cleared notice does not by itself
        // announce a change of the list.
        connect(&presets_, &PresetsController::presetImportNoticeChanged, this,
                &PresetLibraryControl::importNoticeChanged);
        connect(&engine_, &AudioEngine::statusChanged, this, &PresetLibraryControl::changed);
        connect(&power_, &AppState::isEnabledChanged, this, &PresetLibraryControl::changed);
        // Whatever a preset captures can make the active one edited: every saved section
        // goes through the save schedule, so its request is the one signal to follow.
        connect(&power_, &AppState::saveTaskChanged, this, &PresetLibraryControl::changed);
    }

    const std::vector<Preset>& presets() const override { return presets_.presetStore().presets(); }
    std::optional<QUuid> activePresetID() const override { return presets_.activePresetID(); }
    std::optional<Preset> activePreset() const override { return presets_.activePreset(); }
    bool differsFromLive(const Preset& preset) const override {
        return presets_.differsFromLive(preset);
    }
    bool isEngineRunning() const override { return engine_.isRunning(); }
    bool isProcessingEnabled() const override { return power_.isEnabled(); }
    std::optional<QString> importNotice() const override { return presets_.presetImportNotice(); }

    // The names are taken from a payload made on the spot, not from a list kept here, so there is
    // no second list of sections to keep in step with what a payload captures.
    QStringList savedSections() const override {
        return presets_.makePresetPayload().capturedModuleNames();
    }
    ValueResult<Preset> savePreset(const QString& name) override {
        return presets_.savePreset(name);
    }
    void applyPreset(const Preset& preset) override { presets_.applyPreset(preset); }
    ValueResult<Preset> overwriteActivePreset() override {
        return presets_.overwriteActivePreset();
    }
    void deletePreset(const Preset& preset) override { presets_.deletePreset(preset); }
    ValueResult<Preset> renamePreset(const QUuid& id, const QString& name) override {
        return presets_.renamePreset(id, name);
    }
    PresetImportSummary importPresets(const QStringList& paths) override {
        return presets_.importPresets(paths);
    }
    CommandResult exportAll(const QString& folder) override {
        // The controller's success value is dropped, as the page needs just success or the reason
        // for failure; a failed result is passed on as it is.
        const auto written = presets_.exportAll(folder);
        return written ? CommandResult::success() : written.result();
    }
    CommandResult exportPreset(const Preset& preset, const QString& path) override {
        return presets_.exportPreset(preset, path);
    }
    QString exportName(const Preset& preset) const override {
        return PresetsController::exportName(preset);
    }
    // The file goes under the system's temporary folder. The controller's function is static, so
    // this export depends on the given preset and not on the controller's state.
    ValueResult<QString> exportTemporaryFile(const Preset& preset) override {
        return PresetsController::exportTemporaryFile(preset, QDir::tempPath());
    }
    void clearImportNotice() override { presets_.setPresetImportNotice(std::nullopt); }
    // Refused until setup is finished: the page's switch goes back to what the state says.
    void enableProcessing() override {
        // On success the page hears of it through isEnabledChanged, connected in the constructor.
        // A refusal has no such change to report, so changed() is emitted by hand; without it a
        // switch the user has already flipped would keep showing the wrong position.
        if (!power_.switchProcessing(true))
            Q_EMIT changed();
    }

private:
    // All three refer into one AppState: power_ is the state itself, used for the processing
    // switch and the save signal.
    PresetsController& presets_;
    AudioEngine& engine_;
    AppState& power_;
};

// The same kind of adapter for the headphones page. It joins the correction kept by the presets
// controller with the bypass and tilt values of the equalizer, and sends navigation through the
// application state.
class HeadphonesControl final : public HeadphonePresetsControl {
public:
    explicit HeadphonesControl(AppState& state)
        : state_(state)
        , presets_(state.presets())
        , equalizer_(state.equalizer())
        , engine_(state.engine()) {
        connect(&presets_, &PresetsController::correctionChanged, this,
                &HeadphonePresetsControl::changed);
        connect(&presets_, &PresetsController::appliedHeadphoneIDChanged, this,
                &HeadphonePresetsControl::changed);
        // Bypass and tilt are read live from the equalizer, so an edit made elsewhere must reach
        // this page too.
        connect(&equalizer_, &EqualizerController::eqChanged, this,
                &HeadphonePresetsControl::changed);
        connect(&engine_, &AudioEngine::statusChanged, this, &HeadphonePresetsControl::changed);
    }

    // The loader captures the directory by value and nothing of this control, so it stays usable
    // after the control is gone. The catalog is asked for when the loader is called, not here.
    CatalogLoader catalogLoader() const override {
        return [directory = AutoEQCatalog::applicationResourceDirectory()] {
            return AutoEQCatalog::shared(directory);
        };
    }
    std::optional<QString> licenseText() const override {
        QFile file(AutoEQCatalog::applicationResourceDirectory() + QLatin1Char('/') +
                   QLatin1String(AutoEQCatalog::licenseFileName));
        // A licence is a few kilobytes; anything far larger is not the file we ship.
        constexpr qint64 maxBytes = 1 << 20;
        // The size is checked before reading, so an oversized file is not loaded into memory. The
        // limit is 1,048,576 bytes, and a file of exactly that size still passes.
        if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoder's call returns a lazy proxy, and decoding happens on conversion to QString.
        // The explicit type therefore matters: with auto, the error check below would run before
        // any byte was decoded.
        QString text = decoder(file.readAll());
        // Invalid bytes do not stop the decoding, so the error flag has to be asked for; damaged
        // text counts as no licence text at all.
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    std::optional<QString> correctionSourceID() const override {
        return presets_.correction().sourceID;
    }
    std::optional<QString> appliedHeadphoneID() const override {
        return presets_.appliedHeadphoneID();
    }
    // Reading gives the destination as stored text while the setter takes the enum, so
    // interpreting the text is left to the caller.
    QString storedDestination() const override { return presets_.correction().applyDestination; }
    void setDestination(Destination destination) override {
        presets_.setHeadphoneApplyDestination(destination);
    }
    void applyHeadphoneCorrection(const HeadphoneEntry& entry, Destination destination) override {
        presets_.applyHeadphoneCorrection(entry, destination);
    }
    bool isEqualizerBypassed() const override { return equalizer_.eq().isBypassed; }
    double tiltBassDB() const override { return equalizer_.eq().tiltBassDB; }
    double tiltTrebleDB() const override { return equalizer_.eq().tiltTrebleDB; }
    void setPreferenceTilt(double bassDB, double trebleDB) override {
        equalizer_.setPreferenceTilt(bassDB, trebleDB);
    }
    bool isEngineRunning() const override { return engine_.isRunning(); }
    void openEQImport() override { state_.openEQImport(QString()); }
    void showSoundCorrection() override { state_.setRequestedSection(AppSection::convolution); }

private:
    AppState& state_;
    PresetsController& presets_;
    EqualizerController& equalizer_;
    AudioEngine& engine_;
};

} // namespace

// Registers the two pages with the functions that build their models. The lambdas capture nothing
// and get the state as an argument, so the registry can keep them without holding on to a state.
void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::presets,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Presets/PresetLibraryPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // The control is made first because the model takes a reference to it. Both stay in
            // unique pointers until the hand-over, so an exception while making the model frees
            // the control.
            auto control = std::make_unique<PresetsLibraryControl>(state);
            auto model = std::make_unique<PresetLibraryViewModel>(*control);
            // The model owns its adapter.
            control.release()->setParent(model.get());
            // Qt deletes children in the QObject base destructor, after the model's own members
            // are gone, so the control outlives whatever in the model refers to it.
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("PresetLibrary"),
    });
    registry.add({
        .section = AppSection::headphones,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Presets/HeadphonePresetsPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            auto control = std::make_unique<HeadphonesControl>(state);
            auto model = std::make_unique<HeadphonePresetsViewModel>(*control);
            // Parenting passes ownership to the model: the caller gets one pointer, and deleting
            // it frees the pair.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("HeadphonePresets"),
    });
}

} // namespace tavrin::pages::presets
