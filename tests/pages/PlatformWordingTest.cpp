#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <vector>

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
        R"(notarized|Keychain|[⌘⌥⌃]|install-driver\.sh|Tavrin\.app|CATap|coreaudiod|)"
        R"(Shortcuts can't|Double-tap|\bin one tap\b)"));
    return pattern;
}

// One text as the user reads it: adjacent literals (a sentence split over source lines,
// or joined with +) are one text; its line is where it starts.
struct SourceText {
    int line = 0;
    QString text;
};

// The texts of a source file, comments left out.
std::vector<SourceText> texts(const QString& source) {
    std::vector<SourceText> found;
    const qsizetype n = source.size();
    int line = 1;
    // Where the last literal ended, to join the next one to it when only white space or
    // a + stands between them.
    bool joinable = false;
    // Only white space so far on this line.
    bool atLineStart = true;
    for (qsizetype i = 0; i < n;) {
        const QChar c = source[i];
        const QChar next = i + 1 < n ? source[i + 1] : QChar();
        const bool firstOnLine = atLineStart && !c.isSpace();
        if (!c.isSpace())
            atLineStart = false;
        if (c == QLatin1Char('\n')) {
            ++line;
            ++i;
            atLineStart = true;
        } else if (c == QLatin1Char('#') && firstOnLine) {
            // A preprocessor line: an #include names a file, not a text.
            while (i < n && source[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            while (i < n && source[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            for (i += 2;
                 i + 1 < n && !(source[i] == QLatin1Char('*') && source[i + 1] == QLatin1Char('/'));
                 ++i)
                line += source[i] == QLatin1Char('\n');
            i += 2;
            joinable = false;
        } else if (c == QLatin1Char('\'')) {
            // A digit separator (1'000) or a character or single-quoted literal, skipped.
            const bool separator = i > 0 && source[i - 1].isLetterOrNumber() && next.isDigit();
            ++i;
            if (!separator) {
                while (i < n && source[i] != QLatin1Char('\'') && source[i] != QLatin1Char('\n'))
                    i += source[i] == QLatin1Char('\\') ? 2 : 1;
                ++i;
            }
            joinable = false;
        } else if (c == QLatin1Char('"')) {
            const int startLine = line;
            QString text;
            for (++i; i < n && source[i] != QLatin1Char('"') && source[i] != QLatin1Char('\n');
                 ++i) {
                if (source[i] == QLatin1Char('\\') && i + 1 < n)
                    text += source[i++];
                text += source[i];
            }
            ++i;
            if (joinable && !found.empty())
                found.back().text += text;
            else
                found.push_back({startLine, text});
            joinable = true;
        } else {
            if (!c.isSpace() && c != QLatin1Char('+'))
                joinable = false;
            ++i;
        }
    }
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
        for (const SourceText& text : texts(QString::fromUtf8(file.readAll())))
            if (foreignWords().match(text.text).hasMatch())
                found << QStringLiteral("%1:%2: %3").arg(path).arg(text.line).arg(text.text);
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

TEST(PlatformWordingTest, theScanReadsTextsAsTheUserSeesThemAndSkipsComments) {
    const auto only = [](const char* source) {
        const auto found = texts(QString::fromUtf8(source));
        return found.size() == 1 ? found[0].text : QStringLiteral("<%1 texts>").arg(found.size());
    };
    struct Case {
        const char* source;
        const char* text; ///< the one text read, or "<n texts>"
    };
    const Case cases[] = {
        {R"(    text: qsTr("Show in Finder"))", "Show in Finder"},
        {"tr(\"You can turn it on in System \"\n           \"Settings, under Privacy.\")",
         "You can turn it on in System Settings, under Privacy."},
        {"qsTr(\"Open System \" +\n  \"Settings\")", "Open System Settings"},
        {"f(\"one\", \"two\")", "<2 texts>"},
        {"    // reveals it in \"Finder\"\n", "<0 texts>"},
        {"/* \"Finder\"\n \"Dock\" */ x", "<0 texts>"},
        {"n = 1'000'000; s = \"Dock\";", "Dock"},
        {"c = '\"'; s = \"Dock\";", "Dock"},
        {"#include \"platform/Finder.h\"\n  #define X \"Dock\"", "<0 texts>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(only(c.source), QString::fromUtf8(c.text)) << c.source;
    const auto lines = texts(QStringLiteral("a\n\nb(\"x\"\n  \"y\");\n\"z\""));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, 3) << "a joined text is reported where it starts";
    EXPECT_EQ(lines[1].line, 5);
    EXPECT_TRUE(foreignWords()
                    .match(QStringLiteral("You can turn it on in System Settings, under Privacy."))
                    .hasMatch());
    EXPECT_TRUE(foreignWords().match(QStringLiteral("Show Tavrin in the Dock")).hasMatch());
    EXPECT_TRUE(foreignWords().match(QStringLiteral("use ⌘, ⌥ or ⌃")).hasMatch());
    for (const char* foreign :
         {"sudo tavrin/scripts/install-driver.sh <Tavrin.app>", "driverless CATap",
          "taps destroyed ⇒ coreaudiod unmuted", "Shortcuts can't grant the permissions it needs.",
          "Double-tap to route audio here", "a correction in one tap."})
        EXPECT_TRUE(foreignWords().match(QString::fromUtf8(foreign)).hasMatch()) << foreign;
    for (const char* allowed : {"showInDock", "Apple Lossless", "airplayaudio", "Machine", "Docker",
                                "System-tap capture", "a process tap"})
        EXPECT_FALSE(foreignWords().match(QString::fromUtf8(allowed)).hasMatch()) << allowed;
}

} // namespace
} // namespace tavrin
