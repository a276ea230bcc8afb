#include "desktop/IntentService.h"

#include "desktop/IntentRunner.h"
#include "desktop/IntentShortcuts.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>

namespace tavrin {
namespace {

bool takesSwitch(IntentKind kind) {
    switch (kind) {
    case IntentKind::setTavrinEnabled:
    case IntentKind::setEqualizerEnabled:
    case IntentKind::setCompare:
    case IntentKind::setMute:
    case IntentKind::setRecording:
    case IntentKind::setVirtualOutput:
        return true;
    default:
        return false;
    }
}

bool takesDirection(IntentKind kind) {
    return kind == IntentKind::adjustVolume || kind == IntentKind::cyclePreset;
}

template <class Entity>
QList<DBusEntity> toDBus(const std::vector<Entity>& entities) {
    QList<DBusEntity> out;
    for (const auto& entity : entities) {
        if constexpr (std::is_same_v<Entity, PresetEntity>)
            out.push_back({entity.id.toString(QUuid::WithoutBraces).toUpper(), entity.name});
        else
            out.push_back({entity.id, entity.name});
    }
    return out;
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const DBusEntity& entity) {
    argument.beginStructure();
    argument << entity.id << entity.name;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusEntity& entity) {
    argument.beginStructure();
    argument >> entity.id >> entity.name;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.phrase << shortcut.method << shortcut.title;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.phrase >> shortcut.method >> shortcut.title;
    argument.endStructure();
    return argument;
}

IntentService::IntentService(IntentRunner& runner, QObject* parent)
    : QObject(parent)
    , runner_(runner) {
    qDBusRegisterMetaType<DBusEntity>();
    qDBusRegisterMetaType<QList<DBusEntity>>();
    qDBusRegisterMetaType<DBusShortcut>();
    qDBusRegisterMetaType<QList<DBusShortcut>>();
}

QString IntentService::methodName(IntentKind kind) {
    switch (kind) {
    case IntentKind::setTavrinEnabled:
        return QStringLiteral("SetTavrinEnabled");
    case IntentKind::setEqualizerEnabled:
        return QStringLiteral("SetEqualizerEnabled");
    case IntentKind::setCompare:
        return QStringLiteral("SetCompare");
    case IntentKind::setVolume:
        return QStringLiteral("SetVolume");
    case IntentKind::adjustVolume:
        return QStringLiteral("AdjustVolume");
    case IntentKind::setMute:
        return QStringLiteral("SetMute");
    case IntentKind::applyPreset:
        return QStringLiteral("ApplyPreset");
    case IntentKind::cyclePreset:
        return QStringLiteral("CyclePreset");
    case IntentKind::setOutputDevice:
        return QStringLiteral("SetOutputDevice");
    case IntentKind::nextOutputDevice:
        return QStringLiteral("NextOutputDevice");
    case IntentKind::setRecording:
        return QStringLiteral("SetRecording");
    case IntentKind::setVirtualOutput:
        return QStringLiteral("SetVirtualOutput");
    }
    return {};
}

QList<DBusShortcut> IntentService::Shortcuts() {
    QList<DBusShortcut> out;
    for (const AppShortcut& shortcut : appShortcuts())
        for (const QString& phrase : spokenPhrases(shortcut))
            out.push_back({phrase, methodName(shortcut.intent), shortcut.shortTitle});
    return out;
}

bool IntentService::registerOn(QDBusConnection connection) {
    if (!connection.isConnected())
        return false;
    if (!connection.registerObject(objectPath, this, QDBusConnection::ExportAllSlots))
        return false;
    if (!connection.registerService(serviceName)) {
        connection.unregisterObject(objectPath);
        return false;
    }
    return true;
}

void IntentService::unregisterFrom(QDBusConnection connection) {
    connection.unregisterService(serviceName);
    connection.unregisterObject(objectPath);
}

std::variant<Intent, IntentFailure> IntentService::makeIntent(IntentKind kind,
                                                              const QVariant& argument) {
    Intent intent;
    intent.kind = kind;
    if (takesSwitch(kind)) {
        const auto state = parseSwitchAction(argument.toString());
        if (!state)
            return IntentFailure::invalidArgument(tr("The state must be on, off or toggle."));
        intent.state = *state;
    } else if (takesDirection(kind)) {
        const auto direction = parseStepDirection(argument.toString());
        if (!direction)
            return IntentFailure::invalidArgument(tr("The direction must be up or down."));
        intent.direction = *direction;
    } else if (kind == IntentKind::setVolume) {
        bool ok = false;
        intent.percent = argument.toDouble(&ok);
        if (!ok)
            return IntentFailure::invalidArgument(
                tr("The volume must be between 0 and 200 percent."));
    } else if (kind == IntentKind::applyPreset || kind == IntentKind::setOutputDevice) {
        intent.entityID = argument.toString();
    }
    if (const auto invalid = IntentRunner::validate(intent))
        return *invalid;
    return intent;
}

QString IntentService::performLater(IntentKind kind, const QVariant& argument) {
    const auto made = makeIntent(kind, argument);
    if (const auto* failure = std::get_if<IntentFailure>(&made)) {
        sendErrorReply(failure->errorName(), failure->message());
        return {};
    }
    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    runner_.perform(std::get<Intent>(made), [call, bus](const IntentOutcome& outcome) mutable {
        if (outcome.failure) {
            bus.send(
                call.createErrorReply(outcome.failure->errorName(), outcome.failure->message()));
            return;
        }
        bus.send(call.createReply(outcome.dialog));
    });
    return {};
}

QString IntentService::SetTavrinEnabled(const QString& state) {
    return performLater(IntentKind::setTavrinEnabled, state);
}
QString IntentService::SetEqualizerEnabled(const QString& state) {
    return performLater(IntentKind::setEqualizerEnabled, state);
}
QString IntentService::SetCompare(const QString& state) {
    return performLater(IntentKind::setCompare, state);
}
QString IntentService::SetVolume(double percent) {
    return performLater(IntentKind::setVolume, percent);
}
QString IntentService::AdjustVolume(const QString& direction) {
    return performLater(IntentKind::adjustVolume, direction);
}
QString IntentService::SetMute(const QString& state) {
    return performLater(IntentKind::setMute, state);
}
QString IntentService::ApplyPreset(const QString& presetID) {
    return performLater(IntentKind::applyPreset, presetID);
}
QString IntentService::CyclePreset(const QString& direction) {
    return performLater(IntentKind::cyclePreset, direction);
}
QString IntentService::SetOutputDevice(const QString& deviceUID) {
    return performLater(IntentKind::setOutputDevice, deviceUID);
}
QString IntentService::NextOutputDevice() {
    return performLater(IntentKind::nextOutputDevice, {});
}
QString IntentService::SetRecording(const QString& action) {
    return performLater(IntentKind::setRecording, action);
}
QString IntentService::SetVirtualOutput(const QString& state) {
    return performLater(IntentKind::setVirtualOutput, state);
}

void IntentService::ShowPanel() {
    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    runner_.whenReady([this, call, bus](const std::optional<IntentFailure>& failure) mutable {
        if (failure) {
            bus.send(call.createErrorReply(failure->errorName(), failure->message()));
            return;
        }
        Q_EMIT panelRequested();
        bus.send(call.createReply());
    });
}

namespace {

template <class Entity, class Start>
void answerQuery(QDBusConnection bus, const QDBusMessage& call, Start start) {
    start([bus, call](const IntentRunner::QueryResult<Entity>& result) mutable {
        if (const auto* failure = std::get_if<IntentFailure>(&result)) {
            bus.send(call.createErrorReply(failure->errorName(), failure->message()));
            return;
        }
        bus.send(
            call.createReply(QVariant::fromValue(toDBus(std::get<std::vector<Entity>>(result)))));
    });
}

} // namespace

QList<DBusEntity> IntentService::Presets(const QString& matching) {
    setDelayedReply(true);
    answerQuery<PresetEntity>(connection(), message(),
                              [&](auto done) { runner_.presets(matching, done); });
    return {};
}

QList<DBusEntity> IntentService::PresetsByID(const QStringList& ids) {
    std::vector<QUuid> uuids;
    for (const auto& text : ids) {
        const auto id = parseUuid(text);
        if (!id) {
            const auto failure =
                IntentFailure::invalidArgument(tr("A preset is named by its UUID."));
            sendErrorReply(failure.errorName(), failure.message());
            return {};
        }
        uuids.push_back(*id);
    }
    setDelayedReply(true);
    answerQuery<PresetEntity>(connection(), message(),
                              [&](auto done) { runner_.presets(uuids, done); });
    return {};
}

QList<DBusEntity> IntentService::OutputDevices(const QString& matching) {
    setDelayedReply(true);
    answerQuery<OutputDeviceEntity>(connection(), message(),
                                    [&](auto done) { runner_.outputDevices(matching, done); });
    return {};
}

QList<DBusEntity> IntentService::OutputDevicesByID(const QStringList& ids) {
    setDelayedReply(true);
    answerQuery<OutputDeviceEntity>(connection(), message(),
                                    [&](auto done) { runner_.outputDevices(ids, done); });
    return {};
}

} // namespace tavrin

#include "moc_IntentService.cpp"
