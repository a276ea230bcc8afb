#include "desktop/ActionCommand.h"

#include "desktop/IntentService.h"
#include "desktop/IntentShortcuts.h"
#include "desktop/IntentTypes.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <map>

namespace tavrin {
namespace {

using namespace action_command;

QString actionText(const char* text) {
    return QCoreApplication::translate("ActionCommand", text);
}

enum class ValueKind { none, switchState, direction, volume, required, search };

struct Command {
    const char* method;
    ValueKind value;
    const char* defaultValue;
};

const std::map<QString, Command>& commands() {
    static const std::map<QString, Command> table = {
        {"power", {"SetTavrinEnabled", ValueKind::switchState, "on"}},
        {"equalizer", {"SetEqualizerEnabled", ValueKind::switchState, "on"}},
        {"compare", {"SetCompare", ValueKind::switchState, "on"}},
        {"volume", {"SetVolume", ValueKind::volume, "100"}},
        {"volume-step", {"AdjustVolume", ValueKind::direction, "up"}},
        {"mute", {"SetMute", ValueKind::switchState, "on"}},
        {"preset", {"ApplyPreset", ValueKind::required, nullptr}},
        {"preset-step", {"CyclePreset", ValueKind::direction, "up"}},
        {"output", {"SetOutputDevice", ValueKind::required, nullptr}},
        {"next-output", {"NextOutputDevice", ValueKind::none, nullptr}},
        {"panel", {"ShowPanel", ValueKind::none, nullptr}},
        {"recording", {"SetRecording", ValueKind::switchState, "on"}},
        {"virtual-output", {"SetVirtualOutput", ValueKind::switchState, "on"}},
        {"list-presets", {"Presets", ValueKind::search, ""}},
        {"list-outputs", {"OutputDevices", ValueKind::search, ""}},
    };
    return table;
}

int exitCodeFor(IntentFailure::Kind kind) {
    switch (kind) {
    case IntentFailure::Kind::notFound:
        return notFound;
    case IntentFailure::Kind::unavailable:
        return unavailable;
    case IntentFailure::Kind::needsSetup:
        return needsSetup;
    case IntentFailure::Kind::invalidArgument:
        return usage;
    case IntentFailure::Kind::notRunning:
        return notRunning;
    }
    return software;
}

bool isUnreachable(const QString& errorName) {
    static const QStringList names = {
        "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.NoReply",
        "org.freedesktop.DBus.Error.Disconnected",
        "org.freedesktop.DBus.Error.NoServer",
        "org.freedesktop.DBus.Error.Spawn.ChildExited",
        "org.freedesktop.DBus.Error.Spawn.ExecFailed",
        "org.freedesktop.DBus.Error.TimedOut",
    };
    return names.contains(errorName);
}

int usageError(QTextStream& err, const QString& text) {
    err << text << '\n' << usageText() << '\n';
    err.flush();
    return usage;
}

} // namespace

QString action_command::usageText() {
    return actionText("Usage: Tavrin --action <action> [value]") + u'\n' + actionList();
}

QString action_command::actionList() {
    return actionText("  power|equalizer|compare|mute|recording|virtual-output [on|off|toggle]\n"
                      "  volume [0-200]   volume-step [up|down]   preset-step [up|down]\n"
                      "  preset <UUID>    output <device id>      next-output   panel\n"
                      "  list-presets [text]   list-outputs [text]   list-shortcuts");
}

int runActionCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                     QDBusConnection bus) {
    // Alone, it lists the actions.
    if (arguments.isEmpty()) {
        out << usageText() << '\n';
        out.flush();
        return ok;
    }
    // The ready-made phrases need no running application: a launcher may list them first.
    if (arguments.first() == QLatin1String("list-shortcuts")) {
        if (arguments.size() > 1)
            return usageError(err,
                              actionText("Too many values for \"%1\".").arg(arguments.first()));
        for (const AppShortcut& shortcut : appShortcuts()) {
            const QString method = IntentService::methodName(shortcut.intent);
            QString word;
            for (const auto& [name, command] : commands())
                if (method == QLatin1String(command.method))
                    word = name;
            for (const QString& phrase : spokenPhrases(shortcut))
                out << phrase << '\t' << word << '\n';
        }
        out.flush();
        return ok;
    }
    const auto found = commands().find(arguments.first());
    if (found == commands().end())
        return usageError(err, actionText("Unknown action \"%1\".").arg(arguments.first()));
    const Command& command = found->second;
    const int maxWords = command.value == ValueKind::none ? 1 : 2;
    if (arguments.size() > maxWords && command.value != ValueKind::search)
        return usageError(err, actionText("Too many values for \"%1\".").arg(arguments.first()));

    QString value = arguments.size() > 1 ? arguments.mid(1).join(' ') : QString();
    if (arguments.size() == 1 && command.defaultValue)
        value = QString::fromLatin1(command.defaultValue);

    QVariantList callArguments;
    switch (command.value) {
    case ValueKind::none:
        break;
    case ValueKind::switchState:
        if (!parseSwitchAction(value))
            return usageError(err, actionText("The state must be on, off or toggle."));
        callArguments << value;
        break;
    case ValueKind::direction:
        if (!parseStepDirection(value))
            return usageError(err, actionText("The direction must be up or down."));
        callArguments << value;
        break;
    case ValueKind::volume: {
        bool ok = false;
        const double percent = value.toDouble(&ok);
        if (!ok)
            return usageError(err, actionText("The volume must be between 0 and 200 percent."));
        callArguments << percent;
        break;
    }
    case ValueKind::required:
        if (value.isEmpty())
            return usageError(err, actionText("\"%1\" needs a value.").arg(arguments.first()));
        callArguments << value;
        break;
    case ValueKind::search:
        callArguments << value;
        break;
    }

    qDBusRegisterMetaType<DBusEntity>();
    qDBusRegisterMetaType<QList<DBusEntity>>();
    if (!bus.isConnected()) {
        err << IntentFailure::notRunning().message() << '\n';
        err.flush();
        return notRunning;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        IntentService::serviceName, IntentService::objectPath, IntentService::interfaceName,
        QString::fromLatin1(command.method));
    call.setArguments(callArguments);
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui);

    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (const auto kind = IntentFailure::kindForErrorName(reply.errorName())) {
            err << reply.errorMessage() << '\n';
            err.flush();
            return exitCodeFor(*kind);
        }
        if (isUnreachable(reply.errorName())) {
            err << IntentFailure::notRunning().message() << '\n';
            err.flush();
            return notRunning;
        }
        err << reply.errorMessage() << '\n';
        err.flush();
        return software;
    }

    const QVariantList answer = reply.arguments();
    if (command.value == ValueKind::search) {
        QList<DBusEntity> entities;
        if (!answer.isEmpty())
            qvariant_cast<QDBusArgument>(answer.first()) >> entities;
        for (const auto& entity : entities)
            out << entity.id << '\t' << entity.name << '\n';
    } else if (!answer.isEmpty() && !answer.first().toString().isEmpty()) {
        out << answer.first().toString() << '\n';
    }
    out.flush();
    return ok;
}

} // namespace tavrin
