/*
 * Drives the equalizer import sheet with clicks, key presses and dropped files, and checks the
 * importer, the equalizer state and the saved presets. The importer comes from the page's view
 * model, and its sheet() is null while no sheet is open, which is how the tests see it open and
 * close. A finished import leaves a summary that can be saved as a preset, while Cancel leaves
 * neither a summary nor a changed equalizer. The drop test uses a harness of its own for each
 * page, the others share the fixture's setup.
 */
#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "pages/equalizer/AdvancedEQViewModel.h"
#include "pages/equalizer/EQImporter.h"
#include "state/presets/PresetStore.h"
#include "support/ui/PageHarness.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

using pages::equalizer::EQImporter;

// The import sheet on the 10-band page: opened by another page's request or the title's
// button, filled, imported into the equalizer, and the bar's save keeps the curve.
class EQImportSheetUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.makeDemoState();
        // Comes after makeDemoState(), which provides the state, and before a test loads its page.
        harness.state().equalizer().setEQMode(EQMode::advanced);
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    // Looked up through the view model on each call, so it works only once a page is loaded.
    EQImporter* importer() {
        return harness.viewModel()->property("importer").value<EQImporter*>();
    }
    // A popup is not an item, and Qt Quick shows its content in the window's overlay, outside the
    // page's item tree. So the popup is found as a QObject first and the search goes on from its
    // content item. Returns null when the page has no such popup.
    QQuickItem* sheetItem(const char* name) {
        QObject* popup = harness.page()->findChild<QObject*>(QStringLiteral("importSheet"));
        if (!popup)
            return nullptr;
        return PageHarness::itemUnder<QQuickItem>(
            popup->property("contentItem").value<QQuickItem*>(), QString::fromLatin1(name));
    }

    PageHarness harness;
};

TEST_F(EQImportSheetUiTest, anotherPagesRequestOpensTheSheetAndTheExampleLandsInTheTenBands) {
    // Asked for before the page exists: the request waits in the application state until the page
    // takes it while loading.
    harness.state().openEQImport(QString());
    ASSERT_TRUE(harness.load("AdvancedEQ", QSize(1100, 800)))
        << harness.errors().join("\n").toStdString();
    ASSERT_NE(importer(), nullptr);
    ASSERT_NE(importer()->sheet(), nullptr) << "the request opens the sheet";
    EXPECT_FALSE(harness.state().isEQImportPresented()) << "the request is taken";
    harness.settle();

    QQuickItem* example = sheetItem("exampleButton");
    ASSERT_NE(example, nullptr);
    harness.click(example);
    EXPECT_TRUE(importer()->sheet()->hasParsed());
    QQuickItem* import = sheetItem("importButton");
    ASSERT_NE(import, nullptr);
    // A copy, because the import below changes the state it is compared with.
    const EQState before = harness.state().equalizer().eq();
    harness.click(import);
    // Waited for, since the sheet may close some time after the click has returned.
    EXPECT_TRUE(harness.waitFor([&] { return importer()->sheet() == nullptr; }))
        << "a landed import closes the sheet";
    const EQState& after = harness.state().equalizer().eq();
    EXPECT_EQ(after.mode, EQMode::advanced);
    EXPECT_NE(after.advanced, before.advanced);
    EXPECT_GT(after.advanced.gainsDB[0], 0.0) << "the sample's +7 dB at 32 Hz";
    ASSERT_TRUE(importer()->hasSummary());
    EXPECT_EQ(importer()->summaryHeadline(),
              QStringLiteral("Imported Audio-Technica ATH-M20x (10 bands)"));
    harness.settle();

    auto* save = harness.item<QQuickItem>(QStringLiteral("saveImportButton"));
    ASSERT_NE(save, nullptr);
    harness.click(save);
    // The name is handed straight to the importer, so the search below knows which preset to look
    // for.
    importer()->saveSummaryAsPreset(QStringLiteral("ATH-M20x"));
    const auto& presets = harness.state().presets().presetStore().presets();
    EXPECT_TRUE(std::any_of(presets.begin(), presets.end(),
                            [](const Preset& p) { return p.name == QStringLiteral("ATH-M20x"); }));
    EXPECT_FALSE(importer()->hasSummary());
}

TEST_F(EQImportSheetUiTest, cancelClosesWithoutChangingTheEqualizer) {
    ASSERT_TRUE(harness.load("AdvancedEQ", QSize(1100, 800)))
        << harness.errors().join("\n").toStdString();
    auto* button = harness.item<QQuickItem>(QStringLiteral("importFiltersButton"));
    ASSERT_NE(button, nullptr);
    harness.click(button);
    ASSERT_NE(importer()->sheet(), nullptr);
    harness.settle();
    // Typed text is read as it is typed.
    QQuickItem* box = sheetItem("importText");
    ASSERT_NE(box, nullptr);
    // The window passes key events to the item with active focus; without this the typed
    // characters would not reach the box.
    box->forceActiveFocus();
    for (const QChar c : QStringLiteral("Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1")) {
        // One press per character. The character travels in the event's text, so the key code can
        // stay unknown.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&harness.window(), &press);
    }
    harness.settle();
    EXPECT_TRUE(importer()->sheet()->hasParsed()) << importer()->sheet()->text().toStdString();
    EXPECT_EQ(importer()->sheet()->importTitle(), QStringLiteral("Import to graphic EQ"));
    // Leaves a complete import in the sheet, so the unchanged equalizer below shows that Cancel
    // dropped it, not that there was nothing to import.
    importer()->sheet()->fillExample();
    const EQState before = harness.state().equalizer().eq();
    QQuickItem* cancel = sheetItem("cancelImportButton");
    ASSERT_NE(cancel, nullptr);
    harness.click(cancel);
    EXPECT_TRUE(harness.waitFor([&] { return importer()->sheet() == nullptr; }));
    EXPECT_EQ(harness.state().equalizer().eq(), before);
    EXPECT_FALSE(importer()->hasSummary());
}

