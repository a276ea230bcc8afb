/*
 * Checks the sheet that turns pasted, dropped or opened text into equalizer bands, from reading
 * the text to the sentence that sums up the import. The sheet gets its clipboard and its import
 * actions as callbacks, so the tests feed it strings and a recorder keeps what would have been
 * imported. One set of texts runs through the three modes, which differ in where the bands may go.
 * The later tests call the summary, the preview scale and the text reader directly, without a
 * sheet.
 */
#include "pages/equalizer/ImportEQSheetModel.h"

#include "pages/equalizer/EQImporter.h"
#include "pages/equalizer/ImportCurvePreview.h"
#include "state/FilterType.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::pages::equalizer {
namespace {

using Mode = ImportEQSheetModel::Mode;
using ParametricTextIO::ParsedFile;
using ParametricTextIO::PerChannelFile;

const QString kLeftOnly = QStringLiteral("Channel: L\nPreamp: -3 dB\n"
                                         "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n");
// Appends a right section to the left one, with other values throughout, so that the two ears give
// different curves.
const QString kBothSides = kLeftOnly + QStringLiteral("Channel: R\nPreamp: -2 dB\n"
                                                      "Filter 1: ON PK Fc 200 Hz Gain -2 dB Q 2\n");
const QString kOneFilter = QStringLiteral("Filter 1: ON PK Fc 1000 Hz Gain 2 dB Q 1\n");

// A record of what the page was asked to import.
struct Recorder {
    // Filled by the callbacks and shared by all sheets made from this recorder, so the counts add
    // up across the sheets of one test.
    std::vector<ParsedFile> files, experts;
    std::vector<std::pair<PerChannelFile, SeparateLRImportTarget>> perChannel;
    // What each callback returns; false plays a page that refuses the import. It is read at the
    // time of the call, so a test can change it after the sheet has been made.
    bool answer = true;

