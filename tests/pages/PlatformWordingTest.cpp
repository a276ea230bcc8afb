#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <gtest/gtest.h>

// Every text a user reads (the pages' and the tray's QML, the first-run screens, the view
// models' sentences, the commands' answers and the self-check reports) names this
// desktop's things. A literal that names another platform's fails here with its file and
// line.
namespace tavrin {
namespace {

const QRegularExpression& foreignWords() {
    static const QRegularExpression pattern(QStringLiteral(
        R"(\bmacOS\b|\bMac\b|\bFinder\b|\bDock\b|[Mm]enu bar|System Settings|System Preferences|)"
        R"(Privacy & Security|System Audio Recording|Audio Units?\b|\bSiri\b|\bVoiceOver\b|x-apple|com\.apple\.|)"
        R"(Core Audio|\bHAL\b|\bTCC\b|Spotlight|Notification Center|Control Center|)"
        R"(notarized|Keychain|[⌘⌥⌃])"));
    return pattern;
}

// String literals of a line, leaving out comment lines and trailing comments.
QStringList literals(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1String("//")) || trimmed.startsWith(QLatin1Char('*')) ||
        trimmed.startsWith(QLatin1String("/*")))
        return {};
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList found;
    auto it = literal.globalMatch(line);
    while (it.hasNext())
        found << it.next().captured(1);
    return found;
}

QStringList offences(const QString& folder) {
    QStringList found;
    QDirIterator files(folder,
                       {QStringLiteral("*.qml"), QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            found << path + QStringLiteral(": unreadable");
            continue;
        }
        QTextStream in(&file);
        for (int number = 1; !in.atEnd(); ++number) {
            const QString line = in.readLine();
            for (const QString& text : literals(line))
                if (foreignWords().match(text).hasMatch())
                    found << QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(text);
        }
    }
    return found;
}

TEST(PlatformWordingTest, noUserTextNamesAnotherPlatform) {
    const QString root = QStringLiteral(TAVRIN_SOURCE_ROOT);
    for (const char* folder : {"pages", "menubar", "onboarding", "app", "design", "appstate",
                               "desktop", "selfcheck", "installer", "support", "state"}) {
        const QString path = root + QLatin1Char('/') + QString::fromLatin1(folder);
        ASSERT_TRUE(QDir(path).exists()) << path.toStdString();
        const QStringList found = offences(path);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(PlatformWordingTest, theScanSeesTextsInBothLanguagesAndSkipsComments) {
    EXPECT_TRUE(literals(QStringLiteral(R"(    text: qsTr("Show in Finder"))")).size() == 1);
    EXPECT_TRUE(foreignWords()
                    .match(literals(QStringLiteral(R"(title: qsTr("Show Tavrin in the Dock"))"))[0])
                    .hasMatch());
    EXPECT_TRUE(foreignWords().match(QStringLiteral("use ⌘, ⌥ or ⌃")).hasMatch());
    EXPECT_TRUE(literals(QStringLiteral(R"(    // reveals it in "Finder")")).isEmpty());
    for (const char* allowed :
         {"showInDock", "Apple Lossless", "airplayaudio", "Machine", "Docker"})
        EXPECT_FALSE(foreignWords().match(QString::fromUtf8(allowed)).hasMatch()) << allowed;
}

} // namespace
} // namespace tavrin
