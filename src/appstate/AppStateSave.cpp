#include "appstate/AppState.h"
#include "state/Persistence.h"

namespace tavrin {

PersistedState AppState::makePersistedState() const {
    PersistedState s;
    s.schemaVersion = PersistedState::currentSchemaVersion;
    s.isEnabled = isEnabled_;
    output_->save(s);
    presets_->save(s);
    equalizer_->save(s);
    s.hasCompletedOnboarding = hasCompletedOnboarding_;
    effects_->save(s);
    rules_->save(s);
    routing_->save(s);
    mixer_->save(s);
    recording_->save(s);
    preferences_->save(s);
    return s;
}

void AppState::scheduleSave() {
    PersistedState snapshot = makePersistedState();
    if (saveTask_)
        saveTask_->cancel();
    // The write goes through the persistence's serial writer, off the main thread; the
    // writer drops a queued snapshot that a newer one supersedes.
    Persistence* persistence = &persistence_;
    auto& queue = platform::dispatch::mainQueue();
    saveDueAt_ = queue.now() + kSaveDelay.count();
    saveTask_ = queue.postAfter(
        kSaveDelay,
        [persistence, snapshot = std::move(snapshot)]() mutable {
            persistence->saveLater(std::move(snapshot), [](const Persistence::SaveResult& error) {
                if (error)
                    log().error("Debounced save failed: {}", error->toStdString());
            });
        },
        this);
    Q_EMIT saveTaskChanged();
}

bool AppState::hasPendingSave() const {
    return saveTask_ && !saveTask_->isCancelled() &&
           platform::dispatch::mainQueue().now() < saveDueAt_;
}

void AppState::flushOnTerminate() {
    if (saveTask_)
        saveTask_->cancel();
    // save() runs on the same serial writer after every queued snapshot, so an older
    // debounced write can never land after this one.
    if (const auto error = persistence_.save(makePersistedState()))
        log().error("Flush-on-terminate failed: {}", error->toStdString());
}

} // namespace tavrin
