#include "appstate/PresetsController.h"
#include "state/presets/PresetStore.h"
#include "support/ui/PageHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// The preset library driven by real pointer and key input on its items and alerts; the
// effect is read from the presets controller and its store.
class PresetLibraryPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.makeDemoState();
        ASSERT_TRUE(harness.load("PresetLibrary")) << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    /// The content of one of the page's alerts.
    QQuickItem* alert(const char* name) {
        QObject* popup = harness.page()->findChild<QObject*>(QString::fromLatin1(name));
        EXPECT_NE(popup, nullptr) << name;
        return popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
    }
    bool alertOpen(const char* name) {
        QObject* popup = harness.page()->findChild<QObject*>(QString::fromLatin1(name));
        return popup && popup->property("opened").toBool();
    }
    /// The first visible item of that name anywhere in the window (menus included).
    static QQuickItem* visibleItem(QQuickItem* root, const QString& name) {
        if (root->objectName() == name && root->isVisible())
            return root;
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = visibleItem(child, name))
                return found;
        }
        return nullptr;
    }
    void type(QQuickItem* field, const QString& text) {
        field->forceActiveFocus();
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(&harness.window(), &press);
            QCoreApplication::sendEvent(&harness.window(), &release);
        }
        harness.settle();
    }
    const std::vector<Preset>& library() {
        return harness.state().presets().presetStore().presets();
    }

    PageHarness harness;
};

// The note under the list wraps inside the page's column at every window size: a wide
// window centres a column narrower than the pane, and a note sized by the pane ran past
// the column and out of the window.
TEST_F(PresetLibraryPageUiTest, theFootnoteStaysInsideThePagesColumn) {
    for (const QSize size : {QSize(880, 560), QSize(1400, 900), QSize(2000, 900)}) {
        SCOPED_TRACE(size.width());
        ASSERT_TRUE(harness.load("PresetLibrary", size));
        QQuickItem* note = harness.item("footnote");
        QQuickItem* card = harness.item("presetsCard");
        ASSERT_TRUE(note && card);
        const QRectF column = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        const QRectF shown = note->mapRectToScene(QRectF(0, 0, note->width(), note->height()));
        EXPECT_LE(shown.right(), column.right());
        EXPECT_GE(shown.left(), column.left());
        EXPECT_GT(shown.width(), column.width() / 2) << "the note wraps in a sliver";
    }
}

TEST_F(PresetLibraryPageUiTest, aNameTypedIntoTheNewPresetAlertSavesTheSoundUnderIt) {
    const auto before = library().size();
    harness.click(harness.item("newPresetButton"));
    ASSERT_TRUE(harness.waitFor([&] { return alertOpen("newPresetAlert"); }));
    QQuickItem* content = alert("newPresetAlert");
    ASSERT_NE(content, nullptr);
    QQuickItem* save = PageHarness::itemUnder(content, "alertConfirm");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled()) << "an empty name cannot be saved";

    QQuickItem* field = PageHarness::itemUnder(content, "alertField");
    ASSERT_NE(field, nullptr);
    type(field, QStringLiteral("  Late Night "));
    EXPECT_TRUE(save->isEnabled());
    harness.key(field, Qt::Key_Return);
    ASSERT_TRUE(harness.waitFor([&] { return !alertOpen("newPresetAlert"); }));

    ASSERT_EQ(library().size(), before + 1);
    const auto active = harness.state().presets().activePreset();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name, QStringLiteral("Late Night"));
    EXPECT_EQ(active->payload, harness.state().presets().makePresetPayload())
        << "the whole current sound is captured";
    // The page says truly what was saved: every section its row lists.
    QQuickItem* footnote = harness.item("footnote");
    ASSERT_NE(footnote, nullptr);
    const QString said = footnote->property("text").toString();
    const QStringList saved = active->payload.capturedModuleNames();
    ASSERT_GT(saved.size(), 2);
    for (const QString& section : saved)
        EXPECT_TRUE(said.contains(section))
            << section.toStdString() << " not in: " << said.toStdString();
}

// Over the actions button only its own tag may show, not the row's as well.
TEST_F(PresetLibraryPageUiTest, theRowsTagStepsAsideOverItsActionsButton) {
    QQuickItem* row = harness.item("presetRow0");
    ASSERT_NE(row, nullptr);
    QQuickItem* actions = PageHarness::itemUnder(row, "presetActions");
    ASSERT_NE(actions, nullptr);
    harness.grab();
    const auto hoverAt = [&](QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseMove(&harness.window(), centre.toPoint());
        harness.settle();
    };
    hoverAt(PageHarness::itemUnder(row, "presetName"));
    ASSERT_TRUE(harness.waitFor([&] { return row->property("hovered").toBool(); }));
    EXPECT_EQ(row->property("help").toString(), QStringLiteral("Apply this preset"));
    hoverAt(actions);
    ASSERT_TRUE(harness.waitFor([&] { return actions->property("hovered").toBool(); }));
    EXPECT_TRUE(row->property("help").toString().isEmpty());
}