    // The callbacks hold a pointer to this recorder, so it must outlive the sheets; the tests
    // declare it first. The expert and per-channel actions are set only in their own mode and stay
    // empty otherwise.
    EQImportActions actions(Mode mode) {
        EQImportActions a;
        a.importFile = [this](const ParsedFile& f) {
            files.push_back(f);
            return answer;
        };
        if (mode == Mode::Advanced)
            a.importToExpert = [this](const ParsedFile& f) {
                experts.push_back(f);
                return answer;
            };
        if (mode == Mode::PerChannel)
            a.importPerChannel = [this](const PerChannelFile& f, SeparateLRImportTarget t) {
                perChannel.emplace_back(f, t);
                return answer;
            };
        return a;
    }
};

// The clipboard string is copied into the callback, so it stays the same for the life of the
// sheet. The initial text and the file name stand for a sheet opened with a file already read.
std::unique_ptr<ImportEQSheetModel> sheet(Mode mode, Recorder& r, QString clipboard = {},
                                          QString initial = {}, QString fileName = {}) {
    return std::make_unique<ImportEQSheetModel>(
        mode, r.actions(mode), [clipboard] { return clipboard; }, initial, fileName);
}

TEST(ImportEQSheetModelTest, AFreshSheetWaitsForTextAndOffersAParsableClipboardOnce) {
    Recorder r;
    auto expert = sheet(Mode::Expert, r);
    EXPECT_EQ(expert->title(), QStringLiteral("Import parametric EQ"));
    EXPECT_FALSE(expert->hasParsed());
    EXPECT_EQ(expert->problemSymbol(), QStringLiteral("waveform"));
    EXPECT_EQ(expert->destination(), SeparateLRImportTarget::both);
    EXPECT_TRUE(expert->importDisabled());
    EXPECT_EQ(expert->importTitle(), QStringLiteral("Import"));
    // With nothing parsed, the import is refused before the callback is reached, which is why the
    // recorder stays empty.
    EXPECT_FALSE(expert->performImport());
    EXPECT_TRUE(r.files.empty());

    struct Case {
        QString clipboard, initial, offer;
    };
    // Padding with line breaks brings the text to exactly the longest length that is still
    // offered, without changing its single filter. One more character, in the last case, is over
    // the limit.
    const QString longest =
        kOneFilter +
        QString(ImportEQSheetModel::maxClipboardOfferLength - kOneFilter.size(), QLatin1Char('\n'));
    // An offer needs text that parses, within the length limit, and a box that does not already
    // hold text. The count in the title comes from parsing, so the example gives 10 filters and
    // the single one is worded "1 filter".
    const Case cases[] = {
        {ImportEQSheetModel::exampleText(),
         {},
         QStringLiteral("Paste 10 filters from the clipboard")},
        {kOneFilter, {}, QStringLiteral("Paste 1 filter from the clipboard")},
        {kOneFilter, kOneFilter, {}},
        {QStringLiteral("not a filter"), {}, {}},
        {longest, {}, QStringLiteral("Paste 1 filter from the clipboard")},
        {longest + QLatin1Char('\n'), {}, {}},
    };
    for (const Case& c : cases) {
        auto s = sheet(Mode::Expert, r, c.clipboard, c.initial);
        EXPECT_EQ(s->clipboardOfferTitle(), c.offer) << c.clipboard.left(30).toStdString();
    }

    auto offered = sheet(Mode::Expert, r, kOneFilter);
    // One letter is enough to give up the offer for good, since emptying the box again does not
    // restore it.
    offered->editText(QStringLiteral("F"));
    EXPECT_TRUE(offered->clipboardOfferTitle().isEmpty()) << "typing drops the offer";
    offered->editText(QString());
    EXPECT_TRUE(offered->clipboardOfferTitle().isEmpty()) << "emptying does not bring it back";
    auto taken = sheet(Mode::Expert, r, kOneFilter);
    taken->pasteClipboardOffer();
    EXPECT_EQ(taken->text(), kOneFilter);
    EXPECT_TRUE(taken->clipboardOfferTitle().isEmpty());
    // Pasting the same text again leaves one copy, so paste replaces the content of the box and
    // does not append to it.
    taken->paste();
    EXPECT_EQ(taken->text(), kOneFilter);
    auto emptyClipboard = sheet(Mode::Expert, r, QString(), kOneFilter);
    emptyClipboard->paste();
    EXPECT_TRUE(emptyClipboard->text().isEmpty()) << "pasting nothing empties the box";
}

TEST(ImportEQSheetModelTest, TheExamplePreviewsWhatEachEqualizerWouldReceive) {
    Recorder r;
    auto advanced = sheet(Mode::Advanced, r);
    advanced->fillExample();
    // The second curve exists only when the two ears differ, so a single-curve import leaves it
    // empty.
    const auto [primary, secondary] = advanced->previewCurves();
    ASSERT_TRUE(primary);
    EXPECT_FALSE(secondary);
    // The graphic equalizer has ten fixed bands, one octave apart, so the preview shows the
    // filters after fitting and not as written. Their Q is fixed as well.
    const double centres[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    ASSERT_EQ(primary->bands.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(primary->bands[i].frequency, centres[i]);
        EXPECT_DOUBLE_EQ(primary->bands[i].q, 1.41);
    }
    // The fitted preamp must stay within 12 dB either way.
    EXPECT_LE(std::abs(primary->preampDB), 12.0);
    EXPECT_EQ(advanced->bandRows().size(), 10);
    EXPECT_EQ(advanced->importTitle(), QStringLiteral("Import to graphic EQ"));
    EXPECT_TRUE(advanced->showsImportToExpert());
    EXPECT_EQ(advanced->previewName(), QStringLiteral("Audio-Technica ATH-M20x"));
    // This path skips the fitting: the parsed filters are handed over as read, beside the graphic
    // import that the main button offers.
    EXPECT_TRUE(advanced->importToExpert());
    ASSERT_EQ(r.experts.size(), 1u);
    EXPECT_EQ(r.experts[0].params.bands.size(), 10u) << "the exact filters go to the expert";

    auto expert = sheet(Mode::Expert, r);
    expert->fillExample();
    const auto curve = expert->previewCurves().first;
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->bands.size(), 10u);
    // The expert equalizer takes the text as it stands, including its preamp of -7 dB.
    EXPECT_DOUBLE_EQ(curve->preampDB, -7.0);
    EXPECT_EQ(expert->importTitle(), QStringLiteral("Import 10 bands"));
    EXPECT_FALSE(expert->showsImportToExpert());
    r.answer = false;
    EXPECT_FALSE(expert->performImport()) << "a refused import keeps the sheet open";
    // The callback was reached once and its refusal passed back. The earlier import from the
    // advanced sheet is not counted here, because it went to the other list.
    EXPECT_EQ(r.files.size(), 1u);
}

TEST(ImportEQSheetModelTest, NotesSayWhatTheReadingLeftOut) {
    Recorder r;
    // Builds 26 readable filters, two more than the limit of 24, from 100 Hz up to 2600 Hz.
    QString many;
    for (int i = 1; i <= 26; ++i)
        many += QStringLiteral("Filter %1: ON PK Fc %2 Hz Gain 1 dB Q 1\n").arg(i).arg(100 * i);
    // A filter whose frequency cannot be read counts as a skipped line and not as one past the
    // limit, so the two numbers in the note stay apart.
    many += QStringLiteral("Filter 27: ON PK Fc none Gain 3 dB Q 1\n");
    struct Case {
        Mode mode;
        QString text, notes;
    };
    // Fitting is mentioned only in the graphic mode, and it counts the 24 filters that were kept,
    // not the 26 in the text. Curve points are a case of their own: three points become ten bands
    // even for the expert.
    const Case cases[] = {
        {Mode::Expert, kOneFilter, {}},
        {Mode::Advanced, many,
         QStringLiteral("24 filters fitted onto 10 bands · 2 past the 24 band limit dropped · 1 "
                        "line skipped")},
        {Mode::Expert, many, QStringLiteral("2 past the 24 band limit dropped · 1 line skipped")},
        {Mode::Expert, QStringLiteral("GraphicEQ: 20 -1; 1000 2; 20000 0"),
         QStringLiteral("3 curve points approximated with 10 bands")},
    };
    for (const Case& c : cases) {
        auto s = sheet(c.mode, r, {}, c.text);
        EXPECT_EQ(s->notes(), c.notes) << c.text.left(30).toStdString();
    }
}

TEST(ImportEQSheetModelTest, PerChannelTextPicksItsEarsUntilTheUserChooses) {
    Recorder r;
    struct Case {
        QString text, fileName;
        SeparateLRImportTarget destination;
        QString title, warning;
    };
    // Sections in the text decide the ear first. Text without sections falls back on the file
    // name, where a separate "R" means right; with no hint in either, both ears are chosen.
    const Case cases[] = {
        {kLeftOnly,
         {},
         SeparateLRImportTarget::left,
         QStringLiteral("Import to Left"),
         QStringLiteral("Replaces the left channel's bands. Undo with Ctrl+Z.")},
        {kBothSides,
         {},
         SeparateLRImportTarget::both,
         QStringLiteral("Import to both channels"),
         QStringLiteral("Replaces both channels' bands. Undo with Ctrl+Z.")},
        {kOneFilter, QStringLiteral("HD650 R.txt"), SeparateLRImportTarget::right,
         QStringLiteral("Import to Right"),
         QStringLiteral("Replaces the right channel's bands. Undo with Ctrl+Z.")},
        {kOneFilter, QStringLiteral("HD650.txt"), SeparateLRImportTarget::both,
         QStringLiteral("Import to both channels"),
         QStringLiteral("Replaces both channels' bands. Undo with Ctrl+Z.")},
    };
    for (const Case& c : cases) {
        auto s = sheet(Mode::PerChannel, r, {}, c.text, c.fileName);
        EXPECT_EQ(s->destination(), c.destination) << c.text.toStdString();
        EXPECT_EQ(s->importTitle(), c.title);
        EXPECT_EQ(s->replaceWarning(), c.warning);
        EXPECT_TRUE(s->showsDestination());
    }

    auto s = sheet(Mode::PerChannel, r, {}, kBothSides);
    EXPECT_EQ(s->destinationNote(),
              QStringLiteral("The file's Left and Right sections land in their own ears."));
    EXPECT_TRUE(s->previewCurves().second) << "two different ears draw a second curve";
    // Index 1 is the right ear. From here on the destination is the user's, and the note tells
    // that the other section will not be used.
    s->chooseDestination(1);
    EXPECT_EQ(s->destinationNote(), QStringLiteral("Only the file's Right section is imported, "
                                                   "into the right ear. The other ear keeps its "
                                                   "curve."));
    // This text has only a left section and would pick the left ear on a fresh sheet, so a
    // destination that stays right shows that the choice outranks the text.
    s->editText(kLeftOnly);
    EXPECT_EQ(s->destination(), SeparateLRImportTarget::right) << "the user's choice stays";
    EXPECT_TRUE(s->performImport());
    ASSERT_EQ(r.perChannel.size(), 1u);
    EXPECT_EQ(r.perChannel[0].second, SeparateLRImportTarget::right);

    // The section names a channel that is neither left nor right. The text still parses, but there
    // is no ear to put it in, so the sheet warns and keeps the import disabled.
    auto other = sheet(Mode::PerChannel, r, {},
                       QStringLiteral("Channel: C\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n"));
    ASSERT_TRUE(other->hasParsed());
    EXPECT_TRUE(other->showsScopeWarning());
    EXPECT_FALSE(other->showsDestination());
    EXPECT_TRUE(other->importDisabled());
    EXPECT_FALSE(other->previewCurves().first) << "a flat preview";

    // The 10-band and parametric sheets only hint that the ears differ.
    EXPECT_TRUE(sheet(Mode::Expert, r, {}, kBothSides)->showsSectionsHint());
    EXPECT_FALSE(sheet(Mode::Expert, r, {}, kOneFilter)->showsSectionsHint());
    // In this mode the sections are really used, so no hint is needed.
    EXPECT_FALSE(sheet(Mode::PerChannel, r, {}, kBothSides)->showsSectionsHint());
}

TEST(ImportEQSheetModelTest, FilesComeInOnlyAsLocalTextAndADropReadsTheFirst) {
    Recorder r;
    QTemporaryDir dir;
    // Writes a file into the temporary directory and returns its local URL. The QFile closes when
    // the lambda returns, so the content is on disk before a sheet reads it.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QUrl::fromLocalFile(f.fileName());
    };
    const QUrl good = write(QStringLiteral("HD650 L.txt"), kOneFilter.toUtf8());
    // The length is given because QByteArray would otherwise stop at the NUL: 8 characters, the
    // NUL and 4 less one for " ON" make 12 bytes.
    const QUrl binary = write(QStringLiteral("bin.txt"), QByteArray("Filter 1\0 ON", 12));
    const QUrl second = write(QStringLiteral("second.txt"), kLeftOnly.toUtf8());

