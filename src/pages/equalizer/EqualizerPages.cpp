// The equalizer family's pages and the adapter that gives them the state's equalizer
// controller (with the engine's status and the power switch beside it).
#include "analysis/AnalysisHub.h"
#include "analysis/AnalysisViewerRegistration.h"
#include "analysis/SpectrumAnalyzer.h"
#include "appstate/AppState.h"
#include "appstate/EffectsController.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "audioengine/AudioEngine.h"
#include "design/DesignStores.h"
#include "design/EQExportPanel.h"
#include "engine/dsp/AdvancedBandCenters.h"
#include "pages/PageRegistry.h"
#include "pages/equalizer/AdvancedEQControl.h"
#include "pages/equalizer/AdvancedEQViewModel.h"
#include "pages/equalizer/BasicEQControl.h"
#include "pages/equalizer/BasicEQViewModel.h"
#include "pages/equalizer/ExpertEQControl.h"
#include "pages/equalizer/ExpertEQViewModel.h"
#include "pages/equalizer/PresetQuickAction.h"
#include "pages/equalizer/SeparateLRControl.h"
#include "pages/equalizer/SeparateLRViewModel.h"
#include "state/presets/PresetStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>

namespace tavrin::pages::equalizer {

namespace {

/// The console's face of the equalizer controller, shared by every equalizer page's
/// adapter. The power switch is the state's own; everything else is the equalizer's.
template <class Face>
class EqualizerConsoleControl : public Face {
public:
    // Holds references, so the equalizer, engine and state must outlive the adapter. Face has to
    // be BasicEQControl or derive from it, since the signals below are wired to
    // BasicEQControl::changed.
    EqualizerConsoleControl(EqualizerController& equalizer, AudioEngine& engine, AppState& power)
        : eq_(equalizer)
        , engine_(engine)
        , power_(power) {
        // Both signals have the same member pointer type, which lets one loop connect them. The
        // adapter is the receiver, so Qt drops the connections when it is destroyed.
        for (auto signal : {&EqualizerController::eqChanged, &EqualizerController::eqABChanged})
            QObject::connect(&eq_, signal, this, &BasicEQControl::changed);
        QObject::connect(&power_, &AppState::isEnabledChanged, this, &BasicEQControl::changed);
        // Running state, linear phase and latency are read from the engine on each call and not
        // cached here. This signal is what tells the page to read them again.
        QObject::connect(&engine_, &AudioEngine::statusChanged, this, &BasicEQControl::changed);
    }

    const EQState& eq() const override { return eq_.eq(); }
    EQABState::Slot activeABSlot() const override { return eq_.eqAB().activeSlot; }
    double matchLoudnessTrimDB() const override { return eq_.matchLoudnessTrimDB(); }
    double peakGainDB() const override { return eq_.peakGainDB(); }
    bool isEngineRunning() const override { return engine_.isRunning(); }
    bool isLinearPhaseActive() const override { return engine_.isLinearPhaseActive(); }
    double linearPhaseLatencyMs() const override {
        // A rate of 0 (no format yet) must not divide by zero.
        const double rate = std::max(1.0, engine_.format().sampleRate);
        // For example, 2048 frames at 48000 Hz give 2048 / 48000 * 1000, about 42.7 ms. With no
        // format the divisor is 1, so a latency of 0 frames still comes out as 0 ms.
        return static_cast<double>(engine_.linearPhaseLatencyFrames()) / rate * 1000.0;
    }
    bool isProcessingEnabled() const override { return power_.isEnabled(); }

