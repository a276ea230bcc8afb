/*
 * Captures the volume keys through a key source and turns their raw events into presses. arm()
 * installs handleEvent() as the source's callback, or starts a timed permission watch that calls
 * arm() again once access is granted. Each event then goes through handleEvent() and parse() to
 * onPress, and the returned bool tells the source whether the event may pass on. The status drives
 * the watch as well as the display: a round stops when the status is no longer needsPermission.
 * applyVolumeKey() is separate and keeps no state, so a press handler can call it with its own
 * target.
 */
#include "desktop/VolumeKeyTap.h"

#include "platform/log/Log.h"

namespace tavrin {
namespace {

namespace input = platform::input;

const platform::log::Logger& logger() {
    static const auto log = platform::log::makeLogger("volume-keys");
    return log;
}

// A sixteenth is 0.0625, so 16 presses cover 0 to 1; a fine step is 0.015625, so 64 do.
constexpr double kVolumeStep = 1.0 / 16.0;
constexpr double kFineVolumeStep = kVolumeStep / 4.0;

bool isVolumeKey(std::uint32_t code) {
    return code == input::kSoundUpKey || code == input::kSoundDownKey || code == input::kMuteKey;
}

} // namespace

VolumeKeyTap::VolumeKeyTap(platform::input::VolumeKeySource& source, QObject* parent)
    : QObject(parent)
    , source_(&source) {}

// The installed callback holds a plain `this`, so it has to be removed before the object goes
// away.
VolumeKeyTap::~VolumeKeyTap() {
    disarm();
}

bool VolumeKeyTap::arm() {
    if (!source_)
        return false;
    // Calling arm() again while installed must not install a second callback; it just brings the
    // status up to date.
    if (source_->isInstalled()) {
        setStatus(Status::capturing());
        return true;
    }
    if (!source_->isTrusted()) {
        setStatus(Status::needsPermission());
        startPermissionWatch();
        return false;
    }
    stopPermissionWatch();
    const auto result = source_->install(
        [this](const input::SystemDefinedEvent& event) { return handleEvent(event); });
    switch (result) {
    case input::VolumeKeySource::InstallResult::installed:
        setStatus(Status::capturing());
        logger().info("volume-key tap armed");
        return true;
    case input::VolumeKeySource::InstallResult::refused: {
        // The permission is asked for again because it may have been withdrawn since the check
        // above. The answer decides between a final failure and waiting for the grant.
        const bool trusted = source_->isTrusted();
        if (trusted) {
            setStatus(Status::failed(tr("The system refused the keyboard tap.")));
        } else {
            setStatus(Status::needsPermission());
            // Waiting for the grant here too: otherwise the tap would stay off after
            // the user allows it.
            startPermissionWatch();
        }
        logger().error("volume-key tap creation refused (trusted={})", trusted);
        return false;
    }
    case input::VolumeKeySource::InstallResult::notScheduled:
        setStatus(Status::failed(tr("The keyboard tap could not be scheduled.")));
        return false;
    }
    return false;
}

void VolumeKeyTap::disarm() {
    stopPermissionWatch();
    if (source_)
        source_->remove();
    setStatus(Status::off());
    logger().info("volume-key tap disarmed");
}

// True lets the event pass on, false takes it out of the stream. The disable notices are tested
// first because they carry their own event types and would otherwise leave through the next check
// without the tap being switched on again.
bool VolumeKeyTap::handleEvent(const input::SystemDefinedEvent& event) {
    if (event.type == input::kTapDisabledByTimeout ||
        event.type == input::kTapDisabledByUserInput) {
        reenable();
        return false;
    }
    if (event.type != input::kSystemDefinedEventType)
        return true;
    if (event.subtype != input::kAuxControlButtonsSubtype)
        return true;
    if (!isVolumeKey(event.data1 >> 16))
        return true;
    // The key is swallowed even when parse() gives nothing, as for a key release or a repeated
    // mute, so the rest of the system doesn't receive half a press. The handler is copied first,
    // so it may replace onPress while it runs.
    if (const auto press = parse(event.subtype, event.data1, event.modifierFlags))
        if (const auto handler = onPress)
            handler(*press);
    return false;
}

// data1 packs three fields: the key code above bit 16, the key state in bits 8 to 15 and the
// repeat flag in bit 0. For example, 0x00010A01 splits into code 1, state 0x0A and repeat set.
std::optional<VolumeKeyPress> VolumeKeyTap::parse(std::int32_t subtype, std::uint32_t data1,
                                                  std::uint64_t modifierFlags) {
    if (subtype != input::kAuxControlButtonsSubtype)
        return std::nullopt;
    VolumeKeyPress press;
    switch (data1 >> 16) {
    case input::kSoundUpKey:
        press.kind = VolumeKeyKind::up;
        break;
    case input::kSoundDownKey:
        press.kind = VolumeKeyKind::down;
        break;
    case input::kMuteKey:
        press.kind = VolumeKeyKind::mute;
        break;
    default:
        return std::nullopt;
    }
    if (((data1 >> 8) & 0xFF) != input::kKeyDownState)
        return std::nullopt;
    press.isRepeat = (data1 & 1) != 0;
    // Holding mute down would otherwise flip the mute with every repeat. Up and down keep their
    // repeats so that a held key goes on changing the volume.
    if (press.isRepeat && press.kind == VolumeKeyKind::mute)
        return std::nullopt;
    const std::uint64_t fine = input::kShiftFlag | input::kOptionFlag;
    // Both flags must be set; shift or option alone gives the normal step.
    press.isFineAdjust = (modifierFlags & fine) == fine;
    return press;
}

void VolumeKeyTap::reenable() {
    if (!source_ || !source_->isInstalled())
        return;
    source_->reenable();
    ++reenableCount_;
    Q_EMIT reenableCountChanged();
    logger().info("volume-key tap re-enabled after an OS disable (count={})", reenableCount_);
}

void VolumeKeyTap::startPermissionWatch() {
    if (isWatchingPermission())
        return;
    // One round per call; the next round is posted only while still waiting.
    auto round = std::make_shared<std::function<void()>>();
    *round = [self = QPointer<VolumeKeyTap>(this), weakRound = std::weak_ptr(round)] {
        if (!self || self->permissionWatch_.isCancelled() || !self->source_)
            return;
        if (self->status_.kind != Status::Kind::needsPermission) {
            self->permissionWatch_ = {};
            return;
        }
        if (self->source_->isTrusted()) {
            // The finished handle is dropped before arm() runs, because arm() may need to start a
            // new watch and startPermissionWatch() returns early while one seems active.
            self->permissionWatch_ = {};
            self->arm();
            return;
        }
        // The closure refers to itself weakly, since a strong reference would form a cycle and
        // never be freed. The lock succeeds because the posted copy now running still owns it.
        if (const auto next = weakRound.lock())
            self->permissionWatch_ = platform::dispatch::mainQueue().postAfter(
                platform::dispatch::Seconds(permissionPollSeconds), [next] { (*next)(); },
                self.data());
    };
    // The closure keeps itself alive through the posted copy only.
    permissionWatch_ = platform::dispatch::mainQueue().postAfter(
        platform::dispatch::Seconds(permissionPollSeconds), [round] { (*round)(); }, this);
}

void VolumeKeyTap::stopPermissionWatch() {
    permissionWatch_.cancel();
    permissionWatch_ = {};
}

void VolumeKeyTap::setStatus(Status status) {
    if (status_ == status)
        return;
    status_ = std::move(status);
    Q_EMIT statusChanged();
}

void applyVolumeKey(const VolumeKeyPress& press, VolumeKeyTarget& target) {
    const auto uid = target.activeOutputUID();
    if (!uid)
        return;
    if (press.kind == VolumeKeyKind::mute) {
        target.setMuted(!target.isMuted(*uid), *uid);
        return;
    }
    const double step = press.isFineAdjust ? kFineVolumeStep : kVolumeStep;
    // A device without a stored volume starts from 1.0, so one press up sends 1.0625. The sum is
    // not limited here: 0.03 with one press down sends -0.0325, so setVolume() has to expect
    // values outside the stored range.
    const double current = target.storedVolume(*uid).value_or(1.0);
    target.setVolume(current + (press.kind == VolumeKeyKind::up ? step : -step), *uid);
}

} // namespace tavrin

#include "moc_VolumeKeyTap.cpp"
