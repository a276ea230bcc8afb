#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "devices/AudioProperties.h"
#include "devices/AudioSourcesCapture.h"
#include "devices/DeviceManager.h"
#include "devices/FilePlayerSource.h"
#include "engine/dsp/Clamp.h"
#include "engine/dsp/LoudnessCompensation.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "engine/io/ImpulseResponseLoader.h"
#include "features/pluginhost/AUHost.h"
#include "features/recording/RecordingEngine.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin {

// --- Change handlers -----------------------------------------------------------------------
// Each runs after its section was stored; an unchanged section does nothing.

void AppState::onIsEnabledChanged(const bool& previous) {
    if (previous == isEnabled_)
        return;
    if (!isApplyingExternalState_) {
        if (isEnabled_)
            engine_->enable();
        else
            engine_->disable();
    }
    if (!isEnabled_) {
        setComparing(false);
        // The recorder taps the processed chain: with processing off the take has ended.
        if (recording_->engine().isRecording())
            recording_->stopRecording(false);
    }
    if (!isApplyingExternalState_)
        scheduleSave();
}

// Sections whose service is not wired yet, or that no service reads: saved only.
#define TAVRIN_SAVED_ONLY(Handler, Type, member)                                                   \
    void AppState::Handler(const Type& previous) {                                                 \
        handleSectionChange(previous, member, [] {});                                              \
    }
TAVRIN_SAVED_ONLY(onHasCompletedOnboardingChanged, bool, hasCompletedOnboarding_)
#undef TAVRIN_SAVED_ONLY

// --- Appliers ------------------------------------------------------------------------------

void AppState::setComparing(bool comparing) {
    if (!assignObserved<SetterKind::transient>(isComparing_, comparing,
                                               [this] { Q_EMIT isComparingChanged(); }))
        return;
    // Each stage takes its compare state, in the chain's order of sections.
    presets_->applyCorrection();
    equalizer_->apply();
    output_->applyLoudness();
    effects_->applyComparing(comparing);
}

// --- Active output -------------------------------------------------------------------------

} // namespace tavrin