    auto s = sheet(Mode::PerChannel, r);
    EXPECT_FALSE(s->drop({}));
    // The drop is taken, yet only its first file is tried. The readable second one is not used in
    // place of the binary one, so the box stays empty.
    EXPECT_TRUE(s->drop({binary, good}));
    EXPECT_TRUE(s->text().isEmpty()) << "a file with a NUL byte changes nothing";
    // A web address is refused outright; only local files are read.
    EXPECT_FALSE(s->loadFile(QUrl(QStringLiteral("https://example.org/eq.txt"))));
    EXPECT_TRUE(s->drop({good, second}));
    EXPECT_EQ(s->text(), kOneFilter);
    // The text has no sections, so the "L" in "HD650 L.txt" picks the ear, just as with a name
    // passed in when the sheet is made.
    EXPECT_EQ(s->destination(), SeparateLRImportTarget::left) << "the file's name names the ear";
}

// Makes a parsed file with a given number of default bands, since the summaries only look at
// counts and names.
ParsedFile withBands(int count, std::optional<QString> name = std::nullopt) {
    ParsedFile f;
    f.name = std::move(name);
    f.params.bands.resize(static_cast<std::size_t>(count));
    return f;
}

TEST(ImportEQSheetModelTest, TheSummarySaysWhatLanded) {
    const ParsedFile cans = withBands(12, QStringLiteral("Studio Cans"));
    // The flag says whether the bands were fitted onto the graphic equalizer. The headline then
    // counts the 10 bands that landed, and the detail gives the 12 that were read.
    const EQImportSummary fitted = EQImportSummary::single(cans, true);
    EXPECT_EQ(fitted.headline, QStringLiteral("Imported Studio Cans (10 bands)"));
    EXPECT_EQ(fitted.detail, QStringLiteral("12 filters fitted onto 10 bands"));
    const EQImportSummary exact = EQImportSummary::single(cans, false);
    EXPECT_EQ(exact.headline, QStringLiteral("Imported Studio Cans (12 bands)"));
    EXPECT_FALSE(exact.detail);
    ParsedFile rough = withBands(3);
    // Dropped filters and skipped lines are counted separately and do not reduce the number of
    // bands in the headline.
    rough.droppedCount = 2;
    rough.unreadableCount = 1;
    EXPECT_EQ(EQImportSummary::single(rough, false).headline, QStringLiteral("Imported 3 bands"));
    EXPECT_EQ(EQImportSummary::single(rough, false).detail,
              QStringLiteral("2 dropped past the band limit · 1 line skipped"));

    // One of anything is said in the singular.
    const struct {
        ParsedFile file;
        QString headline;
    } singles[] = {
        {withBands(1), QStringLiteral("Imported 1 band")},
        {withBands(1, QStringLiteral("Lone Peak")), QStringLiteral("Imported Lone Peak (1 band)")},
        {withBands(2), QStringLiteral("Imported 2 bands")},
    };
    for (const auto& c : singles)
        EXPECT_EQ(EQImportSummary::single(c.file, false).headline, c.headline);
    rough.unreadableCount = 3;
    EXPECT_EQ(EQImportSummary::single(rough, false).detail,
              QStringLiteral("2 dropped past the band limit · 3 lines skipped"));
    // The last field tells whether the file had its own Left and Right sections. When it is false,
    // one curve goes to both ears and is counted once.
    PerChannelFile ones{withBands(1), withBands(1), false};
    EXPECT_EQ(EQImportSummary::perChannel(ones, SeparateLRImportTarget::both).headline,
              QStringLiteral("Imported 1 band into Left + Right"));
    PerChannelFile oneAndTwo{withBands(1), withBands(2), true};
    EXPECT_EQ(EQImportSummary::perChannel(oneAndTwo, SeparateLRImportTarget::both).headline,
              QStringLiteral("Imported Left 1 band · Right 2 bands"));

    PerChannelFile same{withBands(8), withBands(8), false};
    EXPECT_EQ(EQImportSummary::perChannel(same, SeparateLRImportTarget::both).headline,
              QStringLiteral("Imported 8 bands into Left + Right"));
    EXPECT_EQ(EQImportSummary::perChannel(same, SeparateLRImportTarget::both).detail,
              QStringLiteral("The same curve in both ears"));
    // Only the left side has a name, and it is shown in the detail. With separate sections each
    // ear gets its own count in the headline.
    PerChannelFile apart{withBands(8, QStringLiteral("HD 600")), withBands(10), true};
    const EQImportSummary both = EQImportSummary::perChannel(apart, SeparateLRImportTarget::both);
    EXPECT_EQ(both.headline, QStringLiteral("Imported Left 8 bands · Right 10 bands"));
    EXPECT_EQ(both.detail, QStringLiteral("HD 600 · Read the file's own Left/Right sections"));
    // The target outranks the section: five bands read for the right ear are reported as going
    // into the left one, because that is what the user chose.
    PerChannelFile rightOnly{std::nullopt, withBands(5), true};
    EXPECT_EQ(EQImportSummary::perChannel(rightOnly, SeparateLRImportTarget::left).headline,
              QStringLiteral("Imported 5 bands into Left"))
        << "the left ear takes the right side when the file has no left";
}

