/*
 * Turns the preset library into list rows and carries the page's commands back to the control. A
 * change in the control rebuilds the rows from the library, the active preset and one comparison
 * with the live sound. Commands given by row go through presetAt, which turns the row into an id
 * and looks that up in the library as it is now. Failures worth telling end in one action error
 * text that stays until it is replaced or dismissed, while the import notice is kept by the
 * control and only passed through.
 */
#include "pages/presets/PresetLibraryViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace tavrin::pages::presets {

namespace {
QString pageText(const char* text) {
    return QCoreApplication::translate("PresetPickerView", text);
}

// Only files the platform hands over as local paths are read; anything else (a web
// address, a remote share's URL) is not a preset file here.
std::optional<QString> localPath(const QUrl& url) {
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// What a save panel hands back: a local file, or a bare name (a panel given a name with
// no folder returns it as it was), which goes to the home folder.
std::optional<QString> savePath(const QUrl& url) {
    // A path from a local file URL is used as it is, a bare "Night" becomes "Night" in the home
    // folder, and an address with another scheme gives nothing.
    if (url.isLocalFile())
        return localPath(url);
    if (!url.scheme().isEmpty() || url.path().isEmpty())
        return std::nullopt;
    return QDir::home().absoluteFilePath(url.path());
}

// Only the part after the last dot counts, so "night.v2.json" passes as a json file.
bool isDroppablePresetFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    return suffix == QLatin1String(Preset::fileExtension) || suffix == QLatin1String("json");
}
} // namespace

PresetLibraryViewModel::PresetLibraryViewModel(PresetLibraryControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    // Engine state and rows are brought up to date before changed is passed on, so whoever handles
    // it reads the new rows.
    connect(&control_, &PresetLibraryControl::changed, this, [this] {
        followEngine();
        refresh();
        Q_EMIT changed();
    });
    connect(&control_, &PresetLibraryControl::importNoticeChanged, this,
            &PresetLibraryViewModel::importNoticeChanged);
    connect(&engine_, &design::EngineStatus::enableRequested, this,
            [this] { control_.enableProcessing(); });
    // The control reports later changes only; the state at construction has to be fetched here, or
    // the page would start without rows.
    followEngine();
    refresh();
}

void PresetLibraryViewModel::followEngine() {
    engine_.setStatus(control_.isEngineRunning() ? design::EngineStatus::Running
                                                 : design::EngineStatus::Stopped);
    engine_.setEnabled(control_.isProcessingEnabled());
}

// Builds the complete list in the store's order and hands it to the row model, which works out
// what changed. presetAt and accessibleValue rely on these rows matching what the page shows.
void PresetLibraryViewModel::refresh() {
    const auto activeID = control_.activePresetID();
    const auto active = control_.activePreset();
    // The live sound is compared once, against the active preset only.
    const bool edited = active && control_.differsFromLive(*active);
    std::vector<PresetRowData> rows;
    for (const Preset& preset : control_.presets()) {
        PresetRowData row;
        row.id = preset.id;
        row.name = preset.displayName();
        row.summary = summary(preset);
        row.isActive = activeID && *activeID == preset.id;
        // The id may be set while the store no longer holds the preset. No comparison is possible
        // then, and no row can be called modified.
        row.isModified = row.isActive && active && edited;
        rows.push_back(std::move(row));
    }
    rows_.sync(rows);
}

bool PresetLibraryViewModel::isEmpty() const {
    return control_.presets().empty();
}

// Compares with the live sound at each call and does not read the rows, so it holds even between
// two refreshes.
QString PresetLibraryViewModel::activeStatus() const {
    const auto active = control_.activePreset();
    if (!active)
        return pageText("No preset active. Your current sound isn’t saved.");
    if (control_.differsFromLive(*active))
        return pageText("Active: %1 (edited)").arg(active->displayName());
    return pageText("Active: %1").arg(active->displayName());
}

QString PresetLibraryViewModel::statusLine() const {
    return isEmpty() ? QString() : activeStatus();
}

