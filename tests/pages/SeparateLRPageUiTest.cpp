// The per-channel page's Export menu and hover help: both curves in one file, or either
// channel alone as parametric or GraphicEQ text.
#include "appstate/AppState.h"
#include "appstate/EffectsController.h"
#include "design/EQExportPanel.h"
#include "state/filtertext/ParametricTextIO.h"
#include "support/ui/PageHarness.h"

#include <QFile>
#include <QPointer>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// Replaces the flat curve's band list with one band. The band's type, Q and id keep the defaults
// of ParametricBand, so two curves from here differ just in what the arguments set.
ExpertEQParams curve(double frequency, double gainDB, double preampDB) {
    ExpertEQParams params = ExpertEQParams::flat();
    ParametricBand band;
    band.frequency = frequency;
    band.gainDB = gainDB;
    params.bands = {band};
    params.preampDB = preampDB;
    return params;
}

// Exports into a temporary folder that is deleted on return, so the text has to be read back
// before this function ends. The format is an index into the panel's formats(), not an
// EQExportFormat value: 0 is parametric and 1 is graphic for the single-channel panels.
QString written(design::EQExportPanel& panel, int format) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    // A refused export returns a marker text, which keeps it apart in a failure message from a
    // file that was written but could not be opened, which gives an empty string.
    if (!panel.exportTo(QUrl::fromLocalFile(path), format))
        return QStringLiteral("<not written>");
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(SeparateLRPageUiTest, TheExportMenuOffersBothChannelsThenEachChannelInBothFormats) {
    PageHarness harness;
    SeparateLREQState lr;
    lr.isEnabled = true;
    lr.isLinked = false;
    // The two ears differ in frequency, gain and preamp, so an exporter wired to the wrong channel
    // produces visibly different text.
    lr.left = curve(250, -3, -1);
    lr.right = curve(4000, 5, -6);
    // The state is set before the page loads, so the menu and help texts are built from unlinked
    // channels with something to export.
    harness.state().effects().setSeparateLR(lr);
    ASSERT_TRUE(harness.load(QStringLiteral("SeparateLR"), QSize(1100, 800)))
        << harness.errors().join("\n").toStdString();

    auto* button = harness.item<QQuickItem>(QStringLiteral("exportFiltersButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("help").toString(),
              QStringLiteral("Export these curves as filter text for REW, Equalizer APO or "
                             "another DSP host"));
    EXPECT_EQ(harness.item<QQuickItem>(QStringLiteral("importFiltersButton"))
                  ->property("help")
                  .toString(),
              QStringLiteral("Import a REW, Equalizer APO or AutoEQ filter file into one ear or "
                             "both. A file with Channel: L / Channel: R sections lands each in "
                             "its own ear, and you can drop a file anywhere on this pane."));
    EXPECT_EQ(harness.item<QQuickItem>(QStringLiteral("earPicker"))->property("help").toString(),
              QStringLiteral("Choose which ear the inspector edits"));
    // This wording belongs to the unlinked state set above.
    EXPECT_EQ(harness.item<QQuickItem>(QStringLiteral("linkControl"))->property("help").toString(),
              QStringLiteral("Channels are independent, so edits apply to the focused ear only."));

    harness.click(button);
    auto* menu = harness.page()->findChild<QObject*>(QStringLiteral("exportMenu"));
    ASSERT_NE(menu, nullptr);
    // The property "opened" turns true once the popup has finished its enter transition, so the
    // entries are read from a settled menu.
    ASSERT_TRUE(harness.waitFor([&] { return menu->property("opened").toBool(); }));
    // The second slot stands for an entry without a title. An item that has no "text" property
    // also matches, because an invalid QVariant converts to an empty string.
    const std::vector<QString> titles = {QStringLiteral("Both Channels…"), QString(),
                                         QStringLiteral("Left Channel…"),
                                         QStringLiteral("Right Channel…")};
    // Checked before the loop, so a missing entry stops the test here and a surplus one cannot go
    // unnoticed.
    ASSERT_EQ(menu->property("count").toInt(), int(titles.size()));
    for (int i = 0; i < int(titles.size()); ++i) {
        QQuickItem* entry = nullptr;
        // itemAt is reached by name through the meta-object. If the call fails, entry stays null
        // and the next assertion stops the test.
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->property("text").toString(), titles[std::size_t(i)]) << i;
    }
    // Optional picture for a human to look at: the variable's value is used as the target folder.
    // It is taken here because the menu is still open.
    if (qEnvironmentVariableIsSet("TAVRIN_PAGE_SHOTS"))
        harness.grab().save(qEnvironmentVariable("TAVRIN_PAGE_SHOTS") +
                            QStringLiteral("/per-channel-export-menu.png"));
    QQuickItem* both = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, both), Q_ARG(int, 0));
    EXPECT_EQ(both->property("help").toString(),
              QStringLiteral("One Equalizer APO file with Channel: L and Channel: R sections"));
    // Resting on the item shows its help over the open menu.
    QTest::mouseMove(&harness.window(),
                     both->mapToScene(QPointF(both->width() / 2, both->height() / 2)).toPoint());
    // Tooltips are found by class name, as QQuickToolTip is a private Qt type. The first visible
    // one under the menu supplies the text, and an empty string means that none is showing.
    const auto shownHelp = [&] {
        for (QObject* object : menu->findChildren<QObject*>())
            if (object->inherits("QQuickToolTip") && object->property("visible").toBool())
                return object->property("text").toString();
        return QString();
    };
    // A tooltip may appear only after a hover delay, so the text is polled. On a timeout the
    // message shows what was visible instead.
    EXPECT_TRUE(
        harness.waitFor([&] { return shownHelp() == both->property("help").toString(); }, 5000))
        << shownHelp().toStdString();
    QMetaObject::invokeMethod(menu, "close");

    using design::EQExportFormat;
    using design::EQExportPanel;
    // value() gives null when the property is missing or holds another type, so the assertion
    // below covers both mistakes.
    auto* all = harness.viewModel()->property("exporter").value<EQExportPanel*>();
    auto* left = harness.viewModel()->property("leftExporter").value<EQExportPanel*>();
    auto* right = harness.viewModel()->property("rightExporter").value<EQExportPanel*>();
    ASSERT_TRUE(all && left && right);
    // The combined export has a single format, so 0 is its one valid index.
    EXPECT_EQ(all->formats(), std::vector<EQExportFormat>{EQExportFormat::parametric});
    EXPECT_TRUE(written(*all, 0).startsWith(QStringLiteral("Channel: L\n")));
    // The order matters as well as the content, because the indexes 0 and 1 used below pick from
    // this list.
    const std::vector<EQExportFormat> both2 = {EQExportFormat::parametric, EQExportFormat::graphic};
    EXPECT_EQ(left->formats(), both2);
    EXPECT_EQ(right->formats(), both2);
    EXPECT_EQ(left->suggestedName(0), QStringLiteral("Tavrin Left Channel ParametricEQ.txt"));
    EXPECT_EQ(right->suggestedName(1), QStringLiteral("Tavrin Right Channel GraphicEQ.txt"));
    // Each channel's own curve, in the format chosen.
    const struct {
        EQExportPanel* panel;
        // Refers to the curves handed to the controller at the start, not to values read back from
        // it, so the whole way from state to file is compared.
        const ExpertEQParams& params;
    } channels[] = {{left, lr.left}, {right, lr.right}};
    for (const auto& c : channels) {
        EXPECT_EQ(written(*c.panel, 0), ParametricTextIO::exportParametric(c.params));
        EXPECT_EQ(written(*c.panel, 1), ParametricTextIO::graphicEQText(c.params, 48000));
    }
    // Shows that the two expected texts really differ. If they were equal, the loop above would
    // pass even with the channels swapped.
    EXPECT_NE(written(*left, 0), written(*right, 0));
    // Comes last so that it covers warnings from loading, the menu, the tooltip and the exports.
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
}