    // Gain comes first and the band index second. Swapped arguments would still compile through
    // implicit number conversions, so keep the order when adding calls.
    void setBasicGain(double gainDB, int band) override { eq_.setBasicGain(gainDB, band); }
    void resetEQ() override { eq_.resetEQ(); }
    void setEQBypassed(bool bypassed) override { eq_.setEQBypassed(bypassed); }
    void setEQMode(EQMode mode) override { eq_.setEQMode(mode); }
    void setMatchLoudness(bool on) override { eq_.setMatchLoudness(on); }
    void setHeadroomGuard(bool on) override { eq_.setHeadroomGuard(on); }
    void setEQPhaseMode(EQPhaseMode mode) override { eq_.setEQPhaseMode(mode); }
    void selectABSlot(EQABState::Slot slot) override { eq_.selectABSlot(slot); }
    void copyEQToOtherSlot() override { eq_.copyEQToOtherSlot(); }
    // Refused until setup is finished: the page's switch goes back to what the state says.
    void enableProcessing() override {
        // On success nothing is emitted here, as isEnabledChanged already leads to changed. A
        // refusal has to be announced by hand, or the switch would stay where the user put it. The
        // "this->" is needed because Face is a template parameter and its members are not found by
        // plain name.
        if (!power_.switchProcessing(true))
            Q_EMIT this->changed();
    }

protected:
    // Protected so that the adapters built on this console can send their own commands to the same
    // objects. None of them is owned.
    EqualizerController& eq_;
    AudioEngine& engine_;
    AppState& power_;
};

using EqualizerBasicEQControl = EqualizerConsoleControl<BasicEQControl>;

/// The expert page's adapter: the console, the parametric commands, the chain's rate and
/// the analysis hub's spectrum, with one viewer registration while the graph is shown
/// (given back when the adapter goes with its page).
class EqualizerExpertEQControl final : public EqualizerConsoleControl<ExpertEQControl> {
public:
    // The state is passed on in three roles: its equalizer, its engine and, as itself, the power
    // switch.
    explicit EqualizerExpertEQControl(AppState& state)
        : EqualizerConsoleControl(state.equalizer(), state.engine(), state)
        , state_(state)
        , viewer_(&state.analysisHub(), AnalysisStream::spectrum) {
        // Spectrum updates go to spectrumChanged and not to changed, so a new set of levels does
        // not make the page read the equalizer's values again.
        SpectrumAnalyzer& spectrum = state.analysisHub().spectrum();
        for (auto signal : {&SpectrumAnalyzer::levelsChanged, &SpectrumAnalyzer::postLevelsChanged,
                            &SpectrumAnalyzer::isRunningChanged})
            connect(&spectrum, signal, this, &ExpertEQControl::spectrumChanged);
    }

