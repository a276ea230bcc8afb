/*
 * Loads the headphone catalogue on a worker thread, searches it for the typed text and offers the
 * matches as list rows, together with the texts and commands of the page around them. A load ends
 * in finishLoad on the main thread, which sets the catalogue and phase and then reruns the search;
 * typing reruns the same search through setQuery. The rows ask the page model which entry is
 * applied, so a change in the control has to refresh them as well as the page. Destination, tilts
 * and applied marks are read from the control at each call and not kept here.
 */
#include "pages/presets/HeadphonePresetsViewModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>
#include <cmath>
#include <utility>

namespace tavrin::pages::presets {

namespace {
// The context string is part of the key translations are looked up by; changing it, or the English
// text, loses the existing translations.
QString headphoneText(const char* text) {
    return QCoreApplication::translate("HeadphonePresetsView", text);
}

QString utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Used while no catalogue is loaded; a loaded catalogue carries its own credit line.
constexpr const char* kFallbackAttribution =
    "Headphone correction presets from the AutoEq project by Jaakko Pasanen, published under "
    "the MIT License.";
// The database project's page, for when no catalogue names one.
constexpr const char* kProjectURL = "https://github.com/jaakkopasanen/AutoEq";
} // namespace

// --- Rows ---------------------------------------------------------------------------------

HeadphoneResultsModel::HeadphoneResultsModel(const HeadphonePresetsViewModel& owner)
    : owner_(owner) {}

// A flat list: rows have no children, so a valid parent has none to count.
int HeadphoneResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant HeadphoneResultsModel::data(const QModelIndex& index, int role) const {
    // A view may still ask for a row that a shorter result has removed; it gets an empty value
    // instead of a read past the end.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const HeadphoneEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    // Asked anew at each read and not stored with the row, so the mark cannot go stale here; views
    // only need to be told to read again, which refreshApplied does.
    const bool applied = owner_.isApplied(entry);
    switch (role) {
    case EntryIdRole:
        return utf8(entry.id);
    case ModelRole:
        return utf8(entry.model);
    case SubtitleRole:
        return HeadphonePresetsViewModel::rowSubtitle(entry);
    case SymbolRole:
        return HeadphonePresetsViewModel::rowSymbol(entry, applied);
    case AppliedRole:
        return applied;
    case ToolTipRole:
        return applied ? headphoneText("Re-apply this correction")
                       : headphoneText("Apply this correction");
    case AccessibleNameRole:
        // Reads as one phrase, such as "Model. Brand · Reference correction · source · In-ear.
        // Applied", with the last part only on an applied row.
        return utf8(entry.model) + QStringLiteral(". ") +
               HeadphonePresetsViewModel::rowSubtitle(entry) +
               (applied ? QStringLiteral(". ") + headphoneText("Applied") : QString());
    case AccessibleHintRole:
        return applied ? headphoneText("Re-applies this correction")
                       : headphoneText("Applies this correction");
    default:
        return {};
    }
}

// These names are what QML delegates bind to, so renaming one here breaks the delegates that use
// it.
QHash<int, QByteArray> HeadphoneResultsModel::roleNames() const {
    return {
        {EntryIdRole, "entryId"},
        {ModelRole, "model"},
        {SubtitleRole, "subtitle"},
        {SymbolRole, "symbol"},
        {AppliedRole, "applied"},
        {ToolTipRole, "toolTip"},
        {AccessibleNameRole, "accessibleName"},
        {AccessibleHintRole, "accessibleHint"},
    };
}

bool HeadphoneResultsModel::assign(std::vector<HeadphoneEntry> entries) {
    // Typing often leaves the list as it was. Skipping the reset then spares the views from
    // rebuilding their rows and losing their place.
    if (entries == entries_)
        return false;
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
    return true;
}

void HeadphoneResultsModel::refreshApplied() {
    // Sent without a role list, which means all roles: the applied mark also decides the symbol,
    // tool tip and accessible texts. An empty list has no first or last row to name, hence the
    // check.
    if (!entries_.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// --- Page model ---------------------------------------------------------------------------

HeadphonePresetsViewModel::HeadphonePresetsViewModel(HeadphonePresetsControl& control,
                                                     QObject* parent)
    : QObject(parent)
    , control_(control)
    , results_(*this) {
    // Rows are refreshed first, then the page's own properties, since both depend on the control.
    connect(&control_, &HeadphonePresetsControl::changed, this, [this] {
        results_.refreshApplied();
        Q_EMIT changed();
    });
    load();
}

// Phase starts as Loading, so the first call, from the constructor, emits no phaseChanged; a later
// reload does. The previous catalogue and its rows stay in place until the new result arrives.
void HeadphonePresetsViewModel::load() {
    // A newer load supersedes this one: its result then only fills the shared copy.
    const std::uint64_t generation = ++loadGeneration_;
    if (phase_ != Phase::Loading) {
        phase_ = Phase::Loading;
        Q_EMIT phaseChanged();
    }
    // The worker only carries this pointer along. It is tested in the queued call on the main
    // thread, where the model lives, so the model cannot be deleted between the test and the use.
    QPointer<HeadphonePresetsViewModel> self(this);
    QThreadPool::globalInstance()->start(
        [loader = control_.catalogLoader(), self, generation]() mutable {
            std::shared_ptr<const AutoEQCatalog> catalog = loader ? loader() : nullptr;
            // Posted to the application object and not to the model, which may be gone by the time
            // the load is done.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self = std::move(self), generation, catalog = std::move(catalog)]() mutable {
                    if (self)
                        self->finishLoad(generation, std::move(catalog));
                },
                Qt::QueuedConnection);
        });
}

void HeadphonePresetsViewModel::finishLoad(std::uint64_t generation,
                                           std::shared_ptr<const AutoEQCatalog> catalog) {
    // With two loads started, the counter stands at 2: the result carrying 1 is dropped whichever
    // finishes first, and only the one carrying 2 is taken.
    if (generation != loadGeneration_)
        return;
    catalog_ = std::move(catalog);
    // Catalogue and phase are set before the search because refreshResults reads both.
    // phaseChanged comes last, so its listeners find the new rows already in place.
    phase_ = catalog_ ? Phase::Ready : Phase::Failed;
    refreshResults();
    Q_EMIT phaseChanged();
}

void HeadphonePresetsViewModel::setQuery(const QString& query) {
    if (query == query_)
        return;
    query_ = query;
    // The rows follow the new text before queryChanged goes out, so a listener to that signal
    // never sees the new query beside old results.
    refreshResults();
    Q_EMIT queryChanged();
}

// Runs the search again and reports only a visible difference. Without a catalogue the rows become
// empty and the count zero.
void HeadphonePresetsViewModel::refreshResults() {
    // Taken before anything is changed, to compare with afterwards.
    const bool before = showsNoMatches();
    const std::size_t matchesBefore = matches_;
    matches_ = 0;
    const bool differ = results_.assign(catalog_ ? catalog_->search(query_, resultLimit, &matches_)
                                                 : std::vector<HeadphoneEntry>{});
    // The rows alone do not tell the whole change: when the matches go from 250 to 230 and the 200
    // listed stay the same, only the count differs, and the match texts still have to update.
    if (differ || before != showsNoMatches() || matchesBefore != matches_)
        Q_EMIT resultsChanged();
}

QString HeadphonePresetsViewModel::modelCount() const {
    return QString::number(catalog_ ? catalog_->entries().size() : 0);
}

QString HeadphonePresetsViewModel::matchCountText() const {
    // Blank means empty after trimming, so a search of spaces shows no count.
    if (phase_ != Phase::Ready || query_.trimmed().isEmpty())
        return {};
    if (matches_ == 1)
        return headphoneText("1 match");
    return headphoneText("%1 matches").arg(matches_);
}

QString HeadphonePresetsViewModel::matchCount() const {
    // Every match, also those past the listed rows.
    return QString::number(matches_);
}

// Singular and plural are separate sentences so that each can be translated whole. While loading,
// and after a failure, the sentence has no number, even if an earlier catalogue is still held.
QString HeadphonePresetsViewModel::subtitle() const {
    // The count is the loaded catalogue's, never a figure written into the program.
    if (phase_ == Phase::Ready && catalog_ && catalog_->entries().size() == 1)
        return headphoneText("1 model · applies the full parametric AutoEQ correction in one "
                             "action.");
    if (phase_ == Phase::Ready && catalog_)
        return headphoneText("%1 models · applies the full parametric AutoEQ correction in one "
                             "action.")
            .arg(catalog_->entries().size());
    return headphoneText("Applies a reference AutoEQ correction in one action.");
}

bool HeadphonePresetsViewModel::showsNoMatches() const {
    // Needs a finished load and a typed search: an empty list while loading, after a failure or
    // under a blank search does not count as "no matches".
    return phase_ == Phase::Ready && results_.rowCount() == 0 && !query_.trimmed().isEmpty();
}

QString HeadphonePresetsViewModel::noMatchesBlurb() const {
    return headphoneText("No headphones match “%1”. If you already have a correction file from "
                         "AutoEQ, Squig or REW, you can import it directly.")
        .arg(query_);
}

QString HeadphonePresetsViewModel::attributionLine() const {
    return catalog_ ? utf8(catalog_->attribution()) : headphoneText(kFallbackAttribution);
}

// The project page stands in only when there is no catalogue. A loaded one without an openable
// address gives an empty link, which makes hasSourceLink false.
QUrl HeadphonePresetsViewModel::sourceLink() const {
    if (!catalog_)
        return QUrl(QString::fromLatin1(kProjectURL));
    return catalog_->openableSourceURL().value_or(QUrl());
}

QString HeadphonePresetsViewModel::destinationNote() {
    return headphoneText("Imports into Expert EQ as a full parametric curve.");
}

QStringList HeadphonePresetsViewModel::destinationTitles() {
    QStringList titles;
    for (const auto destination : PresetsController::allHeadphoneApplyDestinations())
        titles.append(PresetsController::title(destination));
    return titles;
}

// The value is the position in the controller's list of destinations, the same index
// chooseDestination takes back.
QVariantList HeadphonePresetsViewModel::destinationItems() {
    QVariantList items;
    const QStringList titles = destinationTitles();
    for (int i = 0; i < titles.size(); ++i)
        items.append(
            QVariantMap{{QStringLiteral("value"), i}, {QStringLiteral("label"), titles[i]}});
    return items;
}

// apply uses this too, so an unknown stored text is shown as, and applied to, the same
// destination.
HeadphonePresetsControl::Destination HeadphonePresetsViewModel::shownDestination() const {
    return PresetsController::headphoneApplyDestination(control_.storedDestination())
        .value_or(HeadphonePresetsControl::Destination::replaceEqualizer);
}

int HeadphonePresetsViewModel::destinationIndex() const {
    // These numbers must agree with the order of the controller's list: replaceEqualizer first,
    // correctionLayer second. If that order changes, the picker marks the wrong segment.
    return shownDestination() == HeadphonePresetsControl::Destination::correctionLayer ? 1 : 0;
}

QString HeadphonePresetsViewModel::destinationDetail() const {
    return PresetsController::detail(shownDestination());
}

QString HeadphonePresetsViewModel::statusLine() const {
    // A bypassed equalizer is told first, whether or not the engine runs. statusSymbol tests in
    // the same order, so text and icon belong together.
    if (control_.isEqualizerBypassed())
        return headphoneText(
            "The equalizer is off. Applying a preset turns it on so you can hear it.");
    if (control_.isEngineRunning())
        return headphoneText("Corrections apply to all system audio in real time.");
    return headphoneText("Corrections apply while Tavrin is on.");
}

QString HeadphonePresetsViewModel::statusSymbol() const {
    if (control_.isEqualizerBypassed())
        return QStringLiteral("power");
    return control_.isEngineRunning() ? QStringLiteral("checkmark.seal")
                                      : QStringLiteral("waveform");
}

// Either mark is enough: the entry is the source of the correction layer, or it is the one
// recorded as applied. When the two name different headphones, both rows are marked.
bool HeadphonePresetsViewModel::isApplied(const HeadphoneEntry& entry) const {
    const QString id = utf8(entry.id);
    if (const auto source = control_.correctionSourceID(); source && *source == id)
        return true;
    const auto applied = control_.appliedHeadphoneID();
    return applied && *applied == id;
}

void HeadphonePresetsViewModel::apply(int row) {
    // The row comes from the page and may refer to a list that has since been replaced; one out of
    // range is ignored.
    if (row < 0 || row >= results_.rowCount())
        return;
    // Copied: applying can refresh the rows.
    const HeadphoneEntry entry = results_.entries()[static_cast<std::size_t>(row)];
    control_.applyHeadphoneCorrection(entry, shownDestination());
}

void HeadphonePresetsViewModel::chooseDestination(int index) {
    const auto& all = PresetsController::allHeadphoneApplyDestinations();
    // The index is checked against the list itself, so a destination added there is accepted
    // without a change here.
    if (index < 0 || index >= static_cast<int>(all.size()))
        return;
    control_.setDestination(all[static_cast<std::size_t>(index)]);
}

// The control takes both tilts in one command, so the treble is read back and sent along
// unchanged; setTreble does the same with the bass.
void HeadphonePresetsViewModel::setBass(double dB) {
    control_.setPreferenceTilt(dB, trebleDB());
}

void HeadphonePresetsViewModel::setTreble(double dB) {
    control_.setPreferenceTilt(bassDB(), dB);
}

void HeadphonePresetsViewModel::resetTilts() {
    control_.setPreferenceTilt(0.0, 0.0);
}

void HeadphonePresetsViewModel::openImport() {
    control_.openEQImport();
}

void HeadphonePresetsViewModel::showSoundCorrection() {
    control_.showSoundCorrection();
}

QString HeadphonePresetsViewModel::licenseSheetText() const {
    return control_.licenseText().value_or(headphoneText("License text unavailable."));
}

// Matches the catalogue's spelling exactly. An unknown form gives an empty label, and
// referenceLine then leaves that part out instead of showing the raw word.
QString HeadphonePresetsViewModel::formLabel(const QString& form) {
    if (form == QLatin1String("over-ear"))
        return headphoneText("Over-ear");
    if (form == QLatin1String("in-ear"))
        return headphoneText("In-ear");
    if (form == QLatin1String("earbud"))
        return headphoneText("Earbud");
    if (form == QLatin1String("on-ear"))
        return headphoneText("On-ear");
    return {};
}

QString HeadphonePresetsViewModel::referenceLine(const HeadphoneEntry& entry) {
    const QString label = formLabel(utf8(entry.form));
    if (label.isEmpty())
        return headphoneText("Reference correction · %1").arg(utf8(entry.source));
    // Both values go into a single arg call, which fills the places in one pass, so a "%2" inside
    // the source name is not taken for a placeholder.
    return headphoneText("Reference correction · %1 · %2").arg(utf8(entry.source), label);
}

QString HeadphonePresetsViewModel::rowSubtitle(const HeadphoneEntry& entry) {
    const QString reference = referenceLine(entry);
    if (entry.brand.empty())
        return reference;
    return utf8(entry.brand) + QStringLiteral(" · ") + reference;
}

QString HeadphonePresetsViewModel::rowSymbol(const HeadphoneEntry& entry, bool applied) {
    if (applied)
        return QStringLiteral("checkmark");
    if (entry.form == "in-ear" || entry.form == "earbud")
        return QStringLiteral("airpods");
    return QStringLiteral("headphones");
}

QString HeadphonePresetsViewModel::tiltText(double dB) {
    // Halves round away from zero, and a value that rounds to zero never shows a sign.
    const double shown = std::round(dB * 10.0) / 10.0;
    const QString number = shown != 0.0 ? QString::asprintf("%+.1f", shown) : QStringLiteral("0.0");
    return number + QStringLiteral(" dB");
}

QString HeadphonePresetsViewModel::tiltAccessibleValue(double dB) {
    return headphoneText("%1 decibels").arg(QString::asprintf("%+.1f", dB));
}

} // namespace tavrin::pages::presets

#include "moc_HeadphonePresetsViewModel.cpp"
