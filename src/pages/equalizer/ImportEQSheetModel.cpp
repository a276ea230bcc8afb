/*
 * Turns filter text into everything the import sheet shows, then hands the reading to the page's
 * callbacks. Typed text enters through editText, all other text through setText; both run reread,
 * which parses it once as a single curve into parsed_ and once as a per-channel file into
 * channelFile_. The display getters keep no cache: they work from these readings, the mode and
 * destination_ when called, so one changed signal refreshes them together. performImport passes on
 * channelFile_ with the destination in per-channel mode, and the single curve in the other modes.
 */
#include "pages/equalizer/ImportEQSheetModel.h"

#include "design/ValueFormat.h"
#include "engine/dsp/AdvancedBandCenters.h"
#include "state/AdvancedEQParams.h"
#include "state/FilterType.h"
#include "state/GraphicEQFit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::equalizer {

namespace {
// Strings are looked up under the fixed context "ImportEQSheet", not the class name. A translation
// filed under another context is not found, and the source text comes back unchanged.
QString sheetText(const char* text) {
    return QCoreApplication::translate("ImportEQSheet", text);
}

using ParametricTextIO::ParsedFile;
using ParametricTextIO::PerChannelFile;
using ParametricTextIO::Problem;

// Shared by graphicPreview and bandRows, so the drawn curve and the listed gains start from the
// same fit.
constexpr double kFitSampleRate = 48000.0;
// A fitted band this close to 0 dB is drawn dimmed.
constexpr double kQuietGainDB = 0.05;

// There is no default label, so a compiler's switch warning can point out an enumerator added
// later. Callers lower-case the result where it stands inside a sentence.
QString targetTitle(SeparateLRImportTarget target) {
    switch (target) {
    case SeparateLRImportTarget::left:
        return sheetText("Left");
    case SeparateLRImportTarget::right:
        return sheetText("Right");
    case SeparateLRImportTarget::both:
        break;
    }
    return sheetText("Both");
}

// The ten bands the graphic equalizer would receive for a curve.
ExpertEQParams graphicPreview(const ExpertEQParams& params) {
    const GraphicEQFit fit = graphicEQGains(params, kFitSampleRate);
    const std::vector<double> gains = AdvancedEQParams::normalizedGains(
        std::vector<double>(fit.gainsDB.begin(), fit.gainsDB.end()));
    ExpertEQParams out;
    // A fitted preamp of -15 dB, for example, is drawn at -12 dB.
    out.preampDB = std::clamp(fit.preampDB, -12.0, 12.0);
    for (std::size_t i = 0; i < advancedBandCentersHz.size(); ++i) {
        ParametricBand band;
        band.type = FilterType::peaking;
        band.frequency = std::clamp(advancedBandCentersHz[i], ParametricBand::minFrequencyHz,
                                    ParametricBand::maxFrequencyHz);
        // If normalizedGains gives fewer values than there are band centers, the remaining bands
        // count as 0 dB instead of reading past the end.
        band.gainDB = std::clamp(i < gains.size() ? gains[i] : 0.0, ParametricBand::minGainDB,
                                 ParametricBand::maxGainDB);
        band.q = advancedBandQ;
        out.bands.push_back(band);
    }
    out.bands = ExpertEQParams::clampedBands(std::move(out.bands));
    return out;
}

// Two absent curves are equal, and an absent one never equals a present one. Present curves are
// compared exactly on bands and preamp, without tolerance, so a preamp of -7.0 against -7.01 dB
// already counts as different.
bool sameCurve(const std::optional<ExpertEQParams>& a, const std::optional<ExpertEQParams>& b) {
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->bands == b->bands && a->preampDB == b->preampDB;
}
} // namespace

