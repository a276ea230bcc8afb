// The sound correction family's page and the adapter that gives it the effects
// controller's impulse library.
#include "appstate/AppState.h"
#include "appstate/EffectsController.h"
#include "pages/PageRegistry.h"
#include "pages/correction/SoundCorrectionControl.h"
#include "pages/correction/SoundCorrectionViewModel.h"

namespace tavrin::pages::correction {

namespace {

// Joins the page's narrow interface to the application state: reads and profile commands go
// straight to the effects controller, section requests to the state. It holds references and no
// copies, so the state and its controller must outlive it.
class EffectsSoundCorrectionControl final : public SoundCorrectionControl {
public:
    explicit EffectsSoundCorrectionControl(AppState& state)
        : state_(state)
        , effects_(state.effects()) {
        // Three controller signals feed the one changed signal, so a listener cannot tell which
        // part moved and has to read everything again. Another value offered to the page would
        // need its own connection here, or the page would go on showing the old one.
        connect(&effects_, &EffectsController::convolutionChanged, this,
                &SoundCorrectionControl::changed);
        connect(&effects_, &EffectsController::convolutionImpulseInfoChanged, this,
                &SoundCorrectionControl::changed);
        connect(&effects_, &EffectsController::previousConvolutionProfileIDChanged, this,
                &SoundCorrectionControl::changed);
    }

    const ConvolutionState& convolution() const override { return effects_.convolution(); }
    std::optional<ConvolutionImpulseInfo> impulseInfo() const override {
        return effects_.convolutionImpulseInfo();
    }
    std::optional<QUuid> previousProfileID() const override {
        return effects_.previousConvolutionProfileID();
    }
    void setEnabled(bool enabled) override { effects_.setConvolutionEnabled(enabled); }
    void selectProfile(const QUuid& id) override { effects_.selectConvolutionProfile(id); }
    void swapToPreviousProfile() override { effects_.switchToPreviousConvolutionProfile(); }
    void renameProfile(const QUuid& id, const QString& name) override {
        effects_.renameConvolutionProfile(id, name);
    }
    void removeProfile(const QUuid& id) override { effects_.removeConvolutionProfile(id); }
    void setProfileGain(double gainDB, const QUuid& id) override {
        effects_.setConvolutionProfileGain(gainDB, id);
    }
    void setProfileNormalize(bool normalize, const QUuid& id) override {
        effects_.setConvolutionProfileNormalize(normalize, id);
    }
    // The controller answers with a QUuid or a failure, while the page's callback takes a plain
    // CommandResult: result() passes on the outcome and leaves the id out.
    void importImpulse(const QString& path, std::function<void(CommandResult)> done) override {
        effects_.importImpulseInBackground(path,
                                           [done = std::move(done)](ValueResult<QUuid> result) {
                                               // Calling an empty std::function throws, so a caller
                                               // that wants no answer may pass one.
                                               if (done)
                                                   done(result.result());
                                           });
    }
    void requestSection(AppSection section) override { state_.setRequestedSection(section); }

private:
    AppState& state_;
    EffectsController& effects_;
};

} // namespace

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::convolution,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Correction/SoundCorrectionPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // The model keeps a reference to the control, so the control is made first.
            auto control = std::make_unique<EffectsSoundCorrectionControl>(state);
            auto model = std::make_unique<SoundCorrectionViewModel>(*control);
            // The control becomes the model's child, which leaves the caller a single object to
            // own. QObject deletes children in its base destructor, after the model's own members
            // are gone, so the model's reference holds for as long as its members can use it.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("SoundCorrection"),
    });
}

} // namespace tavrin::pages::correction
