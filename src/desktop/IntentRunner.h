#pragma once

#include "desktop/Intent.h"
#include "desktop/IntentHost.h"
#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <variant>
#include <vector>

namespace tavrin {

/// Performs the actions and answers the queries for scripts and launchers. Each first
/// waits for the running application state (41 looks, 50 ms apart, about 2 s; then
/// "could not be reached"), refuses before first-run setup is complete, and then calls
/// the same commands as the menu bar and the hotkeys. Parameters are checked before
/// anything acts: a failing action changes nothing (the virtual-output notice excepted,
/// which only exists after the attempt).
///
/// Threading: main thread; waits run on the main queue's scheduler, answers come back
/// on the main thread, never inside the call.
class IntentRunner : public QObject {
    Q_OBJECT

public:
    using Locator = std::function<IntentHost*()>;
    static constexpr int maximumWaits = 40;
    static constexpr double waitSeconds = 0.05;

    explicit IntentRunner(Locator locate, QObject* parent = nullptr);

    void perform(const Intent& intent, std::function<void(const IntentOutcome&)> done);

    template <class Entity>
    using QueryResult = std::variant<std::vector<Entity>, IntentFailure>;

    /// Presets whose name contains the trimmed text (case-insensitive), in library
    /// order; every preset for a blank text.
    void presets(const QString& matching,
                 std::function<void(const QueryResult<PresetEntity>&)> done);
    /// The presets among `ids`, in library order, each once.
    void presets(const std::vector<QUuid>& ids,
                 std::function<void(const QueryResult<PresetEntity>&)> done);
    void outputDevices(const QString& matching,
                       std::function<void(const QueryResult<OutputDeviceEntity>&)> done);
    void outputDevices(const QStringList& ids,
                       std::function<void(const QueryResult<OutputDeviceEntity>&)> done);

    /// The items whose name contains the trimmed query, case-insensitively, in order;
    /// all of them for a blank query.
    template <class Entity>
    static std::vector<Entity> matching(const std::vector<Entity>& items, const QString& query) {
        const QString trimmed = query.trimmed();
        if (trimmed.isEmpty())
            return items;
        std::vector<Entity> out;
        for (const auto& item : items)
            if (item.name.contains(trimmed, Qt::CaseInsensitive))
                out.push_back(item);
        return out;
    }

    /// Calls `done` with nothing once the application state is there and set up, or
    /// with the failure an action would get (not running, setup not finished).
    void whenReady(std::function<void(const std::optional<IntentFailure>&)> done);

    /// Checks the parameter of the action; the failure an out-of-range or unknown value
    /// gives.
    static std::optional<IntentFailure> validate(const Intent& intent);
    /// "Volume set to <n>%" for a stored volume (100 when none).
    static QString volumeDialog(std::optional<double> storedVolume);

private:
    /// Calls `then` with the host once it exists, or `failed` with notRunning.
    void waitForHost(std::function<void(IntentHost&)> then,
                     std::function<void(const IntentFailure&)> failed,
                     int waitsLeft = maximumWaits);
    IntentOutcome run(const Intent& intent, IntentHost& host);

    Locator locate_;
};

} // namespace tavrin