ImportEQSheetModel::ImportEQSheetModel(Mode mode, EQImportActions actions,
                                       std::function<QString()> clipboard,
                                       const QString& initialText, const QString& initialFileName,
                                       QObject* parent)
    : QObject(parent)
    , mode_(mode)
    , actions_(std::move(actions))
    , clipboard_(std::move(clipboard)) {
    // Initial text goes first: once it has filled the box, the clipboard is not even read.
    if (!initialText.isEmpty())
        setText(initialText, initialFileName);
    // The clipboard is offered once, on appearance, and only to an empty box.
    if (text_.isEmpty() && clipboard_) {
        const QString offered = clipboard_();
        // The length is tested before parsing, so an oversized clipboard costs no parse. Exactly
        // 199,999 characters still pass.
        if (!offered.isEmpty() && offered.size() <= maxClipboardOfferLength) {
            const auto result = ParametricTextIO::parse(offered);
            // Only text that reads as a curve is offered. The offer keeps its own copy of the text
            // with the band count, so the button pastes what it announced even if the clipboard
            // changes meanwhile.
            if (const auto* file = std::get_if<ParsedFile>(&result))
                clipboardOffer_ = std::pair{offered, static_cast<int>(file->params.bands.size())};
        }
    }
}

QString ImportEQSheetModel::title() const {
    switch (mode_) {
    case Mode::Advanced:
        return sheetText("Import fixed-band EQ");
    case Mode::Expert:
        return sheetText("Import parametric EQ");
    case Mode::PerChannel:
        break;
    }
    return sheetText("Import per-channel EQ");
}

void ImportEQSheetModel::editText(const QString& text) {
    // A text box that echoes the value back after changed stops here. Without this, the echo would
    // parse again with no file name and could lose a destination that the name had set.
    if (text == text_)
        return;
    text_ = text;
    // An edit that leaves text drops the offer; emptying the box does not bring it back.
    if (!text_.isEmpty())
        clipboardOffer_.reset();
    reread(QString());
    Q_EMIT changed();
}

// Unlike editText, this reads identical text again, because a different file name can give a
// different destination. The offer also goes when the new text is empty, as after clear().
void ImportEQSheetModel::setText(const QString& text, const QString& fileName) {
    // The copy has to come before the reset below: pasteClipboardOffer passes a reference to the
    // string inside clipboardOffer_, which the reset destroys.
    text_ = text;
    clipboardOffer_.reset();
    // Read once, with the file's name: a side the name carries survives.
    reread(fileName);
    Q_EMIT changed();
}

void ImportEQSheetModel::reread(const QString& fileName) {
    // Must be sampled before the two parses, since showsDestination reads parsed_ and
    // channelFile_, which are about to be replaced.
    const bool pickerWasShown = showsDestination();
    parsed_ = ParametricTextIO::parse(text_);
    auto perChannel = ParametricTextIO::parsePerChannel(text_);
    // Made anew rather than assigned over the last reading: GCC 14 takes the assignment's
    // nested optionals for uninitialized reads.
    if (auto* file = std::get_if<PerChannelFile>(&perChannel))
        channelFile_.emplace(std::move(*file));
    else
        channelFile_.reset();
    // Until the destination is locked, each reading sets it afresh. The first automatic move made
    // while the picker was already showing locks it as well: if a Left-only text is replaced by a
    // Right-only one, the destination goes from left to right and then stays there, even for a
    // later text with both sections. Nothing in this class clears the flag, so clear() keeps the
    // destination too.
    if (!destinationIsUserChosen_) {
        const auto next = defaultDestination(channelFile_, fileName);
        if (next != destination_ && pickerWasShown)
            destinationIsUserChosen_ = true;
        destination_ = next;
    }
}

SeparateLRImportTarget
ImportEQSheetModel::defaultDestination(const std::optional<PerChannelFile>& file,
                                       const QString& fileName) {
    if (!file)
        return SeparateLRImportTarget::both;
    // The file name counts only when the text has no channel sections. A name that says left on a
    // file holding just a Right section still gives right, through the checks below.
    if (!file->hasChannelSections) {
        const auto side = ParametricTextIO::channel(fileName);
        if (!side)
            return SeparateLRImportTarget::both;
        return *side == SeparateLRChannel::left ? SeparateLRImportTarget::left
                                                : SeparateLRImportTarget::right;
    }
    if (file->left && !file->right)
        return SeparateLRImportTarget::left;
    if (file->right && !file->left)
        return SeparateLRImportTarget::right;
    return SeparateLRImportTarget::both;
}

// Null when the text did not read as a curve. The pointer aims into parsed_, so it must not be
// kept across a reread.
const ParsedFile* ImportEQSheetModel::parsedFile() const {
    return std::get_if<ParsedFile>(&parsed_);
}

QString ImportEQSheetModel::problemText() const {
    const auto* problem = std::get_if<Problem>(&parsed_);
    return problem ? problem->message() : QString();
}

