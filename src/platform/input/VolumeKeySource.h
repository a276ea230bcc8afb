#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

/// The keyboard's volume keys, taken out of the event stream before the desktop's own
/// volume handling sees them.
///
/// Events reach the callback in the platform's system-defined form: type 14, subtype 8
/// for the auxiliary control buttons, and a data word holding the media key code in
/// bits 16-31 (0 sound up, 1 sound down, 7 mute), the key state in bits 8-15 (0x0A
/// down, 0x0B up) and the repeat flag in bit 0; modifier flags with shift 0x20000 and
/// option 0x80000. A disabled tap is announced with the types 0xFFFFFFFE (time-out)
/// and 0xFFFFFFFF (user input).
///
/// Threading: main thread only; the callback runs on the main thread.
namespace tavrin::platform::input {

inline constexpr std::uint32_t kSystemDefinedEventType = 14;
inline constexpr std::int32_t kAuxControlButtonsSubtype = 8;
inline constexpr std::uint32_t kTapDisabledByTimeout = 0xFFFFFFFEu;
inline constexpr std::uint32_t kTapDisabledByUserInput = 0xFFFFFFFFu;
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint32_t kSoundUpKey = 0;
inline constexpr std::uint32_t kSoundDownKey = 1;
inline constexpr std::uint32_t kMuteKey = 7;
inline constexpr std::uint32_t kKeyDownState = 0x0A;
inline constexpr std::uint32_t kKeyUpState = 0x0B;

struct SystemDefinedEvent {
    std::uint32_t type = kSystemDefinedEventType;
    std::int32_t subtype = kAuxControlButtonsSubtype;
    std::uint32_t data1 = 0;
    std::uint64_t modifierFlags = 0;

    /// A media-key event as the platform builds it.
    static SystemDefinedEvent mediaKey(std::uint32_t keyCode, std::uint32_t state, bool repeat,
                                       std::uint64_t flags = 0) {
        return {kSystemDefinedEventType, kAuxControlButtonsSubtype,
                (keyCode << 16) | (state << 8) | (repeat ? 1u : 0u), flags};
    }
    bool operator==(const SystemDefinedEvent&) const = default;
};

/// One event tap on the volume keys.
class VolumeKeySource : public QObject {
    Q_OBJECT

public:
    /// Returns true to let the event pass on, false to consume it.
    using Callback = std::function<bool(const SystemDefinedEvent& event)>;
    enum class InstallResult { installed, refused, notScheduled };

    using QObject::QObject;
    ~VolumeKeySource() override = default;

    /// Whether this process may watch the keyboard at all (the accessibility trust).
    virtual bool isTrusted() const = 0;
    /// Creates and schedules the tap, enabled. Only one at a time.
    virtual InstallResult install(Callback callback) = 0;
    /// Enables the installed tap again after the system disabled it.
    virtual void reenable() = 0;
    /// Disables and removes the tap; harmless without one.
    virtual void remove() = 0;
    virtual bool isInstalled() const = 0;
};

/// The simulated machine's keyboard: trust, refusals and key events for tests and
/// self-checks. [main thread]
class SimulatedVolumeKeySource : public VolumeKeySource {
    Q_OBJECT

public:
    using VolumeKeySource::VolumeKeySource;

    bool isTrusted() const override { return trusted_; }
    InstallResult install(Callback callback) override;
    void reenable() override;
    void remove() override;
    bool isInstalled() const override { return static_cast<bool>(callback_); }

    void setTrusted(bool trusted) { trusted_ = trusted; }
    /// The next installs fail this way (installed = no failure).
    void setInstallOutcome(InstallResult outcome) { outcome_ = outcome; }
    /// The system disables the tap (what it does to a slow tap), then tells it.
    void disableTap(std::uint32_t reason = kTapDisabledByTimeout);
    bool isEnabled() const { return enabled_; }
    /// Feeds one event through the tap. Returns true when it passed on (also when no
    /// tap is installed or the tap is disabled).
    bool deliver(const SystemDefinedEvent& event);
    int installCount() const { return installs_; }

private:
    Callback callback_;
    bool trusted_ = true;
    bool enabled_ = false;
    InstallResult outcome_ = InstallResult::installed;
    int installs_ = 0;
};

} // namespace tavrin::platform::input