TEST_F(PresetLibraryPageUiTest, aPresetIsRenamedFromItsActionsMenu) {
    // The store keeps names sorted: row 0 is "Bright Detail".
    ASSERT_EQ(library().front().name, QStringLiteral("Bright Detail"));
    const QUuid id = library().front().id;
    QQuickItem* row = harness.item("presetRow0");
    ASSERT_NE(row, nullptr);
    harness.click(PageHarness::itemUnder(row, "presetActions"));
    QQuickItem* rename = nullptr;
    ASSERT_TRUE(harness.waitFor([&] {
        rename = visibleItem(harness.window().contentItem(), QStringLiteral("presetRename"));
        return rename != nullptr;
    }));
    harness.click(rename);
    ASSERT_TRUE(harness.waitFor([&] { return alertOpen("renameAlert"); }));
    QQuickItem* field = PageHarness::itemUnder(alert("renameAlert"), "alertField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Bright Detail"))
        << "the field starts with the current name";
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("selectedText").toString(), QStringLiteral("Bright Detail"))
        << "the old name is selected, so what is typed replaces it";

    type(field, QStringLiteral("Zesty"));
    harness.click(PageHarness::itemUnder(alert("renameAlert"), "alertConfirm"));
    ASSERT_TRUE(harness.waitFor([&] { return !alertOpen("renameAlert"); }));

    const auto renamed = harness.state().presets().presetStore().preset(id);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, QStringLiteral("Zesty"));
    EXPECT_EQ(library().back().id, id) << "the renamed preset moves to its sorted place";
}

// Export… hands the save panel a whole path in the home folder, and its Save writes there.
TEST_F(PresetLibraryPageUiTest, aPresetsExportOpensInTheHomeFolderAndItsSaveWritesTheFile) {
    const QString name = library().front().name;
    QQuickItem* row = harness.item("presetRow0");
    ASSERT_NE(row, nullptr);
    harness.click(PageHarness::itemUnder(row, "presetActions"));
    QQuickItem* exportItem = nullptr;
    ASSERT_TRUE(harness.waitFor([&] {
        exportItem = visibleItem(harness.window().contentItem(), QStringLiteral("presetExport"));
        return exportItem != nullptr;
    }));
    harness.click(exportItem);
    QObject* dialog = harness.page()->findChild<QObject*>(QStringLiteral("exportDialog"));
    ASSERT_NE(dialog, nullptr);
    // The panel is the desktop's or Qt's own: what it was handed is what counts here.
    QUrl chosen;
    ASSERT_TRUE(harness.waitFor([&] {
        chosen = dialog->property("selectedFile").toUrl();
        return !chosen.isEmpty();
    }));
    ASSERT_TRUE(chosen.isLocalFile()) << chosen.toString().toStdString();
    EXPECT_EQ(QFileInfo(chosen.toLocalFile()).absolutePath(), QDir::homePath());
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));

    // Save pressed with the proposed name.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accepted"));
    harness.settle();
    QFile written(chosen.toLocalFile());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const auto decoded = PresetStore::decodePreset(written.readAll());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, name);
    EXPECT_FALSE(alertOpen("errorAlert"));
}

// Delete is the alert's confirming button, and it is filled red, not with the accent.
TEST_F(PresetLibraryPageUiTest, theDeleteAlertsConfirmingButtonIsRed) {
    const std::size_t before = library().size();
    QQuickItem* row = harness.item("presetRow0");
    ASSERT_NE(row, nullptr);
    harness.click(PageHarness::itemUnder(row, "presetActions"));
    QQuickItem* remove = nullptr;
    ASSERT_TRUE(harness.waitFor([&] {
        remove = visibleItem(harness.window().contentItem(), QStringLiteral("presetDelete"));
        return remove != nullptr;
    }));
    harness.click(remove);
    ASSERT_TRUE(harness.waitFor([&] { return alertOpen("deleteAlert"); }));
    QQuickItem* confirm = PageHarness::itemUnder(alert("deleteAlert"), "alertConfirm");
    ASSERT_NE(confirm, nullptr);
    harness.settle();
    const QImage shot = harness.grab();
    const qreal dpr = shot.devicePixelRatio();
    // Inside the frame, clear of the label: the fill.
    const QPointF inside = confirm->mapToScene(QPointF(4, confirm->height() / 2));
    const QColor fill = shot.pixelColor((inside * dpr).toPoint());
    EXPECT_GT(fill.red(), fill.blue() + 80) << fill.name().toStdString();
    EXPECT_GT(fill.red(), fill.green() + 80) << fill.name().toStdString();

    harness.click(confirm);
    ASSERT_TRUE(harness.waitFor([&] { return !alertOpen("deleteAlert"); }));
    EXPECT_EQ(library().size(), before - 1);
}

} // namespace
} // namespace tavrin::test