// Gives the triangle for a good reading too, so the result means something only while hasParsed()
// is false.
QString ImportEQSheetModel::problemSymbol() const {
    const auto* problem = std::get_if<Problem>(&parsed_);
    return problem && problem->kind == Problem::Kind::empty
               ? QStringLiteral("waveform")
               : QStringLiteral("exclamationmark.triangle");
}

bool ImportEQSheetModel::problemIsPreset() const {
    const auto* problem = std::get_if<Problem>(&parsed_);
    return problem && problem->kind == Problem::Kind::looksLikePreset;
}

QString ImportEQSheetModel::clipboardOfferTitle() const {
    if (!clipboardOffer_)
        return {};
    return clipboardOffer_->second == 1
               ? sheetText("Paste 1 filter from the clipboard")
               : sheetText("Paste %1 filters from the clipboard").arg(clipboardOffer_->second);
}

// This is the name found in the text itself, not the name of a loaded file, although the property
// that exposes it is called fileName.
QString ImportEQSheetModel::previewName() const {
    const auto* file = parsedFile();
    return file && file->name ? *file->name : QString();
}

// Needs both readings to succeed. For text that parses in per-channel mode, exactly one of this
// and showsScopeWarning is true.
bool ImportEQSheetModel::showsDestination() const {
    return mode_ == Mode::PerChannel && hasParsed() && channelFile_.has_value();
}

bool ImportEQSheetModel::showsScopeWarning() const {
    return mode_ == Mode::PerChannel && hasParsed() && !channelFile_.has_value();
}

std::pair<std::optional<ParsedFile>, std::optional<ParsedFile>>
ImportEQSheetModel::channelPreview() const {
    if (!channelFile_)
        return {};
    const auto& f = *channelFile_;
    // An empty side means that ear is left alone. A single-ear destination prefers its own section
    // and falls back to the other one: a file with only a Left section sent to the right ear
    // previews as {empty, left curve}. With both, each side is passed as it stands, even if one is
    // empty.
    switch (destination_) {
    case SeparateLRImportTarget::left:
        return {f.left ? f.left : f.right, std::nullopt};
    case SeparateLRImportTarget::right:
        return {std::nullopt, f.right ? f.right : f.left};
    case SeparateLRImportTarget::both:
        break;
    }
    return {f.left, f.right};
}

std::pair<std::optional<ExpertEQParams>, std::optional<ExpertEQParams>>
ImportEQSheetModel::previewCurves() const {
    if (mode_ == Mode::PerChannel) {
        const auto [left, right] = channelPreview();
        std::optional<ExpertEQParams> l, r;
        if (left)
            l = left->params;
        if (right)
            r = right->params;
        // The left ear leads; the right one takes its place when the left receives nothing, so a
        // right-only import still has a main curve.
        std::optional<ExpertEQParams> primary = l ? l : r;
        std::optional<ExpertEQParams> secondary;
        // Equal ears collapse into a single curve, which keeps the preview from drawing the same
        // line twice.
        if (!sameCurve(l, r))
            secondary = r;
        return {primary, secondary};
    }
    const auto* file = parsedFile();
    if (!file)
        return {};
    if (mode_ == Mode::Expert)
        return {file->params, std::nullopt};
    // The ten-band page cannot take arbitrary filters, so its preview shows the fitted bands
    // instead of the curve as written.
    return {graphicPreview(file->params), std::nullopt};
}

QString ImportEQSheetModel::destinationNote() const {
    // A missing per-channel reading is worded like a file without sections, since neither has a
    // section to name.
    const bool unsectioned = !channelFile_ || !channelFile_->hasChannelSections;
    if (destination_ == SeparateLRImportTarget::both)
        return unsectioned
                   ? sheetText("The same curve lands in both ears.")
                   : sheetText("The file's Left and Right sections land in their own ears.");
    const QString title = targetTitle(destination_);
    if (unsectioned)
        return sheetText("Imported into the %1 ear only. The other ear keeps its curve.")
            .arg(title.toLower());
    return sheetText("Only the file's %1 section is imported, into the %2 ear. The other ear "
                     "keeps its curve.")
        .arg(title, title.toLower());
}

