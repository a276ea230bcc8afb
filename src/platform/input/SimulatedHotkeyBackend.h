#pragma once

#include "platform/input/HotkeyBackend.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

namespace tavrin::platform::input {

/// The simulated machine's hot-key service: registrations in memory, combinations
/// that "another application" holds, injected failures, and key presses delivered
/// through the installed handler exactly as a real backend delivers them.
/// [main thread]
class SimulatedHotkeyBackend final : public HotkeyBackend {
    Q_OBJECT

public:
    using HotkeyBackend::HotkeyBackend;

    HotkeyRegistration registerHotkey(std::uint16_t keyCode, std::uint32_t modifiers,
                                      HotkeyID id) override;
    void unregisterHotkey(HotkeyID id) override;
    bool installEventHandler(EventHandler handler) override;
    bool hasEventHandler() const override { return static_cast<bool>(handler_); }

    // --- The simulated machine ------------------------------------------------------
    /// Another application holds this combination: registering it gives `exists`.
    void holdByOtherApplication(std::uint16_t keyCode, std::uint32_t modifiers);
    /// The next registration of this combination fails with `status`.
    void failRegistration(std::uint16_t keyCode, std::uint32_t modifiers, int status);
    /// Installing a handler fails until cleared.
    void setHandlerInstallFails(bool fails) { handlerInstallFails_ = fails; }

    /// Delivers an event to the handler; the handler's status, or kEventNotHandledStatus
    /// without a handler.
    int deliver(HotkeyEventKind kind, HotkeyID id);
    /// Presses (then, with `release`, releases) the registered combination; false when
    /// nothing is registered under it.
    bool pressCombination(std::uint16_t keyCode, std::uint32_t modifiers, bool release = true);

    struct Registration {
        std::uint16_t keyCode = 0;
        std::uint32_t modifiers = 0;
        HotkeyID id;
    };
    /// What is registered now, in registration order.
    const std::vector<Registration>& registrations() const { return registrations_; }
    /// How often a handler was installed (removals not counted).
    int handlerInstallCount() const { return handlerInstalls_; }

private:
    using Combination = std::pair<std::uint16_t, std::uint32_t>;
    std::vector<Registration> registrations_;
    std::set<Combination> heldElsewhere_;
    std::map<Combination, int> failures_;
    EventHandler handler_;
    bool handlerInstallFails_ = false;
    int handlerInstalls_ = 0;
};

} // namespace tavrin::platform::input
