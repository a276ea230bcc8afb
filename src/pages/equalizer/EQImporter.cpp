/*
 * Takes equalizer curves from filter text to the control and keeps a summary of what was imported.
 * A request from the control, a file drop or a direct call leads to open(), which builds a sheet
 * and hands it callbacks suited to the page's mode. When the sheet calls one, the curve is applied
 * through the control first and landed() then publishes the summary, which stays until it is
 * replaced, saved as a preset or dismissed. The importer holds at most one sheet and one summary,
 * each announced by its own signal.
 */
#include "pages/equalizer/EQImporter.h"

#include "state/AdvancedEQParams.h"
#include "state/GraphicEQFit.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>

namespace tavrin::pages::equalizer {

namespace {
QString summaryText(const char* text) {
    return QCoreApplication::translate("EQImportSummary", text);
}

using ParametricTextIO::ParsedFile;
using ParametricTextIO::PerChannelFile;

std::optional<QString> joined(const QStringList& parts) {
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}
} // namespace

EQImportSummary EQImportSummary::single(const ParsedFile& file, bool intoGraphicEQ) {
    EQImportSummary s;
    s.name = file.name;
    const auto own = static_cast<int>(file.params.bands.size());
    // The fit gives ten bands whatever the file holds: 14 parametric filters sent to the graphic
    // equalizer read "10 bands" with the note "14 filters fitted onto 10 bands"; sent to the
    // expert one they read "14 bands" without it.
    const int count = intoGraphicEQ ? 10 : own;
    if (file.name)
        s.headline = count == 1 ? summaryText("Imported %1 (1 band)").arg(*file.name)
                                : summaryText("Imported %1 (%2 bands)").arg(*file.name).arg(count);
    else
        s.headline = count == 1 ? summaryText("Imported 1 band")
                                : summaryText("Imported %1 bands").arg(count);
    QStringList parts;
    // A GraphicEQ source takes the place of the fitting note, so the two do not appear together.
    if (file.dialect == ParsedFile::Dialect::graphic)
        parts << summaryText("Approximated from a GraphicEQ curve");
    else if (intoGraphicEQ && own >= 11)
        parts << summaryText("%1 filters fitted onto 10 bands").arg(own);
    if (file.droppedCount > 0)
        parts << summaryText("%1 dropped past the band limit").arg(file.droppedCount);
    if (file.unreadableCount > 0)
        parts << (file.unreadableCount == 1
                      ? summaryText("1 line skipped")
                      : summaryText("%1 lines skipped").arg(file.unreadableCount));
    s.detail = joined(parts);
    return s;
}

EQImportSummary EQImportSummary::perChannel(const PerChannelFile& file,
                                            SeparateLRImportTarget target) {
    EQImportSummary s;
    if (file.left && file.left->name)
        s.name = file.left->name;
    else if (file.right)
        s.name = file.right->name;
    // The entries point into file, so they must not outlive this call.
    std::vector<std::pair<QString, const ParsedFile*>> entries;
    const ParsedFile* left = file.left ? &*file.left : nullptr;
    const ParsedFile* right = file.right ? &*file.right : nullptr;
    switch (target) {
    case SeparateLRImportTarget::left:
        // A file with one side only still fills the chosen ear: the other side's curve is used.
        entries.emplace_back(summaryText("Left"), left ? left : right);
        break;
    case SeparateLRImportTarget::right:
        entries.emplace_back(summaryText("Right"), right ? right : left);
        break;
    case SeparateLRImportTarget::both:
        if (left)
            entries.emplace_back(summaryText("Left"), left);
        if (right)
            entries.emplace_back(summaryText("Right"), right);
        break;
    }
    // Drops the entry of a single-ear target when the file has neither side, so the pointers can
    // be dereferenced below.
    std::erase_if(entries, [](const auto& e) { return e.second == nullptr; });
    const auto count = [](const ParsedFile* f) {
        return static_cast<int>(f->params.bands.size());
    };
    // With no entries all_of is true without calling the lambda, hence the separate empty test
    // below.
    const bool sameCount = std::all_of(entries.begin(), entries.end(), [&](const auto& e) {
        return count(e.second) == count(entries.front().second);
    });
    if (!entries.empty() && sameCount) {
        QStringList words;
        for (const auto& e : entries)
            words << e.first;
        const int bands = count(entries.front().second);
        // arg fills the lowest marker left: the count takes %1 and the ears %2, or the ears take
        // %1 when the text has no count. Two sides of 8 read "Imported 8 bands into Left + Right";
        // 5 and 7 take the other branch and read "Imported Left 5 bands · Right 7 bands".
        s.headline = (bands == 1 ? summaryText("Imported 1 band into %1")
                                 : summaryText("Imported %1 bands into %2").arg(bands))
                         .arg(words.join(QStringLiteral(" + ")));
    } else {
        QStringList items;
        for (const auto& e : entries)
            items << (count(e.second) == 1
                          ? summaryText("%1 1 band").arg(e.first)
                          : summaryText("%1 %2 bands").arg(e.first).arg(count(e.second)));
        s.headline = summaryText("Imported %1").arg(items.join(QStringLiteral(" · ")));
    }
    QStringList parts;
    if (s.name)
        parts << *s.name;
    if (file.hasChannelSections)
        parts << summaryText("Read the file's own Left/Right sections");
    else if (target == SeparateLRImportTarget::both)
        parts << summaryText("The same curve in both ears");
    int dropped = 0;
    int unreadable = 0;
    bool graphic = false;
    for (const auto& e : entries) {
        dropped += e.second->droppedCount;
        unreadable += e.second->unreadableCount;
        graphic = graphic || e.second->dialect == ParsedFile::Dialect::graphic;
    }
    if (graphic)
        parts << summaryText("Approximated from a GraphicEQ curve");
    if (dropped > 0)
        parts << summaryText("%1 dropped past the band limit").arg(dropped);
    if (unreadable > 0)
        parts << (unreadable == 1 ? summaryText("1 line skipped")
                                  : summaryText("%1 lines skipped").arg(unreadable));
    s.detail = joined(parts);
    return s;
}

EQImporter::EQImporter(EQImportControl& control, ImportEQSheetModel::Mode mode,
                       std::function<QString()> clipboard, QObject* parent)
    : QObject(parent)
    , control_(control)
    , mode_(mode)
    , clipboard_(std::move(clipboard)) {
    // Another page's request reaches the page that is on screen now or later.
    if (mode_ != ImportEQSheetModel::Mode::PerChannel) {
        connect(&control_, &EQImportControl::importRequestChanged, this, &EQImporter::takeRequest);
        // A request made before this importer connected would otherwise go unnoticed, so it is
        // looked for once here.
        takeRequest();
    }
}

void EQImporter::takeRequest() {
    if (!control_.isImportRequested())
        return;
    // The text is copied first, so it no longer depends on the request once that is ended.
    const QString prefill = control_.importPrefill();
    control_.endImportRequest();
    open(prefill);
}

// The callbacks capture this and report whether the curve was taken. Only the Advanced mode offers
// importToExpert, which passes the filters on unfitted.
EQImportActions EQImporter::actions() {
    EQImportActions a;
    switch (mode_) {
    case ImportEQSheetModel::Mode::Advanced:
        a.importFile = [this](const ParsedFile& file) {
            // The filters are approximated by ten gains, and the preamp is held to the ±12 dB the
            // page allows: a fitted −15 becomes −12.
            const GraphicEQFit fit = graphicEQGains(file.params, fitSampleRate);
            control_.applyGraphicCurve(AdvancedEQParams::normalizedGains(std::vector<double>(
                                           fit.gainsDB.begin(), fit.gainsDB.end())),
                                       std::clamp(fit.preampDB, -12.0, 12.0));
            landed(EQImportSummary::single(file, true));
            return true;
        };
        a.importToExpert = [this](const ParsedFile& file) {
            control_.applyParametricCurve(file.params);
            landed(EQImportSummary::single(file, false));
            return true;
        };
        break;
    case ImportEQSheetModel::Mode::Expert:
        a.importFile = [this](const ParsedFile& file) {
            control_.applyParametricCurve(file.params);
            landed(EQImportSummary::single(file, false));
            return true;
        };
        break;
    case ImportEQSheetModel::Mode::PerChannel:
        // This mode needs a target ear, so the plain import refuses every file.
        a.importFile = [](const ParsedFile&) {
            return false;
        };
        a.importPerChannel = [this](const PerChannelFile& file, SeparateLRImportTarget target) {
            // A refused file leaves the earlier summary standing.
            if (!control_.applyPerChannel(file, target))
                return false;
            landed(EQImportSummary::perChannel(file, target));
            return true;
        };
        break;
    }
    return a;
}

void EQImporter::landed(EQImportSummary summary) {
    summary_ = std::move(summary);
    Q_EMIT summaryChanged();
}

void EQImporter::open(const QString& text, const QString& fileName) {
    // A sheet still open is destroyed by this assignment; the actions are built anew for each
    // sheet.
    sheet_ = std::make_unique<ImportEQSheetModel>(mode_, actions(), clipboard_, text, fileName);
    Q_EMIT sheetChanged();
}

void EQImporter::close() {
    // release() empties sheet_ before the signal, so listeners already find no sheet, and closing
    // twice signals once.
    if (!sheet_)
        return;
    // Deleted later: the sheet's own button may be what closes it.
    sheet_.release()->deleteLater();
    Q_EMIT sheetChanged();
}

bool EQImporter::dropFiles(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // URLs that are not local files were skipped above; if no text can be read, no sheet opens and
    // the caller gets false.
    const auto read = ParametricTextIO::readFilterText(paths);
    if (!read)
        return false;
    open(read->first, read->second);
    return true;
}

void EQImporter::saveSummaryAsPreset(const QString& name) {
    control_.saveAsPreset(name);
    dismissSummary();
}

void EQImporter::dismissSummary() {
    if (!summary_)
        return;
    summary_.reset();
    Q_EMIT summaryChanged();
}

} // namespace tavrin::pages::equalizer

#include "moc_EQImporter.cpp"
