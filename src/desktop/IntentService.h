#pragma once

#include "desktop/Intent.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <variant>

namespace tavrin {

class IntentRunner;

/// One entity on the bus: (id, name), D-Bus signature (ss).
struct DBusEntity {
    QString id;
    QString name;
    bool operator==(const DBusEntity&) const = default;
};
QDBusArgument& operator<<(QDBusArgument& argument, const DBusEntity& entity);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusEntity& entity);

/// One ready-made phrase on the bus: (phrase, method, title), D-Bus signature (sss). The
/// method is this interface's, called with its default value or one the front end asks for.
struct DBusShortcut {
    QString phrase;
    QString method;
    QString title;
    bool operator==(const DBusShortcut&) const = default;
};
QDBusArgument& operator<<(QDBusArgument& argument, const DBusShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusShortcut& shortcut);

/// The actions and queries on the session bus: service "com.quarrowhill.Tavrin", object
/// "/com/quarrowhill/Tavrin", interface "com.quarrowhill.Tavrin.Actions1". One method per
/// action, answering the action's dialog text (the stepping actions say where they landed;
/// ShowPanel answers nothing); failures are D-Bus errors "com.quarrowhill.Tavrin.Error.<Kind>"
/// (NotFound, Unavailable, NotRunning, NeedsSetup, InvalidArgument) whose message is the text the
/// user sees. Switches take "on", "off" or "toggle", steps "up" or "down", the volume
/// 0 to 200 (percent), presets their UUID and devices their uid.
///
/// Threading: main thread; replies are sent when the runner answers.
class IntentService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quarrowhill.Tavrin.Actions1")

public:
    static constexpr const char* serviceName = "com.quarrowhill.Tavrin";
    static constexpr const char* objectPath = "/com/quarrowhill/Tavrin";
    static constexpr const char* interfaceName = "com.quarrowhill.Tavrin.Actions1";

    explicit IntentService(IntentRunner& runner, QObject* parent = nullptr);

    /// Exports the object and takes the service name. False (and nothing kept) when the
    /// name belongs to another process or the bus refuses.
    bool registerOn(QDBusConnection connection);
    void unregisterFrom(QDBusConnection connection);

    /// The method of this interface that performs the action ("SetTavrinEnabled", ...).
    static QString methodName(IntentKind kind);

    /// The action for a method and its raw argument, or the InvalidArgument failure.
    static std::variant<Intent, IntentFailure> makeIntent(IntentKind kind,
                                                          const QVariant& argument);

public Q_SLOTS:
    QString SetTavrinEnabled(const QString& state);
    QString SetEqualizerEnabled(const QString& state);
    QString SetCompare(const QString& state);
    QString SetVolume(double percent);
    QString AdjustVolume(const QString& direction);
    QString SetMute(const QString& state);
    QString ApplyPreset(const QString& presetID);
    QString CyclePreset(const QString& direction);
    QString SetOutputDevice(const QString& deviceUID);
    QString NextOutputDevice();
    QString SetRecording(const QString& action);
    QString SetVirtualOutput(const QString& state);
    /// Opens the tray's panel (under the tray icon, else at the pointer): the way to it
    /// on a desktop without a tray. Answers once the panel was asked for.
    void ShowPanel();

    /// Presets whose name contains the text (all for a blank one), in library order.
    QList<tavrin::DBusEntity> Presets(const QString& matching);
    /// The presets with these UUIDs, in library order.
    QList<tavrin::DBusEntity> PresetsByID(const QStringList& ids);
    QList<tavrin::DBusEntity> OutputDevices(const QString& matching);
    QList<tavrin::DBusEntity> OutputDevicesByID(const QStringList& ids);
    /// The ready-made phrases for launchers and voice front ends, shortcut by shortcut
    /// and each one's phrases in order. Answered at once: they need no application state.
    QList<tavrin::DBusShortcut> Shortcuts();

Q_SIGNALS:
    /// A client asked for the tray's panel; the application set up is there.
    void panelRequested();

private:
    QString performLater(IntentKind kind, const QVariant& argument);

    IntentRunner& runner_;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::DBusEntity)
Q_DECLARE_METATYPE(tavrin::DBusShortcut)
