/*
 * Publishes one update state and runs at most one current check against the injected checker. Each
 * check gets its own shared Task flag; starting or cancelling marks the previous flag, and the
 * checker's callback tests it before it touches state or completion.
 */
#include "support/Updater.h"

#include <QPointer>

namespace tavrin {

struct Updater::Task {
    bool cancelled = false;
};

Updater::Updater(QString currentVersion, QString currentShortVersion,
                 DriverVersionProvider installedDriverVersion,
                 std::shared_ptr<UpdateChecking> checker, QObject* parent)
    : QObject(parent)
    , currentVersion_(std::move(currentVersion))
    , currentShortVersion_(std::move(currentShortVersion))
    , installedDriverVersion_(std::move(installedDriverVersion))
    , checker_(std::move(checker)) {}

Updater::~Updater() = default;

void Updater::setState(const UpdateState& state) {
    if (state == state_)
        return;
    // Stored before the signal, so a slot that calls state() already reads the new value.
    state_ = state;
    Q_EMIT stateChanged();
}

void Updater::cancelCheck() {
    // inFlight_ keeps pointing at a finished check's Task, so marking it then has no effect.
    if (inFlight_)
        inFlight_->cancelled = true;
}

void Updater::checkForUpdates(UpdateChannel channel, Completion completion) {
    cancelCheck();
    setState(UpdateState::checking());
    auto task = std::make_shared<Task>();
    inFlight_ = task;

    const std::optional<QString> driverVersion =
        installedDriverVersion_ ? installedDriverVersion_() : std::nullopt;
    // The callback outlives this object if need be: destruction clears the QPointer, while the
    // captured Task stays valid.
    QPointer<Updater> self(this);
    checker_->checkForUpdate(channel, currentVersion_, driverVersion,
                             [self, task, completion = std::move(completion)](UpdateState result) {
                                 if (task->cancelled)
                                     return;
                                 if (self)
                                     self->setState(result);
                                 if (completion)
                                     completion(result);
                             });
}

} // namespace tavrin

#include "moc_Updater.cpp"
