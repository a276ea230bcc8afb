// The actions on a private session bus (the test runs under dbus-run-session): each
// method called from a second connection with good and bad arguments, the queries, the
// service name, and the command-line client's output and exit codes.
#include "IntentTesting.h"
#include "desktop/ActionCommand.h"
#include "desktop/IntentRunner.h"
#include "desktop/IntentService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::RecordingIntentHost;

// Puts the service on the process's session connection and calls it from a second, named
// connection, so each request and reply really crosses the bus. Behind the service are a real
// IntentRunner and a recording host, whose fields the tests change to provoke refusals. Setting
// current to null takes the application state away.
class IntentBusTest : public ::testing::Test {
protected:
    IntentBusTest()
        : client(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intent-client")) {
        Preset rock, jazz;
        rock.name = "Classic Rock";
        jazz.name = "Jazz";
        host.store.setPresets({rock, jazz});
        // The result is kept for SetUp, because a fatal assertion cannot be used in a constructor.
        registered = service.registerOn(QDBusConnection::sessionBus());
    }
    // The service name has to be free again before the next test registers it. The named
    // connection is closed too, so that the next fixture's connectToBus opens a new one instead of
    // getting this one back.
    ~IntentBusTest() override {
        service.unregisterFrom(QDBusConnection::sessionBus());
        QDBusConnection::disconnectFromBus("intent-client");
    }

    void SetUp() override {
        // Comes before the check of registered, so a machine without a session bus skips these
        // tests and does not report them as failed.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        ASSERT_TRUE(registered);
    }

    // Returns the reply or the error message as it came, so that tests can check both kinds.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(IntentService::serviceName, IntentService::objectPath,
                                           IntentService::interfaceName, method);
        message.setArguments(arguments);
        // The service lives in this same thread. BlockWithGui keeps an event loop running during
        // the wait, which lets the service answer; a plain blocking call would hold up the very
        // thread that has to reply.
        return client.call(message, QDBus::BlockWithGui);
    }

    QUuid presetID(const QString& name) const {
        for (const auto& p : host.store.presets())
            if (p.name == name)
                return p.id;
        return {};
    }

    QTemporaryDir dir;
    RecordingIntentHost host{dir.path() + "/presets"};
    IntentHost* current = &host;
    IntentRunner runner{[this] {
        return current;
    }};
    // Declared after runner, which it is given, so it is destroyed before it.
    IntentService service{runner};
    QDBusConnection client;
    bool registered = false;
};

