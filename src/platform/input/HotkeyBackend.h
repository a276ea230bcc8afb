#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

/// Global hot keys: key combinations that reach this application while any other one
/// is in front.
///
/// A combination is named the way the settings store it: a virtual key code (a key
/// position) and a modifier mask (command 0x0100, shift 0x0200, option 0x0800,
/// control 0x1000). Backends translate both through KeyTranslation, the one table.
///
/// Threading: main thread only; events reach the handler on the main thread.
namespace tavrin::platform::input {

/// The identity a registration carries back in its events: a four-character
/// signature (first character in the most significant byte) and a number.
struct HotkeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;

    bool operator==(const HotkeyID&) const = default;
};

/// Four-character code, first character in the most significant byte.
constexpr std::uint32_t fourCharCode(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

/// Event kinds, numbered as the keyboard event class numbers them.
enum class HotkeyEventKind : std::uint32_t { pressed = 5, released = 6 };

/// Status codes in the platform's style.
inline constexpr int kHotkeyExistsStatus = -9878;    ///< another client holds the combination
inline constexpr int kEventNotHandledStatus = -9874; ///< let other handlers take the event
inline constexpr int kNoErrStatus = 0;

/// The outcome of one registration.
struct HotkeyRegistration {
    enum class Kind { ok, exists, error };
    Kind kind = Kind::ok;
    int code = 0; ///< the backend's status for `error` (0 when it gave none)

    static HotkeyRegistration ok() { return {Kind::ok, 0}; }
    static HotkeyRegistration exists() { return {Kind::exists, kHotkeyExistsStatus}; }
    static HotkeyRegistration error(int code) { return {Kind::error, code}; }
    bool operator==(const HotkeyRegistration&) const = default;
};

/// Where hot keys are registered. One event handler per backend: it receives every
/// hot-key event of the process and answers a status (kNoErrStatus when handled,
/// kEventNotHandledStatus to pass it on).
class HotkeyBackend : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<int(HotkeyEventKind kind, HotkeyID id)>;

    using QObject::QObject;
    ~HotkeyBackend() override = default;

    /// Registers the combination under `id`. The same combination held elsewhere (by
    /// another application or an earlier registration) gives `exists`.
    virtual HotkeyRegistration registerHotkey(std::uint16_t keyCode, std::uint32_t modifiers,
                                              HotkeyID id) = 0;
    /// Removes the registration with this id; unknown ids are ignored.
    virtual void unregisterHotkey(HotkeyID id) = 0;

    /// Installs (or with an empty function removes) the one event handler. Returns
    /// false when the backend cannot deliver events at all.
    virtual bool installEventHandler(EventHandler handler) = 0;
    virtual bool hasEventHandler() const = 0;
};

} // namespace tavrin::platform::input