QVariantList ImportEQSheetModel::statistics() const {
    QVariantList items;
    // The single-curve reading gates per-channel mode as well: without it the list is empty,
    // whatever channelFile_ holds.
    const auto* file = parsedFile();
    if (!file)
        return items;
    const auto item = [](const QString& caption, const QString& value, bool emphasis, bool muted) {
        return QVariantMap{{QStringLiteral("caption"), caption},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("emphasis"), emphasis},
                           {QStringLiteral("muted"), muted}};
    };
    // Per-channel mode gives two items, left then right. An ear that receives nothing reads
    // "Unchanged" and is muted, rather than showing 0 bands.
    if (mode_ == Mode::PerChannel) {
        const auto [left, right] = channelPreview();
        for (const auto& [side, caption] :
             {std::pair{left, sheetText("Left")}, std::pair{right, sheetText("Right")}}) {
            items.append(side ? item(caption.toUpper(),
                                     side->params.bands.size() == 1
                                         ? sheetText("1 band")
                                         : sheetText("%1 bands").arg(side->params.bands.size()),
                                     false, false)
                              : item(caption.toUpper(), sheetText("Unchanged"), false, true));
        }
        return items;
    }
    // The ten-band page shows 10 however many filters were read, because they are fitted onto its
    // fixed bands: a text with 18 filters still shows 10.
    const QString bands =
        mode_ == Mode::Advanced ? QStringLiteral("10") : QString::number(file->params.bands.size());
    items.append(item(sheetText("Bands"), bands, false, false));
    // The preamp is the one read from the text. Only a negative value is emphasized: -7 dB is, 0
    // dB is not.
    items.append(item(sheetText("Preamp"), design::formatGain(file->params.preampDB),
                      file->params.preampDB < 0.0, false));
    return items;
}

QString ImportEQSheetModel::importNotes(const ParsedFile& file) const {
    QStringList notes;
    // A graphic text gets the curve points note in any mode, and the else keeps the fitting note
    // from joining it. For other texts the fitting note starts at 11 bands on the ten-band page;
    // 10 or fewer pass without it.
    if (file.dialect == ParsedFile::Dialect::graphic)
        notes << sheetText("%1 curve points approximated with 10 bands").arg(file.sourceCount);
    else if (mode_ == Mode::Advanced && file.params.bands.size() >= 11)
        notes << sheetText("%1 filters fitted onto 10 bands").arg(file.params.bands.size());
    // The count comes from the reader, while bandLimit only supplies the number in the sentence,
    // so the two have to be kept in step.
    if (file.droppedCount > 0)
        notes
            << sheetText("%1 past the %2 band limit dropped").arg(file.droppedCount).arg(bandLimit);
    if (file.unreadableCount > 0)
        notes << (file.unreadableCount == 1
                      ? sheetText("1 line skipped")
                      : sheetText("%1 lines skipped").arg(file.unreadableCount));
    return notes.join(QStringLiteral(" · "));
}

QString ImportEQSheetModel::notes() const {
    const auto* file = parsedFile();
    if (!file)
        return {};
    if (mode_ == Mode::PerChannel) {
        const auto [left, right] = channelPreview();
        // One ear speaks for the import: the right ear's notes appear only when the left receives
        // nothing. If neither does, the single-curve reading below is used.
        if (left)
            return importNotes(*left);
        if (right)
            return importNotes(*right);
    }
    return importNotes(*file);
}

// The other modes import the single-curve reading, which has no separate ears. The hint therefore
// appears only there, and only if the sections really differ.
bool ImportEQSheetModel::showsSectionsHint() const {
    return mode_ != Mode::PerChannel && hasParsed() && channelFile_ &&
           channelFile_->hasChannelSections && channelFile_->channelsDiffer();
}