// The rows run in order on one host that is not reset between them. AdjustVolume answers 56%
// because SetVolume left 50% just before, so moving a row can change what another expects.
TEST_F(IntentBusTest, EachMethodActsAndAnswersItsDialog) {
    host.volumes["speakers"] = 1.0;
    struct Case {
        const char* method;
        QVariantList arguments;
        QString dialog;
    };
    // The type of each QVariant decides the type sent over the bus. The volume is therefore
    // written 50.0, as a whole number would travel as an integer.
    const std::vector<Case> cases = {
        {"SetTavrinEnabled", {"on"}, "Tavrin is on"},
        {"SetEqualizerEnabled", {"off"}, "The equalizer is bypassed"},
        {"SetCompare", {"toggle"}, "Comparing with the original"},
        {"SetVolume", {50.0}, "Volume set to 50%"},
        {"AdjustVolume", {"up"}, "Volume set to 56%"},
        {"SetMute", {"on"}, "Muted"},
        {"ApplyPreset", {presetID("Jazz").toString(QUuid::WithoutBraces)}, "Applied Jazz"},
        {"SetOutputDevice", {"usb"}, "Playing through USB Headset"},
        {"SetRecording", {"on"}, "Recording"},
        {"SetVirtualOutput", {"on"}, "Virtual Output is on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const QDBusMessage reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // One argument and no more: the dialog is the entire reply.
        EXPECT_EQ(reply.arguments(), QVariantList{c.dialog});
    }
    const std::vector<std::tuple<const char*, QVariantList, QString>> steps = {
        {"CyclePreset", {"down"}, "Applied Jazz"},
        {"NextOutputDevice", {}, "Playing through USB Headset"},
    };
    for (const auto& [method, arguments, dialog] : steps) {
        const QDBusMessage reply = call(method, arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method;
        EXPECT_EQ(reply.arguments(), QVariantList{dialog}) << method;
    }
    // These two dialogs name only the place reached, so the recorded calls show that the stepping
    // commands were used to get there.
    EXPECT_TRUE(host.calls.contains("cycleOutputDevice"));
    EXPECT_TRUE(host.calls.contains("performHotkeyAction 5"));
}

TEST_F(IntentBusTest, BadArgumentsAndRefusalsAreNamedErrors) {
    struct Case {
        const char* what;
        // Runs just before the call and may change the host. Nothing undoes the change, so the two
        // rows that use it stand last.
        std::function<void()> before;
        const char* method;
        QVariantList arguments;
        QString errorName;
        QString message;
    };
    const auto none = [] {
    };
    // The error name gives the kind of refusal, for programs to act on, and the message gives the
    // text for people. Words outside the allowed set and a volume of 200.5 are both
    // InvalidArgument, while a well-formed id that matches nothing is NotFound.
    const std::vector<Case> cases = {
        {"volume over 200",
         none,
         "SetVolume",
         {200.5},
         "com.quarrowhill.Tavrin.Error.InvalidArgument",
         "The volume must be between 0 and 200 percent."},
        {"unknown state",
         none,
         "SetMute",
         {"maybe"},
         "com.quarrowhill.Tavrin.Error.InvalidArgument",
         "The state must be on, off or toggle."},
        {"unknown direction",
         none,
         "CyclePreset",
         {"left"},
         "com.quarrowhill.Tavrin.Error.InvalidArgument",
         "The direction must be up or down."},
        {"preset not a UUID",
         none,
         "ApplyPreset",
         {"Jazz"},
         "com.quarrowhill.Tavrin.Error.InvalidArgument",
         "A preset is named by its UUID."},
        {"deleted preset",
         none,
         "ApplyPreset",
         {QUuid::createUuid().toString()},
         "com.quarrowhill.Tavrin.Error.NotFound",
         "Tavrin couldn't find that preset."},
        {"unplugged device",
         none,
         "SetOutputDevice",
         {"gone"},
         "com.quarrowhill.Tavrin.Error.NotFound",
         "Tavrin couldn't find that output device."},
        {"no output",
         [this] { host.output.reset(); },
         "SetMute",
         {"on"},
         "com.quarrowhill.Tavrin.Error.Unavailable",
         "Tavrin has no active output device right now."},
        {"setup not done",
         [this] { host.onboarded = false; },
         "SetTavrinEnabled",
         {"on"},
         "com.quarrowhill.Tavrin.Error.NeedsSetup",
         IntentFailure::needsSetup().message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const QDBusMessage reply = call(c.method, c.arguments);
        // A normal reply has no error name to compare, so the test stops here.
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), c.errorName);
        EXPECT_EQ(reply.errorMessage(), c.message);
    }
    // Checked once after all rows: none of the eight requests reached a command of the host.
    EXPECT_TRUE(host.calls.isEmpty()) << host.calls.join(", ").toStdString();
}

TEST_F(IntentBusTest, WithoutTheApplicationStateTheAnswerIsNotRunning) {
    current = nullptr;
    // This fixture sets no virtual time, so the runner's wait of about two seconds passes for real
    // before the error arrives.
    const QDBusMessage reply = call("SetTavrinEnabled", {"on"});
    EXPECT_EQ(reply.errorName(), "com.quarrowhill.Tavrin.Error.NotRunning");
    EXPECT_EQ(reply.errorMessage(), "Tavrin could not be reached. Open Tavrin and try again.");
}

TEST_F(IntentBusTest, QueriesAnswerIdentifierAndNamePairs) {
    // Qt D-Bus knows a custom type only once it is registered, and a list of structs counts as a
    // type of its own, so both are registered.
    qDBusRegisterMetaType<DBusEntity>();
    qDBusRegisterMetaType<QList<DBusEntity>>();
    const auto entities = [&](const char* method, const QVariant& argument) {
        const QDBusMessage reply = call(method, {argument});
        QList<DBusEntity> out;
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // first() needs a list that is not empty. Without arguments the helper returns an empty
        // list, and the comparison in the test then fails in the normal way.
        if (!reply.arguments().isEmpty())
            qvariant_cast<QDBusArgument>(reply.arguments().first()) >> out;
        return out;
    };
    // The service hands out preset ids in upper case and without braces, so the expected text is
    // put into that form.
    const QString jazz = presetID("Jazz").toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(entities("Presets", QString("JAZ")), (QList<DBusEntity>{{jazz, "Jazz"}}));
    EXPECT_EQ(entities("Presets", QString(" ")).size(), 2);
    // A valid id that is not in the store is left out of the answer without an error, unlike the
    // malformed "x" further down, which refuses the whole query.
    EXPECT_EQ(entities("PresetsByID", QStringList{jazz, QUuid::createUuid().toString()}),
              (QList<DBusEntity>{{jazz, "Jazz"}}));
    EXPECT_EQ(entities("OutputDevicesByID", QStringList{"usb", "gone"}),
              (QList<DBusEntity>{{"usb", "USB Headset"}}));
    EXPECT_EQ(entities("OutputDevices", QString("speak")),
              (QList<DBusEntity>{{"speakers", "Built-in Speakers"}}));
    EXPECT_EQ(call("PresetsByID", {QStringList{"x"}}).errorName(),
              "com.quarrowhill.Tavrin.Error.InvalidArgument");
}

// A launcher or voice front end reads the ready-made phrases from the interface and
// calls the method each names; the command line lists them without the bus.
TEST_F(IntentBusTest, TheReadyMadePhrasesAreOfferedWithTheMethodTheyCall) {
    qDBusRegisterMetaType<DBusShortcut>();
    qDBusRegisterMetaType<QList<DBusShortcut>>();
    const QDBusMessage reply = call("Shortcuts");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QList<DBusShortcut> shortcuts;
    qvariant_cast<QDBusArgument>(reply.arguments().first()) >> shortcuts;
    // Each entry holds the phrase, the method to call and the title of the action. Phrases for on
    // and off, or start and stop, name the same method, so the caller still has to supply the
    // state. Order counts in the comparison.
    const QList<DBusShortcut> expected = {
        {"Turn Tavrin on", "SetTavrinEnabled", "Turn Tavrin On or Off"},
        {"Turn on Tavrin", "SetTavrinEnabled", "Turn Tavrin On or Off"},
        {"Turn Tavrin off", "SetTavrinEnabled", "Turn Tavrin On or Off"},
        {"Apply an Tavrin preset", "ApplyPreset", "Apply Preset"},
        {"Set my Tavrin preset", "ApplyPreset", "Apply Preset"},
        {"Change the Tavrin output device", "SetOutputDevice", "Set Output Device"},
        {"Play Tavrin through a device", "SetOutputDevice", "Set Output Device"},
        {"Set the Tavrin volume", "SetVolume", "Set Volume"},
        {"Start recording with Tavrin", "SetRecording", "Start or Stop Recording"},
        {"Stop recording with Tavrin", "SetRecording", "Start or Stop Recording"},
    };
    EXPECT_EQ(shortcuts, expected);

    // The introspection a desktop tool reads names the list and every method it points at.
    const QDBusMessage introspect = client.call(
        QDBusMessage::createMethodCall(IntentService::serviceName, IntentService::objectPath,
                                       "org.freedesktop.DBus.Introspectable", "Introspect"),
        QDBus::BlockWithGui);
    // value(0) gives an empty value if the reply has no argument, so a failed introspection shows
    // up as a failed check below and not as a read past the end.
    const QString xml = introspect.arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(R"(<method name="Shortcuts">)")) << xml.toStdString();
    // Ties the two lists together: a phrase that names a method the interface does not offer fails
    // here.
    for (const auto& shortcut : shortcuts)
        EXPECT_TRUE(xml.contains(QString(R"(<method name="%1">)").arg(shortcut.method)))
            << shortcut.method.toStdString();

    QString out, err;
    QTextStream o(&out), e(&err);
    // "none" is the name of a connection that was never opened, so the command can succeed only if
    // it prints the list without calling the service.
    EXPECT_EQ(runActionCommand({"list-shortcuts"}, o, e, QDBusConnection("none")), 0)
        << "no bus needed";
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    // The output ends with a line break, which would otherwise add an empty last entry and upset
    // the count.
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    // Has to stop on a wrong count, because fixed positions up to 7 are read next.
    ASSERT_EQ(lines.size(), expected.size());
    // After the tab comes the word for the command line, here power, and not the D-Bus method
    // SetTavrinEnabled.
    EXPECT_EQ(lines.first(), "Turn Tavrin on\tpower");
    EXPECT_EQ(lines[3], "Apply an Tavrin preset\tpreset");
    EXPECT_EQ(lines[6], "Play Tavrin through a device\toutput");
    EXPECT_EQ(lines[7], "Set the Tavrin volume\tvolume");
    EXPECT_EQ(lines.last(), "Stop recording with Tavrin\trecording");
}

