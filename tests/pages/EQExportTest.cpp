/*
 * Tests the export panel on its own and then through the parametric page. The panel is given a
 * title, a list of formats and a function that makes the text for a format; its methods take an
 * index into that list. The format used last is shared by all panels, so exporting from one
 * changes where another starts. The page test writes a curve to a file and parses it back.
 */
#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EqualizerController.h"
#include "design/EQExportPanel.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QFile>
#include <QTemporaryDir>

namespace tavrin::pages {
namespace {

using design::EQExportFormat;
using design::EQExportPanel;

TEST(EQExportPanelTest, FileNamesAreMadeSafe) {
    const QString longName = QString(300, QLatin1Char('a')) + QStringLiteral(".txt");
    // Pairs of input and expected name. Leading dots and dashes go, so "..-.hidden.txt" loses four
    // characters; control characters are dropped wherever they stand; a name with nothing left
    // becomes "Tavrin.txt".
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Tavrin ParametricEQ.txt"), QStringLiteral("Tavrin ParametricEQ.txt")},
        {QStringLiteral("..-.hidden.txt"), QStringLiteral("hidden.txt")},
        {QStringLiteral("a\x01\tb\nc.txt"), QStringLiteral("abc.txt")},
        {QStringLiteral("--"), QStringLiteral("Tavrin.txt")},
        {QString(), QStringLiteral("Tavrin.txt")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(EQExportPanel::safeFileName(in), out) << in.toStdString();
    const QString capped = EQExportPanel::safeFileName(longName);
    EXPECT_LE(capped.toUtf8().size(), EQExportPanel::maxFileNameBytes);
    EXPECT_TRUE(capped.endsWith(QStringLiteral(".txt")));
    // Each of the 200 letters takes two bytes in UTF-8, so this name has 204 characters but 404
    // bytes.
    const QString wide = EQExportPanel::safeFileName(QString(200, QChar(0x00E9)) + ".txt");
    EXPECT_LE(wide.toUtf8().size(), EQExportPanel::maxFileNameBytes) << "bytes, not characters";
}

TEST(EQExportPanelTest, TheFormatChosenLastOpensTheNextPanelAndTheFileIsReplacedWhole) {
    // The last format is static and outlives a panel, so it is set here to make the result
    // independent of tests run before.
    EQExportPanel::setLastUsed(EQExportFormat::parametric);
    QTemporaryDir dir;
    int made = 0;
    EQExportPanel both(
        QStringLiteral("Tavrin"), {EQExportFormat::parametric, EQExportFormat::graphic},
        [&](EQExportFormat f) {
            ++made;
            return f == EQExportFormat::graphic ? QStringLiteral("G") : QStringLiteral("P");
        });
    EQExportPanel parametricOnly(QStringLiteral("Tavrin Per-Channel EQ"),
                                 {EQExportFormat::parametric},
                                 [](EQExportFormat) { return QStringLiteral("PC"); });
    EQExportPanel none(QStringLiteral("x"), {}, {});
    EXPECT_EQ(none.initialFormat(), -1) << "nothing offered: no panel";
    EXPECT_EQ(both.initialFormat(), 0);
    EXPECT_EQ(both.suggestedName(0), QStringLiteral("Tavrin ParametricEQ.txt"));
    EXPECT_EQ(both.suggestedName(1), QStringLiteral("Tavrin GraphicEQ.txt"));
    EXPECT_EQ(parametricOnly.suggestedName(0),
              QStringLiteral("Tavrin Per-Channel EQ ParametricEQ.txt"));

    const QString path = dir.filePath(QStringLiteral("out.txt"));
    {
        // The old text is longer on purpose: writing over it without truncating would leave its
        // tail behind the "G". The enclosing block closes the file before the export opens it.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("a much longer old content than the new one");
    }
    ASSERT_TRUE(both.exportTo(QUrl::fromLocalFile(path), 1));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("G"));
    EXPECT_EQ(both.initialFormat(), 1) << "GraphicEQ was chosen last";
    // GraphicEQ is not in this panel's list, so it falls back to the first entry.
    EXPECT_EQ(parametricOnly.initialFormat(), 0);

    EXPECT_FALSE(both.exportTo(QUrl::fromLocalFile(dir.filePath("missing/folder/x.txt")), 0));
    EXPECT_TRUE(both.error().startsWith(QStringLiteral("Could not export the EQ")));
    EXPECT_EQ(both.initialFormat(), 0) << "a confirmed export counts even when its write fails";
    EXPECT_FALSE(both.exportTo(QUrl(QStringLiteral("https://example.org/x.txt")), 0));
    // Three exports were asked for but the text was made only twice, so a refused export can end
    // before any text is built.
    EXPECT_EQ(made, 2);
}

class EQExportPageTest : public test::ShellTest {};

TEST_F(EQExportPageTest, TheParametricPagesTextReadsBackAsItsCurve) {
    PageRegistry registry;
    app::registerPageFamilies(registry);
    AppState& s = make();
    // Starts from a copy of the current state and sets it back whole, so the settings of the other
    // modes stay as they were.
    EQState eq = s.equalizer().eq();
    eq.mode = EQMode::expert;
    ParametricBand band;
    band.frequency = 250;
    band.gainDB = -4.5;
    band.q = 2.0;
    eq.expert.bands = {band};
    eq.expert.preampDB = -3.0;
    s.equalizer().setEQ(eq);
    std::unique_ptr<QObject> model = registry.named("ExpertEQ")->makeViewModel(s);
    auto* panel = model->property("exporter").value<EQExportPanel*>();
    ASSERT_NE(panel, nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("curve.txt"));
    ASSERT_TRUE(panel->exportTo(QUrl::fromLocalFile(path), 0));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto read = ParametricTextIO::parse(QString::fromUtf8(file.readAll()));
    // The parser returns a variant, and get_if gives null when it holds something other than a
    // parsed file, so a refusal fails the test instead of throwing.
    const auto* parsed = std::get_if<ParametricTextIO::ParsedFile>(&read);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(parsed->params.bands.size(), 1u);
    // These values have short, exact decimal forms, so going through text must not change them.
    EXPECT_DOUBLE_EQ(parsed->params.bands[0].frequency, 250.0);
    EXPECT_DOUBLE_EQ(parsed->params.bands[0].gainDB, -4.5);
    EXPECT_DOUBLE_EQ(parsed->params.preampDB, -3.0);
}

} // namespace
} // namespace tavrin::pages