    // Handed on as the engine reports it, without the floor of 1 that linearPhaseLatencyMs uses.
    // It can be 0 while there is no format, so a caller that divides by it must guard itself.
    double sampleRate() const override { return engine_.format().sampleRate; }
    void setExpertBands(std::vector<ParametricBand> bands) override {
        eq_.setExpertBands(std::move(bands));
    }
    void updateExpertBand(const ParametricBand& band) override { eq_.updateExpertBand(band); }
    // The controller decides whether the band is added, and its answer is passed on as it is. An
    // empty optional means the caller has no band to select or edit.
    std::optional<ParametricBand> addExpertBand(FilterType type, double frequency, double gainDB,
                                                double q) override {
        return eq_.addExpertBand(type, frequency, gainDB, q);
    }
    void removeExpertBand(const QUuid& id) override { eq_.removeExpertBand(id); }
    void setExpertBandEnabled(bool enabled, const QUuid& id) override {
        eq_.setExpertBandEnabled(enabled, id);
    }
    void setExpertBandSoloed(bool soloed, const QUuid& id) override {
        eq_.setExpertBandSoloed(soloed, id);
    }
    void setExpertBandDynamic(bool dynamic, const QUuid& id) override {
        eq_.setExpertBandDynamic(dynamic, id);
    }
    void setExpertBandThreshold(double thresholdDB, const QUuid& id) override {
        eq_.setExpertBandDynamicThreshold(thresholdDB, id);
    }
    void setExpertPreamp(double preampDB) override { eq_.setExpertPreamp(preampDB); }
    void resetExpertEQ() override { eq_.resetExpertEQ(); }
    // Replaces the equalizer state as a whole, unlike the commands above, which change one part of
    // it.
    void setEQ(EQState eq) override { eq_.setEQ(std::move(eq)); }
    // The adapter keeps no record of an open gesture. The caller has to match each begin with an
    // end, including when a drag is cut short.
    void beginGesture() override { eq_.beginEQGesture(); }
    void endGesture() override { eq_.endEQGesture(); }
    // Leaves a request for the section in the state. The adapter does not change the page itself.
    void showHeadphones() override { state_.setRequestedSection(AppSection::headphones); }
    std::vector<float> spectrumLevels() const override {
        return state_.analysisHub().spectrum().levels();
    }
    std::vector<float> spectrumPostLevels() const override {
        return state_.analysisHub().spectrum().postLevels();
    }
    bool isSpectrumRunning() const override { return state_.analysisHub().spectrum().isRunning(); }
    // Switches the one registration this adapter holds, so no second viewer is created when the
    // graph is shown again.
    void setSpectrumViewing(bool viewing) override { viewer_.setOnScreen(viewing); }

private:
    // The same object as power_ in the base, kept under its full role because the section request
    // and the analysis hub are reached through it.
    AppState& state_;
    // A direct member, so it is destroyed with the adapter. It was given a pointer to the hub,
    // which therefore has to live longer than the page.
    AnalysisViewerRegistration viewer_;
};

/// The ten-band page's adapter: the console and the graphic equalizer's commands.
class EqualizerAdvancedEQControl final : public EqualizerConsoleControl<AdvancedEQControl> {
public:
    explicit EqualizerAdvancedEQControl(AppState& state)
        : EqualizerConsoleControl(state.equalizer(), state.engine(), state)
        , state_(state) {}

    // As with setBasicGain, the gain comes before the index.
    void setAdvancedGain(double gainDB, int index) override { eq_.setAdvancedGain(gainDB, index); }
    void setAdvancedPreamp(double preampDB) override { eq_.setAdvancedPreamp(preampDB); }
    void resetAdvancedEQ() override { eq_.resetAdvancedEQ(); }
    void showHeadphones() override { state_.setRequestedSection(AppSection::headphones); }

private:
    AppState& state_;
};

/// The per-channel page's adapter: the effects controller's per-channel section and
/// commands, the engine's state and the spectrum, with one viewer registration while
/// the page is shown.
class EffectsSeparateLRControl final : public SeparateLRControl {
public:
    // This adapter does not build on EqualizerConsoleControl, because its curves belong to the
    // effects controller. It therefore wires power, engine and section changes itself, and a
    // change to the console's wiring does not reach it.
    explicit EffectsSeparateLRControl(AppState& state)
        : state_(state)
        , effects_(state.effects())
        , viewer_(&state.analysisHub(), AnalysisStream::spectrum) {
        connect(&effects_, &EffectsController::separateLRChanged, this,
                &SeparateLRControl::changed);
        connect(&state_, &AppState::isEnabledChanged, this, &SeparateLRControl::changed);
        connect(&state_.engine(), &AudioEngine::statusChanged, this, &SeparateLRControl::changed);
        SpectrumAnalyzer& spectrum = state.analysisHub().spectrum();
        for (auto signal : {&SpectrumAnalyzer::levelsChanged, &SpectrumAnalyzer::postLevelsChanged,
                            &SpectrumAnalyzer::isRunningChanged})
            connect(&spectrum, signal, this, &SeparateLRControl::spectrumChanged);
    }

