#pragma once

#include "audioengine/AudioEngine.h"

#include <utility>

namespace tavrin::test {

/// The engine writes its status itself; a test that stands a bridge's state in by hand
/// (or checks that an equal status tells nobody) writes it through here.
struct AudioEngineAccess {
    static void setStatus(AudioEngine& engine, AudioEngine::Status status) {
        engine.setStatus(std::move(status));
    }
    /// The capture leg the next bridge start would make (null without a factory).
    static std::shared_ptr<EngineInputSource> nextCaptureLeg(AudioEngine& engine) {
        return engine.inputFactory_ ? engine.inputFactory_() : nullptr;
    }
    /// The render context of the bridge's output (null without a bridge).
    static const RenderContext* renderContext(const AudioEngine& engine) {
        return engine.renderContext_.get();
    }
};

} // namespace tavrin::test
