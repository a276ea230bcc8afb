#pragma once

#include "platform/input/HotkeyBackend.h"
#include "state/HotkeyAction.h"
#include "state/HotkeysState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tavrin {

/// Global hotkeys: registers each bound action with the platform's hot-key backend and
/// hands pressed and released events to the owner's two handlers. It knows nothing of
/// what the actions do.
///
/// Every registration carries the signature "TVRH" and the action's position in
/// HotkeyAction's order as its id. Failures are never thrown: they become the
/// user-facing texts of registrationFailures().
///
/// The centre takes its handler back and removes its registrations when destroyed, so
/// no event reaches a centre that is gone. While the user records a new shortcut its
/// grabs are suspended, so the keys reach the recorder.
///
/// Threading: main thread only.
class HotkeyCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(int registeredCount READ registeredCount NOTIFY registeredCountChanged)

public:
    static constexpr std::uint32_t signature = platform::input::fourCharCode("TVRH");

    using Handler = std::function<void(HotkeyAction)>;

    explicit HotkeyCenter(platform::input::HotkeyBackend& backend, QObject* parent = nullptr);
    ~HotkeyCenter() override;

    Handler onAction;
    Handler onActionReleased;

    /// Replaces every registration by those the state asks for.
    void apply(const HotkeysState& state);
    /// Removes every registration and clears the failures and the count.
    void unregisterAll();

    /// While suspended nothing is registered; resuming applies the last state again.
    void setSuspended(bool suspended);
    bool isSuspended() const { return suspended_; }

    /// Handles one hot-key event: an id that is not registered is ignored.
    void dispatch(platform::input::HotkeyEventKind kind, std::uint32_t id);

    const std::map<HotkeyAction, QString>& registrationFailures() const { return failures_; }
    int registeredCount() const { return registeredCount_; }
    /// Registered ids and their actions.
    const std::map<std::uint32_t, HotkeyAction>& registrations() const { return registrations_; }

    /// "Another app is already using this shortcut."
    static QString existsText();
    /// "This shortcut couldn’t be registered (error <status>)."
    static QString errorText(int status);

Q_SIGNALS:
    void registrationFailuresChanged();
    void registeredCountChanged();

private:
    int handleEvent(platform::input::HotkeyEventKind kind, platform::input::HotkeyID id);
    void setFailures(std::map<HotkeyAction, QString> failures);
    void setRegisteredCount(int count);

    QPointer<platform::input::HotkeyBackend> backend_;
    std::map<std::uint32_t, HotkeyAction> registrations_;
    std::map<HotkeyAction, QString> failures_;
    int registeredCount_ = 0;
    bool handlerInstalled_ = false;
    bool suspended_ = false;
    std::optional<HotkeysState> lastState_;
};

} // namespace tavrin