QString PresetLibraryViewModel::heldSections() const {
    QStringList names = control_.savedSections();
    if (names.isEmpty())
        return {};
    // The last name is taken off to be joined with "and": three names A, B and C give "A, B and
    // C", two give "A and B", and a single one stands alone because nothing is left to join.
    const QString last = names.takeLast();
    const QString list =
        names.isEmpty() ? last : pageText("%1 and %2").arg(names.join(QStringLiteral(", ")), last);
    return pageText("A preset holds your %1, as each row lists. Your output device stays as "
                    "you set it.")
        .arg(list);
}

QString PresetLibraryViewModel::importNotice() const {
    return control_.importNotice().value_or(QString());
}

QString PresetLibraryViewModel::summary(const Preset& preset) {
    const QStringList names = preset.payload.capturedModuleNames();
    if (names.isEmpty())
        return pageText("Empty preset");
    return names.join(QStringLiteral(" · "));
}

// Only blank names are refused here; two presets of the same name are no obstacle to this check.
bool PresetLibraryViewModel::canUseName(const QString& name) const {
    return !trimmedName(name).isEmpty();
}

bool PresetLibraryViewModel::saveNewPreset(const QString& name) {
    const auto saved = control_.savePreset(name);
    // A refused write is the user's to know; it is not a saved preset.
    if (!saved)
        setActionError(saved.message());
    return saved.ok();
}

// The rows are a snapshot, so the position is used only to find the id, and the library is then
// searched for it. A preset deleted since gives nothing. The result is a copy, which stays valid
// when the command it is passed to changes the library.
std::optional<Preset> PresetLibraryViewModel::presetAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.rows().size()))
        return std::nullopt;
    const QUuid id = rows_.rows()[static_cast<std::size_t>(row)].id;
    const auto& presets = control_.presets();
    const auto it =
        std::find_if(presets.begin(), presets.end(), [&](const Preset& p) { return p.id == id; });
    if (it == presets.end())
        return std::nullopt;
    return *it;
}

void PresetLibraryViewModel::apply(int row) {
    if (const auto preset = presetAt(row))
        control_.applyPreset(*preset);
}

// With no active preset there is nothing to overwrite, and the failure stays silent. It is told
// only when an active preset exists and could not be written.
void PresetLibraryViewModel::update() {
    const auto updated = control_.overwriteActivePreset();
    if (!updated && control_.activePreset())
        setActionError(updated.message());
}

// The stored preset is untouched by live edits, so applying it again is what discards them.
void PresetLibraryViewModel::revert(int row) {
    apply(row);
}

void PresetLibraryViewModel::remove(int row) {
    if (const auto preset = presetAt(row))
        control_.deletePreset(*preset);
}

QString PresetLibraryViewModel::nameOf(int row) const {
    const auto preset = presetAt(row);
    return preset ? preset->displayName() : QString();
}

// Takes the id and not a row, because rows can move while the new name is being typed. A malformed
// id text becomes the null id.
void PresetLibraryViewModel::rename(const QString& presetId, const QString& name) {
    const QUuid id(presetId);
    const auto renamed = control_.renamePreset(id, name);
    if (renamed)
        return;
    // A preset deleted meanwhile, or a blank name, is nothing to tell; a refused write is.
    const auto& presets = control_.presets();
    const bool exists =
        std::any_of(presets.begin(), presets.end(), [&](const Preset& p) { return p.id == id; });
    if (exists && canUseName(name))
        setActionError(renamed.message());
}

// Success and failure can come together: with three files of which one fails, the error is shown
// and the result is still true, because something was imported.
bool PresetLibraryViewModel::importPaths(const QStringList& paths) {
    const PresetImportSummary summary = control_.importPresets(paths);
    if (!summary.failures.empty())
        setActionError(summary.message());
    return !summary.imported.empty();
}

// Unlike a drop, a chosen file is not filtered by its suffix; the import itself judges it. URLs
// that are not local are left out without a message.
void PresetLibraryViewModel::importFiles(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        if (const auto path = localPath(url))
            paths << *path;
    }
    if (!paths.isEmpty())
        importPaths(paths);
}

bool PresetLibraryViewModel::acceptsDrop(const QList<QUrl>& urls) const {
    // One usable file is enough to accept the drag. With "night.json" and "photo.png" together the
    // drop is accepted, and dropFiles then imports only the first.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) {
        const auto path = localPath(url);
        return path && isDroppablePresetFile(*path);
    });
}