TEST_F(IntentBusTest, OnlyTheActionsAreReachable) {
    // A slot and a signal that every QObject has, and a method of the service itself. Exporting
    // the whole object could expose such names, so each must come back as an error.
    for (const char* method : {"deleteLater", "registerOn", "destroyed"}) {
        EXPECT_EQ(call(method).type(), QDBusMessage::ErrorMessage) << method;
    }
    // Shows that the deleteLater request above had no effect on the service.
    EXPECT_EQ(call("SetTavrinEnabled", {"on"}).type(), QDBusMessage::ReplyMessage)
        << "the object is still there";
}

TEST_F(IntentBusTest, AnotherProcessCannotTakeTheName) {
    IntentService second(runner);
    // To the bus, the client connection is a separate peer. The name already has an owner, so
    // registerOn has to report false.
    EXPECT_FALSE(second.registerOn(client));
}

TEST_F(IntentBusTest, CommandLinePrintsTheDialogAndGivesTheExitCode) {
    struct Case {
        QStringList arguments;
        int code;
        QString out;
        // Only the start of the error text is compared, as more may follow it. An empty string
        // here means that nothing at all may be written to the error stream.
        QString errStart;
    };
    const QString jazz = presetID("Jazz").toString(QUuid::WithoutBraces);
    // Code 0 is success, 64 a wrong command line and 1 something not found. "loud" is no number
    // and gets the same range message as 250. No arguments at all prints the usage text and counts
    // as success. The rows build on each other: preset-step lands on Classic Rock after Jazz was
    // applied.
    const std::vector<Case> cases = {
        {{"power"}, 0, "Tavrin is on\n", ""},
        {{"volume", "25"}, 0, "Volume set to 25%\n", ""},
        {{"preset", jazz}, 0, "Applied Jazz\n", ""},
        {{"next-output"}, 0, "Playing through USB Headset\n", ""},
        {{"preset-step"}, 0, "Applied Classic Rock\n", ""},
        {{"list-presets", "rock"},
         0,
         presetID("Classic Rock").toString(QUuid::WithoutBraces).toUpper() + "\tClassic Rock\n",
         ""},
        {{"list-outputs"}, 0, "speakers\tBuilt-in Speakers\nusb\tUSB Headset\n", ""},
        {{"volume", "250"}, 64, "", "The volume must be between 0 and 200 percent."},
        {{"volume", "loud"}, 64, "", "The volume must be between 0 and 200 percent."},
        {{"mute", "maybe"}, 64, "", "The state must be on, off or toggle."},
        {{"preset"}, 64, "", "\"preset\" needs a value."},
        {{"fly"}, 64, "", "Unknown action \"fly\"."},
        {{}, 0, action_command::usageText() + "\n", ""},
        {{"preset", QUuid::createUuid().toString()}, 1, "", "Tavrin couldn't find that preset."},
        {{"output", "gone"}, 1, "", "Tavrin couldn't find that output device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        EXPECT_EQ(runActionCommand(c.arguments, outStream, errStream, client), c.code);
        // Checked for failures too, where it must be empty, so a script that reads the output
        // never takes an error for a result.
        EXPECT_EQ(out, c.out);
        if (c.errStart.isEmpty())
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        else
            EXPECT_TRUE(err.startsWith(c.errStart)) << err.toStdString();
    }

    // The engine stays off in the second round, so code 3 there also shows that the setup refusal
    // comes before the one for a stopped engine.
    const std::vector<std::pair<std::function<void()>, int>> refusals = {
        {[this] { host.engineRunning = false; }, 2},
        {[this] { host.onboarded = false; }, 3},
    };
    for (const auto& [before, code] : refusals) {
        before();
        QString out, err;
        QTextStream o(&out), e(&err);
        EXPECT_EQ(runActionCommand({"recording", "on"}, o, e, client), code);
        EXPECT_FALSE(err.isEmpty());
    }
}

TEST_F(IntentBusTest, PanelActionAsksForThePanelOnlyOnceSetUp) {
    // Counts signals over all the rows and is never reset. The expected 1 in the second and third
    // rows therefore means that no further request came.
    int asked = 0;
    QObject::connect(&service, &IntentService::panelRequested, [&asked] { ++asked; });
    struct Case {
        const char* what;
        std::function<void()> before;
        int code;
        int asked;
    };
    // Setup is still not done in the third row, yet the code is 69 and not 3: without the
    // application state there is nothing to ask about setup.
    const std::vector<Case> cases = {
        {"set up", [] {}, 0, 1},
        {"setup not done", [this] { host.onboarded = false; }, 3, 1},
        {"no application state", [this] { current = nullptr; }, 69, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        QString out, err;
        QTextStream o(&out), e(&err);
        EXPECT_EQ(runActionCommand({"panel"}, o, e, client), c.code);
        // Asking for the panel prints no dialog, even when it succeeds.
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(asked, c.asked);
    }
}

TEST_F(IntentBusTest, CommandLineWithoutTavrinOnTheBusIsNotRunning) {
    // The client stays connected, but nobody owns the service name any more. The fixture's
    // destructor calls unregisterFrom a second time, so that call has to cope with nothing being
    // registered.
    service.unregisterFrom(QDBusConnection::sessionBus());
    QString out, err;
    QTextStream o(&out), e(&err);
    EXPECT_EQ(runActionCommand({"power", "off"}, o, e, client), 69);
    // The same text as when the service runs without the application state, so a user reads one
    // message for both. The whole output is compared, line break included.
    EXPECT_EQ(err, "Tavrin could not be reached. Open Tavrin and try again.\n");
    EXPECT_TRUE(host.calls.isEmpty());
}

} // namespace
} // namespace tavrin