TEST(ImportEQSheetModelTest, ThePreviewScaleFitsTheCurvesInSixDecibelSteps) {
    // Builds a curve of peaks with Q 1, each given as frequency and gain, plus a preamp.
    const auto curve = [](std::vector<std::pair<double, double>> peaks, double preamp) {
        ExpertEQParams p;
        p.preampDB = preamp;
        for (const auto& [hz, gain] : peaks) {
            ParametricBand b;
            b.frequency = hz;
            b.gainDB = gain;
            b.q = 1.0;
            p.bands.push_back(b);
        }
        return p;
    };
    struct Case {
        ExpertEQParams primary;
        std::optional<ExpertEQParams> secondary;
        double range;
    };
    // A disabled band with a large gain: it must not widen the scale, so its case expects the same
    // 12 as a flat curve.
    ParametricBand muted;
    muted.frequency = 1000;
    muted.gainDB = 24;
    muted.isEnabled = false;
    ExpertEQParams disabled;
    disabled.bands = {muted};
    // At Q 24 the peak is so narrow that it could fall between evenly spread sample points. If its
    // 19 dB top were missed, the range would come out too small.
    ParametricBand narrow;
    narrow.frequency = 1234;
    narrow.gainDB = 19;
    narrow.q = 24;
    ExpertEQParams narrowCurve;
    narrowCurve.bands = {narrow};
    // The range is the largest level, up or down, rounded up to a multiple of 6 and kept between
    // 12 and 30. So 13 dB gives 18 and a preamp of -20 gives 24, while two peaks of 20 dB at one
    // frequency add up to 40 and stop at 30. A second curve counts as much as the first: 20 dB
    // there gives 24 although the first reaches only 3.
    const Case cases[] = {
        {curve({}, 0), std::nullopt, 12},
        {curve({}, -20), std::nullopt, 24},
        {curve({{1000, 13}}, 0), std::nullopt, 18},
        {curve({{1000, 20}, {1000, 20}}, 0), std::nullopt, 30},
        {curve({{1000, 3}}, 0), curve({{500, 20}}, 0), 24},
        {disabled, std::nullopt, 12},
        {narrowCurve, std::nullopt, 24},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImportCurvePreview::dBRange(c.primary, c.secondary), c.range) << c.range;
    // With no bands, the response at any frequency is the preamp alone.
    EXPECT_DOUBLE_EQ(ImportCurvePreview::responseDB(curve({}, -20), 100.0), -20.0);
}

