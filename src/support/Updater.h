#pragma once

#include "state/AppSettingsState.h"
#include "support/UpdateState.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

/// One way to check the feed: the built-in checker, or a test's stand-in.
class UpdateChecking {
public:
    using Completion = std::function<void(UpdateState)>;
    virtual ~UpdateChecking() = default;
    /// Answers upToDate, available or failed through `completion`, exactly once, on the
    /// main thread (never inside this call). A check keeps what it needs alive itself: it
    /// still completes when the checker object is released first. [main thread]
    virtual void checkForUpdate(UpdateChannel channel, const QString& currentVersion,
                                const std::optional<QString>& installedDriverVersion,
                                Completion completion) = 0;
};

/// The application's update service: the one UpdateState views observe, and at most
/// one running check. A newer check supersedes an older one, whose result is then
/// dropped unpublished (and its completion not called). The update framework's
/// results are written into `state` by the owner.
///
/// Threading: [main thread].
class Updater : public QObject {
    Q_OBJECT

public:
    using DriverVersionProvider = std::function<std::optional<QString>()>;
    using Completion = std::function<void(const UpdateState&)>;

    Updater(QString currentVersion, QString currentShortVersion,
            DriverVersionProvider installedDriverVersion, std::shared_ptr<UpdateChecking> checker,
            QObject* parent = nullptr);
    ~Updater() override;

    const UpdateState& state() const { return state_; }
    /// Notifies only on a real change.
    void setState(const UpdateState& state);

    const QString& currentVersion() const { return currentVersion_; }
    const QString& currentShortVersion() const { return currentShortVersion_; }

    /// Cancels a running check, sets `checking` and starts a check. When it ends
    /// uncancelled, `state` takes the result (while this Updater lives) and then
    /// `completion` runs with it (even when the Updater is gone). A cancelled check
    /// calls nothing, so a caller that stamps the time of its last check stamps only
    /// checks that ran.
    void checkForUpdates(UpdateChannel channel, Completion completion = {});
    /// Drops the running check's result, if any.
    void cancelCheck();

Q_SIGNALS:
    void stateChanged();

private:
    struct Task;

    UpdateState state_;
    QString currentVersion_;
    QString currentShortVersion_;
    DriverVersionProvider installedDriverVersion_;
    std::shared_ptr<UpdateChecking> checker_;
    std::shared_ptr<Task> inFlight_;
};

} // namespace tavrin
