/*
 * Plays the hot-key service in memory: registrations go into a list, and simulated presses look
 * them up there and call the installed handler. Registration consults the injected failures first,
 * then the combinations already taken. Tests set up failures and foreign holders beforehand,
 * because neither affects a registration already made.
 */
#include "platform/input/SimulatedHotkeyBackend.h"

#include <algorithm>

namespace tavrin::platform::input {

HotkeyRegistration SimulatedHotkeyBackend::registerHotkey(std::uint16_t keyCode,
                                                          std::uint32_t modifiers, HotkeyID id) {
    const Combination combination{keyCode, modifiers};
    if (const auto failure = failures_.find(combination); failure != failures_.end()) {
        // Read before the erase, which invalidates the iterator. Erasing makes the failure
        // one-shot, so a retry goes on to the checks below.
        const int status = failure->second;
        failures_.erase(failure);
        return HotkeyRegistration::error(status);
    }
    // Keeps each combination in the list at most once, so a press finds a single id. Ids are not
    // compared.
    const bool ours = std::any_of(registrations_.begin(), registrations_.end(), [&](const auto& r) {
        return r.keyCode == keyCode && r.modifiers == modifiers;
    });
    if (ours || heldElsewhere_.count(combination))
        return HotkeyRegistration::exists();
    registrations_.push_back({keyCode, modifiers, id});
    return HotkeyRegistration::ok();
}

void SimulatedHotkeyBackend::unregisterHotkey(HotkeyID id) {
    // Removes every entry with this id, as one id may be registered under several combinations.
    std::erase_if(registrations_, [&](const Registration& r) { return r.id == id; });
}

bool SimulatedHotkeyBackend::installEventHandler(EventHandler handler) {
    // Only a non-empty handler can be refused, and the previous one then stays installed. Removal
    // always succeeds.
    if (handler && handlerInstallFails_)
        return false;
    if (handler)
        ++handlerInstalls_;
    handler_ = std::move(handler);
    return true;
}

void SimulatedHotkeyBackend::holdByOtherApplication(std::uint16_t keyCode,
                                                    std::uint32_t modifiers) {
    heldElsewhere_.insert({keyCode, modifiers});
}

void SimulatedHotkeyBackend::failRegistration(std::uint16_t keyCode, std::uint32_t modifiers,
                                              int status) {
    // A second call for the same combination replaces the pending status.
    failures_[{keyCode, modifiers}] = status;
}

int SimulatedHotkeyBackend::deliver(HotkeyEventKind kind, HotkeyID id) {
    // A copy: the handler may replace itself while it runs.
    const EventHandler handler = handler_;
    return handler ? handler(kind, id) : kEventNotHandledStatus;
}

bool SimulatedHotkeyBackend::pressCombination(std::uint16_t keyCode, std::uint32_t modifiers,
                                              bool release) {
    const auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) {
        return r.keyCode == keyCode && r.modifiers == modifiers;
    });
    if (it == registrations_.end())
        return false;
    // Copied because the handler may register or unregister keys, which can invalidate the
    // iterator. The release then still carries the pressed id.
    const HotkeyID id = it->id;
    deliver(HotkeyEventKind::pressed, id);
    if (release)
        deliver(HotkeyEventKind::released, id);
    return true;
}

} // namespace tavrin::platform::input

#include "moc_SimulatedHotkeyBackend.cpp"