QVariantList ImportEQSheetModel::bandRows() const {
    QVariantList rows;
    const auto* file = parsedFile();
    if (!file)
        return rows;
    // These rows carry four keys and have no index, code, q or off, so a delegate shared with the
    // other modes must cope with their absence.
    if (mode_ == Mode::Advanced) {
        const GraphicEQFit fit = graphicEQGains(file->params, kFitSampleRate);
        for (std::size_t i = 0; i < advancedBandCentersHz.size(); ++i) {
            // The flags are independent: a gain of 0.04 dB is both positive and dimmed, while 0.06
            // dB is positive only.
            const double gain = fit.gainsDB[i];
            rows.append(QVariantMap{
                {QStringLiteral("frequency"), design::formatFrequency(advancedBandCentersHz[i])},
                {QStringLiteral("gain"), design::formatGain(gain)},
                {QStringLiteral("positive"), gain > 0.0},
                {QStringLiteral("dimmed"), std::abs(gain) < kQuietGainDB}});
        }
        return rows;
    }
    // Per-channel mode lists just the first preview curve: the left ear's, or the right ear's when
    // the left receives nothing.
    const std::optional<ExpertEQParams> curve =
        mode_ == Mode::Expert ? std::optional(file->params) : previewCurves().first;
    if (!curve)
        return rows;
    int index = 0;
    for (const ParametricBand& band : curve->bands) {
        // These shapes have no gain setting to show, so the row says "n/a" instead of a decibel
        // figure that would mean nothing.
        const bool gainless = band.type == FilterType::lowpass ||
                              band.type == FilterType::highpass || band.type == FilterType::notch ||
                              band.type == FilterType::bandpass;
        // Rows count from 0 and include bypassed bands, which are flagged by off rather than left
        // out.
        rows.append(QVariantMap{
            {QStringLiteral("index"), index++},
            {QStringLiteral("code"), QString::fromLatin1(filterTypeTextCode(band.type))},
            {QStringLiteral("frequency"), design::formatFrequency(band.frequency)},
            {QStringLiteral("gain"),
             gainless ? QStringLiteral("n/a") : design::formatGain(band.gainDB)},
            {QStringLiteral("positive"), band.gainDB > 0.0},
            {QStringLiteral("q"), QString::asprintf("Q %.2f", band.q)},
            {QStringLiteral("off"), !band.isEnabled},
        });
    }
    return rows;
}

QString ImportEQSheetModel::replaceWarning() const {
    switch (mode_) {
    case Mode::Advanced:
        return sheetText("Replaces your 10 band curve. Undo with Ctrl+Z.");
    case Mode::Expert:
        return sheetText("Replaces your current Expert EQ bands. Undo with Ctrl+Z.");
    case Mode::PerChannel:
        break;
    }
    if (destination_ == SeparateLRImportTarget::both)
        return sheetText("Replaces both channels' bands. Undo with Ctrl+Z.");
    return sheetText("Replaces the %1 channel's bands. Undo with Ctrl+Z.")
        .arg(targetTitle(destination_).toLower());
}

// The exact import is offered only for filters written out as such, not for a graphic curve, and
// only if the page supplied the callback; an empty std::function converts to false.
bool ImportEQSheetModel::showsImportToExpert() const {
    const auto* file = parsedFile();
    return mode_ == Mode::Advanced && file && file->dialect == ParsedFile::Dialect::parametric &&
           static_cast<bool>(actions_.importToExpert);
}

QString ImportEQSheetModel::importTitle() const {
    if (mode_ == Mode::PerChannel) {
        // Tests channelFile_ rather than the single-curve reading, in line with importDisabled and
        // performImport.
        if (!channelFile_)
            return sheetText("Import");
        switch (destination_) {
        case SeparateLRImportTarget::left:
            return sheetText("Import to Left");
        case SeparateLRImportTarget::right:
            return sheetText("Import to Right");
        case SeparateLRImportTarget::both:
            break;
        }
        return sheetText("Import to both channels");
    }
    const auto* file = parsedFile();
    if (!file)
        return sheetText("Import");
    if (mode_ == Mode::Expert)
        return file->params.bands.size() == 1
                   ? sheetText("Import 1 band")
                   : sheetText("Import %1 bands").arg(file->params.bands.size());
    return sheetText("Import to graphic EQ");
}

// Mirrors the reading that performImport needs in each mode. A missing callback is not reflected
// here; performImport then returns false.
bool ImportEQSheetModel::importDisabled() const {
    return mode_ == Mode::PerChannel ? !channelFile_.has_value() : !hasParsed();
}

void ImportEQSheetModel::pasteClipboardOffer() {
    if (clipboardOffer_)
        setText(clipboardOffer_->first, QString());
}

// Reads the clipboard as it is now, with neither the length limit nor the parse test of the offer,
// so unreadable text lands in the box with its problem shown. Without a clipboard reader the box
// is emptied.
void ImportEQSheetModel::paste() {
    setText(clipboard_ ? clipboard_() : QString(), QString());
}