// The rows carry their own controls; a change of the rows (here a band removed by
// another hand) never takes the keyboard focus from the control it is on.
TEST(SeparateLRPageUiTest, ABandRemovedElsewhereLeavesTheKeyboardFocusWhereItWas) {
    PageHarness harness;
    SeparateLREQState lr;
    lr.isEnabled = true;
    lr.isLinked = true;
    lr.left = ExpertEQParams::flat();
    for (double frequency : {100.0, 1000.0, 8000.0}) {
        ParametricBand band;
        band.frequency = frequency;
        band.gainDB = 3;
        lr.left.bands.push_back(band);
    }
    // Copying the whole curve also copies the band ids, so each band has the same id in both ears,
    // as linked channels need.
    lr.right = lr.left;
    harness.state().effects().setSeparateLR(lr);
    ASSERT_TRUE(harness.load(QStringLiteral("SeparateLR"), QSize(1100, 800)))
        << harness.errors().join("\n").toStdString();

    auto* second = harness.item<QQuickItem>(QStringLiteral("bandRow2"));
    ASSERT_NE(second, nullptr);
    // A QPointer becomes null when its item is destroyed. If the rows were rebuilt instead of
    // updated, the test would see that rather than read a dangling pointer.
    const QPointer<QQuickItem> bypass =
        PageHarness::itemUnder<QQuickItem>(second, QStringLiteral("bypassButton"));
    ASSERT_NE(bypass, nullptr);
    bypass->forceActiveFocus(Qt::TabFocusReason);
    harness.settle();
    // Without the focus on the button at this point, the final check would prove nothing.
    ASSERT_TRUE(bypass->hasActiveFocus());

    // The removal goes through the controller, not through a control on the page, so no click
    // moves the focus. The first band, 100 Hz, is removed, which shifts the rows after it.
    harness.state().effects().removeSeparateLRBand(lr.left.bands.front().id,
                                                   SeparateLRChannel::left);
    harness.settleLaidOut();
    // Checked before the row is read again: the button sits under that row, and its survival shows
    // that the items were kept.
    ASSERT_FALSE(bypass.isNull());
    // The same row item moves up from number 2 to number 1 when the band before it goes.
    EXPECT_EQ(second->property("number").toInt(), 1);
    // The window may have no focus item at all, which the failure message allows for.
    const QQuickItem* focus = harness.window().activeFocusItem();
    EXPECT_EQ(focus, bypass.data())
        << "the focus went to " << (focus ? focus->objectName().toStdString() : "nothing");
}

} // namespace
} // namespace tavrin::test