// The "Filter types" popover promises what the reader does: every code it lists must
// read back as the shape beside it, and its note must hold for unknown types, missing
// values and OFF.
TEST(ImportEQSheetModelTest, TheFilterTypeLegendListsWhatTheReaderUnderstands) {
    const QVariantList legend = ImportEQSheetModel::filterTypeLegend();
    // The legend has one row per filter type and in the same order, which lets the loop compare
    // the two by index.
    ASSERT_EQ(legend.size(), static_cast<qsizetype>(allFilterTypes.size()));
    QStringList titles;
    for (std::size_t i = 0; i < allFilterTypes.size(); ++i) {
        const QVariantMap row = legend[static_cast<qsizetype>(i)].toMap();
        const QString code = row.value(QStringLiteral("code")).toString();
        EXPECT_EQ(filterTypeFromTextCode(code.toStdString()), allFilterTypes[i])
            << code.toStdString();
        // Each code is also read from a complete filter line, because knowing the code by itself
        // does not prove that the line reader accepts it.
        const auto parsed = ParametricTextIO::parse(
            QStringLiteral("Filter 1: ON %1 Fc 1000 Hz Gain 3 dB Q 1").arg(code));
        ASSERT_TRUE(std::holds_alternative<ParsedFile>(parsed)) << code.toStdString();
        EXPECT_EQ(std::get<ParsedFile>(parsed).params.bands.at(0).type, allFilterTypes[i])
            << code.toStdString();
        titles << row.value(QStringLiteral("title")).toString();
    }
    EXPECT_EQ(titles, (QStringList{"Peak", "Low Shelf", "High Shelf", "Low Pass", "High Pass",
                                   "Notch", "Band Pass"}));

    // One line for each promise: an unknown type, a line without gain and Q, and a filter that is
    // switched off.
    const auto noted =
        ParametricTextIO::parse(QStringLiteral("Filter 1: ON XYZ Fc 500 Hz Gain 2 dB Q 2\n"
                                               "Filter 2: ON PK Fc 2000 Hz\n"
                                               "Filter 3: OFF PK Fc 4000 Hz Gain -3 dB Q 1"));
    ASSERT_TRUE(std::holds_alternative<ParsedFile>(noted));
    const auto& bands = std::get<ParsedFile>(noted).params.bands;
    ASSERT_EQ(bands.size(), 3u) << "OFF keeps the filter in the list";
    EXPECT_EQ(bands[0].type, FilterType::peaking) << "an unknown type imports as peaking";
    // Missing values are filled in from the band's defaults and the filter stays enabled; the line
    // is not skipped.
    EXPECT_EQ(bands[1].gainDB, ParametricBand::defaultGainDB);
    EXPECT_EQ(bands[1].q, ParametricBand::defaultQ);
    EXPECT_TRUE(bands[1].isEnabled);
    EXPECT_FALSE(bands[2].isEnabled) << "OFF is bypassed";
}

} // namespace
} // namespace tavrin::pages::equalizer