void ImportEQSheetModel::clear() {
    setText(QString(), QString());
}

QVariantList ImportEQSheetModel::filterTypeLegend() {
    QVariantList rows;
    for (const FilterType type : allFilterTypes) {
        const std::string_view code = filterTypeTextCode(type);
        // The length is passed explicitly because a string_view need not end in a null character.
        rows.append(
            QVariantMap{{QStringLiteral("code"),
                         QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()))},
                        {QStringLiteral("title"), filterTypeTitle(type)}});
    }
    return rows;
}

QString ImportEQSheetModel::filterTypeNote() {
    return sheetText("Unknown types import as peaking. A missing Gain or Q falls back to a "
                     "sensible default, and OFF keeps a filter in the list but bypassed.");
}

void ImportEQSheetModel::fillExample() {
    setText(exampleText(), QString());
}

bool ImportEQSheetModel::loadFile(const QUrl& url) {
    // Only a local file is read, through the bounded reader.
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    const auto read = ParametricTextIO::readFilterText({path});
    // Leaving before setText keeps the current text, offer and destination when the file cannot be
    // read.
    if (!read)
        return false;
    // Only the bare file name goes on, so a folder called "left" cannot choose the ear.
    setText(read->first, QFileInfo(path).fileName());
    return true;
}

bool ImportEQSheetModel::drop(const QList<QUrl>& urls) {
    if (urls.isEmpty())
        return false;
    // The result is ignored on purpose of the return value: true says the drop was accepted, even
    // if the file gave no text and the sheet stays as it was.
    loadFile(urls.first());
    return true;
}

void ImportEQSheetModel::chooseDestination(int index) {
    // The index is cast straight to the enum, so the picker's order must match the enumerators'
    // values, 0 to 2.
    if (index < 0 || index > 2)
        return;
    // Set before the equality check, so picking the destination already shown also fixes it
    // against later readings.
    destinationIsUserChosen_ = true;
    const auto next = static_cast<SeparateLRImportTarget>(index);
    if (next == destination_)
        return;
    destination_ = next;
    Q_EMIT changed();
}

bool ImportEQSheetModel::performImport() {
    if (mode_ == Mode::PerChannel) {
        if (!channelFile_ || !actions_.importPerChannel)
            return false;
        // The whole file goes to the page together with the destination; channelPreview's
        // selection is for display and is not what is passed.
        return actions_.importPerChannel(*channelFile_, destination_);
    }
    const auto* file = parsedFile();
    if (!file || !actions_.importFile)
        return false;
    return actions_.importFile(*file);
}

bool ImportEQSheetModel::importToExpert() {
    const auto* file = parsedFile();
    // Repeats the button's own condition, which also covers the callback: calling an empty
    // std::function would throw.
    if (!showsImportToExpert() || !file)
        return false;
    return actions_.importToExpert(*file);
}

QString ImportEQSheetModel::exampleText() {
    // Kept out of sheetText because this is input for the parser, and translated keywords might
    // not be recognized.
    return QStringLiteral("Name: Audio-Technica ATH-M20x\n"
                          "Preamp: -7 dB\n"
                          "Filter 1: ON PK Fc 32 Hz Gain 7 dB Q 0.7\n"
                          "Filter 2: ON PK Fc 64 Hz Gain -1.3 dB Q 0.7\n"
                          "Filter 3: ON PK Fc 125 Hz Gain -3.1 dB Q 0.7\n"
                          "Filter 4: ON PK Fc 250 Hz Gain 1.9 dB Q 0.7\n"
                          "Filter 5: ON PK Fc 500 Hz Gain -0.5 dB Q 0.7\n"
                          "Filter 6: ON PK Fc 1000 Hz Gain -1.3 dB Q 0.7\n"
                          "Filter 7: ON PK Fc 2000 Hz Gain -5.2 dB Q 0.7\n"
                          "Filter 8: ON PK Fc 4000 Hz Gain 7 dB Q 0.7\n"
                          "Filter 9: ON PK Fc 8000 Hz Gain 0.6 dB Q 0.7\n"
                          "Filter 10: ON PK Fc 16000 Hz Gain -0.8 dB Q 0.7");
}

} // namespace tavrin::pages::equalizer

#include "moc_ImportEQSheetModel.cpp"
