#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/input/VolumeKeySource.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

namespace tavrin {

enum class VolumeKeyKind { up, down, mute };

/// One press of a volume key.
struct VolumeKeyPress {
    VolumeKeyKind kind = VolumeKeyKind::up;
    bool isRepeat = false;
    bool isFineAdjust = false; ///< shift and option both held

    bool operator==(const VolumeKeyPress&) const = default;
};

/// Takes the keyboard's volume-up, volume-down and mute keys out of the event stream
/// and reports each press to one handler; every other event passes untouched. Without
/// the permission to watch the keyboard it waits for it (checking every 1.5 s) and then
/// arms itself; that watch also runs when the tap was refused for want of the
/// permission. Key events are never logged.
///
/// Threading: main thread only; the watch runs on the main queue's scheduler.
class VolumeKeyTap : public QObject {
    Q_OBJECT
    Q_PROPERTY(int reenableCount READ reenableCount NOTIFY reenableCountChanged)

public:
    /// off, capturing, needsPermission, or failed with the text shown to the user.
    struct Status {
        enum class Kind { off, capturing, needsPermission, failed };
        Kind kind = Kind::off;
        QString message;

        static Status off() { return {}; }
        static Status capturing() { return {Kind::capturing, {}}; }
        static Status needsPermission() { return {Kind::needsPermission, {}}; }
        static Status failed(QString text) { return {Kind::failed, std::move(text)}; }
        bool operator==(const Status&) const = default;
    };

    static constexpr double permissionPollSeconds = 1.5;

    explicit VolumeKeyTap(platform::input::VolumeKeySource& source, QObject* parent = nullptr);
    ~VolumeKeyTap() override;

    std::function<void(const VolumeKeyPress&)> onPress;

    /// Installs the tap; true when capturing afterwards.
    bool arm();
    /// Removes the tap and stops the permission watch.
    void disarm();

    const Status& status() const { return status_; }
    int reenableCount() const { return reenableCount_; }
    bool isWatchingPermission() const {
        return permissionWatch_.isValid() && !permissionWatch_.isCancelled();
    }

    /// The press an event stands for, if any. Pure.
    static std::optional<VolumeKeyPress> parse(std::int32_t subtype, std::uint32_t data1,
                                               std::uint64_t modifierFlags);

Q_SIGNALS:
    void statusChanged();
    void reenableCountChanged();

private:
    bool handleEvent(const platform::input::SystemDefinedEvent& event);
    void reenable();
    void startPermissionWatch();
    void stopPermissionWatch();
    void setStatus(Status status);

    QPointer<platform::input::VolumeKeySource> source_;
    Status status_;
    int reenableCount_ = 0;
    platform::dispatch::CancelHandle permissionWatch_;
};

/// What the volume keys change: the active output's stored volume and mute.
/// [main thread]
class VolumeKeyTarget {
public:
    virtual ~VolumeKeyTarget() = default;
    virtual std::optional<QString> activeOutputUID() const = 0;
    /// The device's stored volume (0 ... 2, 1 is unity), if it has one.
    virtual std::optional<double> storedVolume(const QString& uid) const = 0;
    virtual void setVolume(double volume, const QString& uid) = 0;
    virtual bool isMuted(const QString& uid) const = 0;
    virtual void setMuted(bool muted, const QString& uid) = 0;
};

/// Applies one press: mute toggles the active output's mute; up and down move its stored
/// volume (1.0 when it has none) by a sixteenth, or a quarter of that for a fine press.
/// Nothing without an active output; repeats count like single presses.
void applyVolumeKey(const VolumeKeyPress& press, VolumeKeyTarget& target);

} // namespace tavrin