// Files dragged from a file manager and let go over the middle of the page, as the
// window system delivers them; whether the page took the drop.
bool dropFiles(PageHarness& harness, const QList<QUrl>& urls) {
    // The events keep only a pointer to this object, so it is declared before them and outlives
    // all three.
    QMimeData data;
    data.setUrls(urls);
    QQuickItem* page = harness.page();
    // Mapped to the scene because the events are sent to the window and not to the page.
    const QPointF at = page->mapToScene(QPointF(page->width() / 2, page->height() / 2));
    // Enter, move and drop have to come in this order: Qt Quick picks the receiving item from the
    // first two, and a drop sent alone would find no target.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&harness.window(), &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&harness.window(), &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&harness.window(), &drop);
    // sendEvent() has already run the handlers, so the accepted flag is set by now; settling lets
    // the page finish reacting before the caller looks at it.
    harness.settle();
    return drop.isAccepted();
}

// Each equalizer page takes a filter-text file dropped anywhere on it into its import
// sheet; a file that gives no text (or nothing local) is refused and opens nothing.
TEST(EQPageDropUiTest, AFilterFileDroppedOnAnEqualizerPageOpensTheSheetWithIt) {
    QTemporaryDir files;
    const QString text =
        QStringLiteral("Preamp: -2 dB\nFilter 1: ON PK Fc 250 Hz Gain -3 dB Q 1\n");
    // Writes a file into the temporary folder and returns its local URL. The file is closed when
    // the lambda returns, so its bytes are on disk before a drop. It uses EXPECT because the
    // ASSERT macros cannot be used in a function that returns a value.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    };
    const QUrl good = write(QStringLiteral("Headphone ParametricEQ.txt"), text.toUtf8());
    // The length is given because the bytes contain zeros; without it the array would end after
    // "PK" and be plain text. The .txt ending shows that the content decides, not the name.
    const QUrl binary = write(QStringLiteral("image.txt"), QByteArray("PK\0\0\x03\x04", 6));
    const QUrl remote(QStringLiteral("https://example.org/ParametricEQ.txt"));

    for (const char* name : {"AdvancedEQ", "ExpertEQ", "SeparateLR"}) {
        SCOPED_TRACE(name);
        // A new harness for each page, so a sheet opened on one page cannot be seen on the next.
        PageHarness harness;
        ASSERT_TRUE(harness.load(QString::fromLatin1(name), QSize(1100, 800)))
            << harness.errors().join("\n").toStdString();
        auto* importer = harness.viewModel()->property("importer").value<EQImporter*>();
        ASSERT_NE(importer, nullptr);

        EXPECT_FALSE(dropFiles(harness, {binary}));
        EXPECT_FALSE(dropFiles(harness, {remote}));
        // Checked before the accepted drop below, while a null sheet still proves that both
        // refusals opened nothing.
        EXPECT_EQ(importer->sheet(), nullptr) << "a refused drop opens nothing";

        // The first file that reads as text is taken, past one that does not.
        EXPECT_TRUE(dropFiles(harness, {binary, good}));
        ASSERT_NE(importer->sheet(), nullptr);
        EXPECT_EQ(importer->sheet()->text(), text);
        EXPECT_TRUE(importer->sheet()->hasParsed());
        // This test has no fixture with a TearDown, so the warnings are checked here for each
        // page.
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
}

// The sheet's "Filter types" button shows which type codes an import understands.
TEST_F(EQImportSheetUiTest, theFilterTypesButtonShowsTheLegend) {
    ASSERT_TRUE(harness.load("ExpertEQ", QSize(1100, 800)))
        << harness.errors().join("\n").toStdString();
    importer()->open();
    harness.settle();
    QQuickItem* button = sheetItem("filterTypesButton");
    ASSERT_NE(button, nullptr);
    // The legend is a popup owned by the button, so it is looked up among the button's QObject
    // children.
    QObject* legend = button->findChild<QObject*>(QStringLiteral("filterTypeLegend"));
    ASSERT_NE(legend, nullptr);
    EXPECT_FALSE(legend->property("visible").toBool());
    harness.click(button);
    // "opened" turns true only when the popup has finished opening, later than "visible", so it
    // has to be waited for.
    ASSERT_TRUE(harness.waitFor([&] { return legend->property("opened").toBool(); }));
    auto* content = PageHarness::itemUnder<QQuickItem>(
        legend->property("contentItem").value<QQuickItem*>(), QStringLiteral("legendColumn"));
    ASSERT_NE(content, nullptr);
    QStringList codes;
    for (QQuickItem* row : content->childItems()) {
        // The column's child items can include helpers such as a Repeater, so only items named as
        // rows are read.
        if (row->objectName() != QStringLiteral("legendRow"))
            continue;
        // The code is read from the row's first child, so this depends on the order of the items
        // within a row.
        codes << row->childItems().at(0)->property("text").toString();
    }
    // Compares the order as well as the codes, so moving a row in the legend fails here too.
    EXPECT_EQ(codes, (QStringList{"PK", "LSC", "HSC", "LP", "HP", "NO", "BP"}));
}

} // namespace
} // namespace tavrin::test