    const SeparateLREQState& separateLR() const override { return effects_.separateLR(); }
    bool isEngineRunning() const override { return state_.engine().isRunning(); }
    bool isProcessingEnabled() const override { return state_.isEnabled(); }
    // Not floored either: the value can be 0 before the engine has a format.
    double sampleRate() const override { return state_.engine().format().sampleRate; }
    // Bands and preamp of one channel travel in a single call, so the controller receives them
    // together and not as two separate edits. The bands are taken by value and moved on, which
    // spares a second copy.
    void setSeparateLRChannel(SeparateLRChannel channel, std::vector<ParametricBand> bands,
                              double preampDB) override {
        effects_.setSeparateLRChannel(channel, std::move(bands), preampDB);
    }
    void setSeparateLREnabled(bool enabled) override { effects_.setSeparateLREnabled(enabled); }
    void setSeparateLRLinked(bool linked) override { effects_.setSeparateLRLinked(linked); }
    void resetSeparateLR() override { effects_.resetSeparateLR(); }
    void setSeparateLRPreamp(double preampDB, SeparateLRChannel channel) override {
        effects_.setSeparateLRPreamp(preampDB, channel);
    }
    void updateSeparateLRBand(const ParametricBand& band, SeparateLRChannel channel) override {
        effects_.updateSeparateLRBand(band, channel);
    }
    void removeSeparateLRBand(const QUuid& id, SeparateLRChannel channel) override {
        effects_.removeSeparateLRBand(id, channel);
    }
    void setSeparateLRBandEnabled(bool enabled, const QUuid& id,
                                  SeparateLRChannel channel) override {
        effects_.setSeparateLRBandEnabled(enabled, id, channel);
    }
    void setSeparateLRBandSoloed(bool soloed, const QUuid& id, SeparateLRChannel channel) override {
        effects_.setSeparateLRBandSoloed(soloed, id, channel);
    }
    // Refused until setup is finished: the page's switch goes back to what the state says.
    void enableProcessing() override {
        // The same refusal handling as in the console. Here the base class is not a template
        // parameter, so changed can be emitted by its plain name.
        if (!state_.switchProcessing(true))
            Q_EMIT changed();
    }
    std::vector<float> spectrumLevels() const override {
        return state_.analysisHub().spectrum().levels();
    }
    std::vector<float> spectrumPostLevels() const override {
        return state_.analysisHub().spectrum().postLevels();
    }
    bool isSpectrumRunning() const override { return state_.analysisHub().spectrum().isRunning(); }
    void setSpectrumViewing(bool viewing) override { viewer_.setOnScreen(viewing); }

private:
    AppState& state_;
    EffectsController& effects_;
    // Ends with the adapter, so a page that is closed while its spectrum is on screen does not
    // stay registered.
    AnalysisViewerRegistration viewer_;
};

/// The import's face of the state: the import request other pages leave, the equalizers
/// an import lands in and the preset library for the confirmation bar's save.
class StateEQImportControl final : public EQImportControl {
public:
    explicit StateEQImportControl(AppState& state)
        : state_(state) {
        // The flag is what gets forwarded, and a change of the text alone is not announced.
        // Whoever requests an import must set the text before raising the flag, or the importer
        // may read an old one.
        connect(&state_, &AppState::isEQImportPresentedChanged, this,
                &EQImportControl::importRequestChanged);
    }

    bool isImportRequested() const override { return state_.isEQImportPresented(); }
    QString importPrefill() const override { return state_.eqImportPrefill(); }
    void endImportRequest() override {
        // The text goes first because the flag's change sets off importRequestChanged. Anyone who
        // reacts to it then finds neither a request nor a leftover text. The importer has to read
        // importPrefill before calling this.
        state_.setEQImportPrefill(QString());
        state_.setEQImportPresented(false);
    }
    void applyGraphicCurve(const std::vector<double>& gainsDB, double preampDB) override {
        state_.equalizer().importAdvancedCurve(gainsDB, preampDB);
    }
    void applyParametricCurve(const ExpertEQParams& params) override {
        state_.equalizer().importExpertCurve(params);
    }
    bool applyPerChannel(const ParametricTextIO::PerChannelFile& file,
                         SeparateLRImportTarget target) override {
        // The result comes straight from the effects controller. On false the file had nothing for
        // the chosen target, so the caller should not report an import.
        return state_.effects().importSeparateLR(file, target);
    }
    // The interface returns nothing, so the controller's result is dropped here.
    // StatePresetQuickControl::saveEQAsPreset makes the same call and does pass the outcome on.
    void saveAsPreset(const QString& name) override { state_.presets().saveEQAsPreset(name); }

private:
    AppState& state_;
};

/// The preset button's face of the presets controller and its store.
class StatePresetQuickControl final : public PresetQuickControl {
public:
    explicit StatePresetQuickControl(AppState& state)
        : state_(state)
        , presets_(state.presets()) {
        // What the button shows depends on the preset list, the active preset and the live
        // settings that differsFromLive compares against. Each has its own signal, and leaving one
        // out would let the button go stale.
        connect(&presets_.presetStore(), &PresetStore::presetsChanged, this,
                &PresetQuickControl::changed);
        connect(&presets_, &PresetsController::activePresetIDChanged, this,
                &PresetQuickControl::changed);
        // Every captured section goes through the save schedule.
        connect(&state_, &AppState::saveTaskChanged, this, &PresetQuickControl::changed);
    }