bool PresetLibraryViewModel::dropFiles(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        const auto path = localPath(url);
        // The same test as in acceptsDrop, so a drag that was accepted leaves at least one path
        // here.
        if (path && isDroppablePresetFile(*path))
            paths << *path;
    }
    if (paths.isEmpty())
        return false;
    return importPaths(paths);
}

void PresetLibraryViewModel::exportAll(const QUrl& folder) {
    const auto path = savePath(folder);
    if (!path) {
        setActionError(pageText("Presets can only be exported to a folder on this computer."));
        return;
    }
    // The old error is not cleared on success; it goes only through dismissActionError or a newer
    // failure.
    const CommandResult result = control_.exportAll(*path);
    if (!result)
        setActionError(result.message());
}

void PresetLibraryViewModel::exportPreset(int row, const QUrl& file) {
    // Looked up again at this point because the preset may have been deleted while the save panel
    // was open.
    const auto preset = presetAt(row);
    if (!preset) {
        setActionError(pageText("The preset is no longer in the library."));
        return;
    }
    auto path = savePath(file);
    // A path ending in a slash names a folder and has no file name, so it is refused before a
    // suffix could be added to it.
    if (!path || QFileInfo(*path).fileName().isEmpty()) {
        setActionError(pageText("Presets can only be exported to a file on this computer."));
        return;
    }
    // "Night" gets the preset extension, while "Night.json" keeps the suffix it came with.
    if (QFileInfo(*path).suffix().isEmpty())
        *path += QStringLiteral(".") + QLatin1String(Preset::fileExtension);
    const CommandResult result = control_.exportPreset(*preset, *path);
    if (!result)
        setActionError(result.message());
}

// The file is written when this is called, so the drag has something to point to. A missing preset
// or a failed write gives an empty map and no error text.
QVariantMap PresetLibraryViewModel::dragData(int row) {
    const auto preset = presetAt(row);
    if (!preset)
        return {};
    const auto written = control_.exportTemporaryFile(*preset);
    if (!written)
        return {};
    return {{QStringLiteral("text/uri-list"), QUrl::fromLocalFile(written.value()).toString()}};
}

QString PresetLibraryViewModel::exportName(int row) const {
    const auto preset = presetAt(row);
    return preset ? control_.exportName(*preset) : QString();
}

// Proposes the control's file name in the home folder as the place to save.
QUrl PresetLibraryViewModel::exportFile(int row) const {
    return QUrl::fromLocalFile(QDir::home().filePath(exportName(row)));
}

QUrl PresetLibraryViewModel::homeFolder() const {
    return QUrl::fromLocalFile(QDir::homePath());
}

// For a row whose preset is gone, nameOf is empty and the quotes stay empty too.
QString PresetLibraryViewModel::deleteTitle(int row) const {
    return pageText("Delete “%1”?").arg(nameOf(row));
}

QString PresetLibraryViewModel::actionsLabel(int row) const {
    return pageText("Actions for %1").arg(nameOf(row));
}

QString PresetLibraryViewModel::accessibleValue(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.rows().size()))
        return {};
    // Read from the rows and not from the library, so what is spoken agrees with the marks the row
    // shows.
    const PresetRowData& data = rows_.rows()[static_cast<std::size_t>(row)];
    if (data.isActive && data.isModified)
        return pageText("Active, modified");
    return data.isActive ? pageText("Active") : QString();
}

// Only one message is held at a time. An unchanged text emits nothing, but after a dismissal the
// text is empty, so the same failure happening again is announced again.
void PresetLibraryViewModel::setActionError(QString message) {
    // A later failure replaces the text; an alert needs words to show.
    if (message.isEmpty())
        message = pageText("The preset could not be saved.");
    if (actionError_ == message)
        return;
    actionError_ = std::move(message);
    Q_EMIT actionErrorChanged();
}

// Dismissing twice is harmless: the second call finds no text and emits no signal.
void PresetLibraryViewModel::dismissActionError() {
    if (actionError_.isEmpty())
        return;
    actionError_.clear();
    Q_EMIT actionErrorChanged();
}

void PresetLibraryViewModel::dismissImportNotice() {
    // Nothing is cleared in this model, which keeps no copy; the page hears of it through the
    // control's relayed importNoticeChanged.
    control_.clearImportNotice();
}

} // namespace tavrin::pages::presets

#include "moc_PresetLibraryViewModel.cpp"
