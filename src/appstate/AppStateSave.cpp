#include "appstate/AppState.h"
#include "appstate/EffectsController.h"
#include "features/pluginhost/AUHost.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"

#include <QPointer>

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
    const QPointer<StorageNotices> notices(storageNotices_.get());
    auto& queue = platform::dispatch::mainQueue();
    saveDueAt_ = queue.now() + kSaveDelay.count();
    saveTask_ = queue.postAfter(
        kSaveDelay,
        [persistence, notices, snapshot = std::move(snapshot)]() mutable {
            persistence->saveLater(
                std::move(snapshot), [persistence, notices](const Persistence::SaveResult& error) {
                    if (error)
                        log().error("Debounced save failed: {}", error->toStdString());
                    const auto kept = persistence->corruptCopyPath();
                    // The writer's thread: the notices are told on the main thread, if
                    // they still exist by then.
                    platform::dispatch::mainQueue().post([notices, error, kept] {
                        if (!notices)
                            return;
                        notices->saveFinished(error);
                        if (kept)
                            notices->stateKeptAs(*kept);
                    });
                });
        },
        this);
    Q_EMIT saveTaskChanged();
}

void AppState::noticeUnreadableFiles() {
    if (persistence_.hasPendingCorruptFile())
        storageNotices_->stateUnreadable();
    const auto presetsRead = [this] {
        storageNotices_->presetsSkipped(presetStore_.unreadableFiles());
    };
    presetsRead();
    connect(&presetStore_, &PresetStore::presetsChanged, storageNotices_.get(), presetsRead);
    AUHost& host = effects_->auHost();
    connect(&host, &AUHost::unitStateRefused, storageNotices_.get(), [this](const QUuid& id) {
        if (const HostedAU* unit = effects_->auHost().hostedUnit(id))
            storageNotices_->pluginStateUnreadable(unit->displayName());
    });
    connect(&host, &AUHost::unitStateSlow, storageNotices_.get(), [this](const QUuid& id) {
        if (const HostedAU* unit = effects_->auHost().hostedUnit(id))
            storageNotices_->pluginStateUnreadable(unit->displayName(), true);
    });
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