    const std::vector<Preset>& presets() const override { return presets_.presetStore().presets(); }
    std::optional<Preset> activePreset() const override { return presets_.activePreset(); }
    bool differsFromLive(const Preset& preset) const override {
        return presets_.differsFromLive(preset);
    }
    void applyPreset(const Preset& preset) override { presets_.applyPreset(preset); }
    bool saveEQAsPreset(const QString& name) override {
        // The controller's result is reduced to yes or no. The cast is spelled out because a
        // return statement does not apply an explicit conversion to bool.
        return static_cast<bool>(presets_.saveEQAsPreset(name));
    }
    void saveEQToActivePreset() override { presets_.saveEQToActivePreset(); }

private:
    AppState& state_;
    PresetsController& presets_;
};

/// The correction card's face of the presets controller, which owns the layer.
class PresetsCorrectionStore final : public design::CorrectionStore {
public:
    explicit PresetsCorrectionStore(PresetsController& presets)
        : presets_(presets) {
        // Other writers of the correction layer raise this signal too, so cards on different pages
        // follow the same layer without knowing of each other.
        connect(&presets_, &PresetsController::correctionChanged, this,
                &design::CorrectionStore::correctionChanged);
    }

    // Refers to the controller's own object and is not a copy. Take a copy before calling a setter
    // if the old value is still needed.
    const CorrectionState& correction() const override { return presets_.correction(); }
    void setCorrection(const CorrectionState& correction) override {
        presets_.setCorrection(correction);
    }
    void setCorrectionEnabled(bool enabled) override { presets_.setCorrectionEnabled(enabled); }

private:
    PresetsController& presets_;
};

// A template because the page models are used here through a correctionLayer() of their own and no
// common base is assumed.
template <class Model>
void attachCorrectionLayer(Model& model, AppState& state) {
    auto* store = new PresetsCorrectionStore(state.presets());
    // The model becomes the owner before the store is put to use. A QObject deletes its children
    // in its base destructor, so the store is still there while the model's own destructor runs.
    store->setParent(&model);
    model.correctionLayer()->setStore(store);
}

// Builds from the inside out: the action needs a control at construction, and the control can get
// its parent once the action exists.
template <class Model>
void attachPresetAction(Model& model, AppState& state) {
    auto* control = new StatePresetQuickControl(state);
    auto* action = new PresetQuickAction(*control);
    // The control goes with the action that refers to it. The action itself gets no parent here,
    // so the model's setPresetAction is where its ownership has to be settled.
    control->setParent(action);
    model.setPresetAction(action);
}

// The mode tells the import sheet which kind of page it serves and has to match the model: Expert,
// Advanced or PerChannel.
template <class Model>
void attachImporter(Model& model, AppState& state, ImportEQSheetModel::Mode mode) {
    auto* control = new StateEQImportControl(state);
    // The clipboard is passed as a function and read on each call, so the sheet sees what was
    // copied after the page was made. Without a clipboard it gets an empty text.
    auto* importer = new EQImporter(*control, mode, [] {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text() : QString();
    });
    // Same ownership as for the preset action: the control lives as long as the importer that
    // holds a reference to it.
    control->setParent(importer);
    model.setImporter(importer);
}

// The ten bands as the peaking filters they are.
ExpertEQParams advancedCurve(const AdvancedEQParams& advanced) {
    ExpertEQParams params;
    params.preampDB = advanced.preampDB;
    // Runs over the band centers and not the gains, so the curve has one band per center whatever
    // the stored list holds.
    for (std::size_t i = 0; i < advancedBandCentersHz.size(); ++i) {
        ParametricBand band;
        band.frequency = advancedBandCentersHz[i];
        // A missing gain counts as 0 dB and surplus gains are ignored. With ten centers and eight
        // stored gains, the last two bands become flat.
        band.gainDB = i < advanced.gainsDB.size() ? advanced.gainsDB[i] : 0.0;
        band.q = advancedBandQ;
        // Fields not set above, the filter type among them, keep the defaults of ParametricBand.
        // Changing those defaults would change the exported curve.
        params.bands.push_back(band);
    }
    return params;
}

const std::vector<design::EQExportFormat> kBothFormats = {design::EQExportFormat::parametric,
                                                          design::EQExportFormat::graphic};

// Model comes first so that callers name it and Control is deduced from the argument. The result
// is typed as QObject, which is what makeViewModel returns, so callers cast it back for further
// setup.
template <class Model, class Control>
std::unique_ptr<QObject> modelOwningControl(std::unique_ptr<Control> control) {
    // The model is built while the unique_ptr still owns the control, so an exception here frees
    // it. Ownership moves to the model only once there is a model to take it.
    auto model = std::make_unique<Model>(*control);
    // The model owns its adapter.
    control.release()->setParent(model.get());
    return model;
}

// Compares with the mode stored in the state, so exactly one of the three equalizer pages answers
// true for each of the modes basic, expert and advanced.
bool showsMode(const AppState& state, EQMode mode) {
    return state.equalizer().eq().mode == mode;
}

// The connection ends when the context object is destroyed. eqChanged also fires for edits that
// leave the mode alone, such as a gain change, so recheck has to cope with being called when
// nothing about the page choice has changed.
void watchMode(AppState& state, QObject& context, std::function<void()> recheck) {
    QObject::connect(&state.equalizer(), &EqualizerController::eqChanged, &context,
                     std::move(recheck));
}

} // namespace

// Three entries share the equalizer section and are told apart by shows, while watch has that
// choice checked again. Each model is built when its page is asked for, and the callbacks it keeps
// hold the state by reference, so the state must outlive the pages.
void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::equalizer,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Equalizer/BasicEQPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // Built by hand and kept as BasicEQViewModel, so the attach calls below need no cast.
            // The adapter is the plain console template, which takes the three parts separately
            // and not an AppState alone.
            auto control =
                std::make_unique<EqualizerBasicEQControl>(state.equalizer(), state.engine(), state);
            auto model = std::make_unique<BasicEQViewModel>(*control);
            // The model owns its adapter.
            control.release()->setParent(model.get());
            attachPresetAction(*model, state);
            attachCorrectionLayer(*model, state);
            return model;
        },
        .shows = [](const AppState& state) { return showsMode(state, EQMode::basic); },
        .watch = watchMode,
        .name = QStringLiteral("BasicEQ"),
    });
    registry.add({
        .section = AppSection::equalizer,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Equalizer/ExpertEQPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // The static casts below are sound because the object was created as this very type
            // one line earlier. Change them together with the template argument.
            auto model = modelOwningControl<ExpertEQViewModel>(
                std::make_unique<EqualizerExpertEQControl>(state));
            attachImporter(static_cast<ExpertEQViewModel&>(*model), state,
                           ImportEQSheetModel::Mode::Expert);
            attachPresetAction(static_cast<ExpertEQViewModel&>(*model), state);
            attachCorrectionLayer(static_cast<ExpertEQViewModel&>(*model), state);
            // The export text is made when the panel asks for it, from the curve as it is then, so
            // edits made after the page opened are included.
            static_cast<ExpertEQViewModel&>(*model).setExporter(new design::EQExportPanel(
                QStringLiteral("Tavrin"), kBothFormats, [&state](design::EQExportFormat f) {
                    // Uses the importer's rate, so a graphic text is worked out at the same 48000
                    // Hz as the fit of an imported curve, whatever rate the engine runs at.
                    return design::EQExportPanel::curveText(state.equalizer().eq().expert, f,
                                                            EQImporter::fitSampleRate);
                }));
            return model;
        },
        .shows = [](const AppState& state) { return showsMode(state, EQMode::expert); },
        .watch = watchMode,
        .name = QStringLiteral("ExpertEQ"),
    });
    registry.add({
        .section = AppSection::equalizer,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Equalizer/AdvancedEQPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            auto model = modelOwningControl<AdvancedEQViewModel>(
                std::make_unique<EqualizerAdvancedEQControl>(state));
            attachImporter(static_cast<AdvancedEQViewModel&>(*model), state,
                           ImportEQSheetModel::Mode::Advanced);
            attachPresetAction(static_cast<AdvancedEQViewModel&>(*model), state);
            attachCorrectionLayer(static_cast<AdvancedEQViewModel&>(*model), state);
            static_cast<AdvancedEQViewModel&>(*model).setExporter(new design::EQExportPanel(
                QStringLiteral("Tavrin"), kBothFormats, [&state](design::EQExportFormat f) {
                    // The ten gains are turned into a parametric curve on each call, because
                    // curveText takes that form for both formats.
                    return design::EQExportPanel::curveText(
                        advancedCurve(state.equalizer().eq().advanced), f,
                        EQImporter::fitSampleRate);
                }));
            return model;
        },
        .shows = [](const AppState& state) { return showsMode(state, EQMode::advanced); },
        .watch = watchMode,
        .name = QStringLiteral("AdvancedEQ"),
    });
    // The per-channel page does not depend on the equalizer's mode, so shows and watch stay empty.
    // It also gets no preset action and no correction layer.
    registry.add({
        .section = AppSection::separateLR,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Equalizer/SeparateLRPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            auto model = modelOwningControl<SeparateLRViewModel>(
                std::make_unique<EffectsSeparateLRControl>(state));
            attachImporter(static_cast<SeparateLRViewModel&>(*model), state,
                           ImportEQSheetModel::Mode::PerChannel);
            // Makes a new panel on each call, one per channel. The channel is captured by value
            // because the parameter is gone by the time the panel asks for its text.
            const auto channel = [&state](SeparateLRChannel which) {
                return new design::EQExportPanel(
                    QStringLiteral("Tavrin %1 Channel").arg(separateLRChannelTitle(which)),
                    kBothFormats, [&state, which](design::EQExportFormat f) {
                        const SeparateLREQState& lr = state.effects().separateLR();
                        return design::EQExportPanel::curveText(
                            which == SeparateLRChannel::left ? lr.left : lr.right, f,
                            EQImporter::fitSampleRate);
                    });
            };
            // The order is combined, left, right. C++ does not fix the order in which the
            // arguments are evaluated, which is harmless as the three panels do not depend on each
            // other.
            static_cast<SeparateLRViewModel&>(*model).setExporters(
                new design::EQExportPanel(QStringLiteral("Tavrin Per-Channel EQ"),
                                          {design::EQExportFormat::parametric},
                                          [&state](design::EQExportFormat) {
                                              // The format argument is ignored because this panel
                                              // offers just the parametric one. The text holds
                                              // both channels and comes from the effects
                                              // controller, not from curveText.
                                              return state.effects().separateLRExportText();
                                          }),
                channel(SeparateLRChannel::left), channel(SeparateLRChannel::right));
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("SeparateLR"),
    });
}

} // namespace tavrin::pages::equalizer
