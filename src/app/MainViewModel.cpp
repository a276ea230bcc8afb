/*
 * Backs the main window's sidebar, page selection and menus, translating between QML's string IDs
 * and maps and the typed sections. Lists are rebuilt from the preferences on each read, and change
 * signals from the preferences and the app state tell QML when to read again. Section requests are
 * held back until windowShown() and taken at once after that, until windowClosed(). Menu commands
 * are passed on to the app state, its shell or the equalizer.
 */
#include "app/MainViewModel.h"

#include "appstate/AppState.h"

#include <QCoreApplication>
#include <algorithm>

namespace tavrin::app {

QVariantMap sectionRow(AppSection section) {
    // The view is converted with its explicit length because a string_view need not end in a null
    // character.
    const std::string_view image = appSectionSystemImage(section);
    return {{QStringLiteral("id"), appSectionID(section)},
            {QStringLiteral("title"), appSectionTitle(section)},
            {QStringLiteral("systemImage"),
             QString::fromUtf8(image.data(), static_cast<qsizetype>(image.size()))}};
}

MainViewModel::MainViewModel(AppState& state, QObject* parent)
    : QObject(parent)
    , state_(state)
    , lastHidden_(state.preferences().ui().hiddenModuleIDs) {
    connect(&undoManager_, &platform::undo::UndoManager::stacksChanged, this,
            &MainViewModel::undoChanged);
    // Any preference change refreshes the groups, but the selection is checked only when the set
    // of hidden modules differs. A hidden section opened by request therefore stays selected
    // through unrelated changes. lastHidden_ is updated before the selection moves, so a nested
    // uiChanged does not repeat the check.
    connect(&state_.preferences(), &PreferencesController::uiChanged, this, [this] {
        Q_EMIT groupsChanged();
        if (state_.preferences().ui().hiddenModuleIDs != lastHidden_) {
            lastHidden_ = state_.preferences().ui().hiddenModuleIDs;
            ensureSelectionVisible();
        }
    });
    connect(&state_, &AppState::requestedSectionChanged, this, &MainViewModel::takeRequest);
    connect(&state_, &AppState::isEnabledChanged, this, &MainViewModel::controlsChanged);
    connect(&state_, &AppState::isComparingChanged, this, &MainViewModel::controlsChanged);
}

QString MainViewModel::selection() const {
    return appSectionID(selection_);
}

void MainViewModel::select(const QString& id) {
    if (const auto section = appSectionFromRawValue(id))
        select(*section);
}

void MainViewModel::select(AppSection section) {
    // Selecting the current section emits nothing, so callers may select freely without causing
    // needless page updates.
    if (section == selection_)
        return;
    selection_ = section;
    Q_EMIT selectionChanged();
}

std::vector<SidebarGroup> MainViewModel::sidebarGroups() const {
    return app::sidebarGroups(state_.preferences().ui());
}

QVariantList MainViewModel::groups() const {
    QVariantList out;
    for (const SidebarGroup& group : sidebarGroups()) {
        QVariantList items;
        for (const AppSection section : group.items)
            items.push_back(sectionRow(section));
        // hasTitle tells a group without a title from one whose title is empty, since both give an
        // empty title string. baseOffset is the group's start in the list of visible modules,
        // which moveRow() adds to its row numbers.
        out.push_back(QVariantMap{{QStringLiteral("id"), group.id},
                                  {QStringLiteral("title"), group.title.value_or(QString())},
                                  {QStringLiteral("hasTitle"), group.title.has_value()},
                                  {QStringLiteral("baseOffset"), group.baseOffset},
                                  {QStringLiteral("items"), items}});
    }
    return out;
}

QVariantList MainViewModel::fixedRows() const {
    QVariantList out;
    for (const AppSection section : fixedSections)
        out.push_back(sectionRow(section));
    return out;
}

QString MainViewModel::pageTitle() const {
    return appSectionTitle(selection_);
}

bool MainViewModel::pageBuilt() const {
    return selection_ == AppSection::customization;
}

QString MainViewModel::undoTitle() const {
    // The action name is asked for only when there is something to undo; without a name the plain
    // "Undo" is used.
    const QString name = canUndo() ? undoManager_.undoActionName() : QString();
    return name.isEmpty() ? QCoreApplication::translate("MainView", "Undo")
                          : QCoreApplication::translate("MainView", "Undo %1").arg(name);
}

QString MainViewModel::redoTitle() const {
    const QString name = canRedo() ? undoManager_.redoActionName() : QString();
    return name.isEmpty() ? QCoreApplication::translate("MainView", "Redo")
                          : QCoreApplication::translate("MainView", "Redo %1").arg(name);
}

QString MainViewModel::pageComesLater() const {
    return QCoreApplication::translate("MainView", "This page comes in a later version of Tavrin.");
}

QString MainViewModel::version() const {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0") : version;
}

void MainViewModel::windowShown() {
    // Set first so that requests arriving from here on are taken by takeRequest().
    shown_ = true;
    if (const auto requested = state_.requestedSection()) {
        select(*requested);
        state_.setRequestedSection(std::nullopt);
    }
    // Runs after the pending request is applied, so a request made for a hidden section before
    // opening gives way to a visible one, unlike a request made while the window shows.
    ensureSelectionVisible();
    // Passes a pointer to a member: the undo manager stays owned by this view model and lives only
    // as long as it does.
    state_.equalizer().setUndoManager(&undoManager_);
}

void MainViewModel::windowClosed() {
    shown_ = false;
    // Returns to the equalizer without checking that it is shown; the next windowShown() does
    // that.
    select(AppSection::equalizer);
}

void MainViewModel::moveRow(int groupIndex, int from, int to) {
    const std::vector<SidebarGroup> all = sidebarGroups();
    if (groupIndex < 0 || groupIndex >= static_cast<int>(all.size()))
        return;
    const SidebarGroup& group = all[static_cast<std::size_t>(groupIndex)];
    const int count = static_cast<int>(group.items.size());
    // A slot equal to count means after the last row, so larger values are pulled back to it.
    to = std::clamp(to, 0, count);
    // The slots just before and just after the dragged row leave the order as it is, so they count
    // as no move.
    if (from < 0 || from >= count || to == from || to == from + 1)
        return;
    // Converts group rows to offsets among all visible modules. With baseOffset 3, dragging row 0
    // to slot 2 passes {3} and 5, which puts it after the group's second row. Without a callback
    // the drag has no effect.
    if (moveSidebarModules)
        moveSidebarModules({group.baseOffset + from}, group.baseOffset + to);
}

QVariantList MainViewModel::menuSections() const {
    QVariantList out;
    // Every shown section is listed; only the first nine have a digit key (Ctrl with a
    // digit), and Settings has the desktop's own Ctrl+, wherever it stands.
    int digits = 0;
    for (const AppSection section : shownSections(state_.preferences().ui())) {
        QVariantMap row = sectionRow(section);
        QString shortcut;
        // Settings uses up no digit. If it stands third, the fourth section gets Ctrl+3, and an
        // eleventh section, being the tenth without Settings, gets an empty shortcut.
        if (section == AppSection::settings)
            shortcut = QStringLiteral("Ctrl+,");
        else if (digits < 9)
            shortcut = QStringLiteral("Ctrl+%1").arg(++digits);
        row.insert(QStringLiteral("shortcut"), shortcut);
        out.push_back(row);
    }
    return out;
}

bool MainViewModel::isEnabled() const {
    return state_.isEnabled();
}

void MainViewModel::setEnabled(bool enabled) {
    // A refused switch-on leaves the menu's check mark where the state is.
    if (!state_.switchProcessing(enabled))
        Q_EMIT controlsChanged();
}

bool MainViewModel::isComparing() const {
    return state_.isComparing();
}

void MainViewModel::setComparing(bool comparing) {
    // Only turning Compare on needs processing; turning it off always goes through.
    if (comparing && !state_.isEnabled())
        return;
    state_.setComparing(comparing);
}

void MainViewModel::openSection(const QString& id) {
    const auto section = appSectionFromRawValue(id);
    // An unknown ID does not open the window at all.
    if (section)
        state_.shell().openMainWindow(*section);
}

void MainViewModel::showCommandPalette() {
    state_.shell().openMainWindow(std::nullopt);
    state_.setCommandPalettePresented(true);
}

void MainViewModel::importEQFilters() {
    state_.openEQImport(QString());
}

void MainViewModel::resetEqualizer() {
    state_.equalizer().resetEQ();
}

void MainViewModel::takeRequest() {
    // A request made while the window shows wins even for a hidden section; one made
    // while it is closed waits for it to open.
    if (!shown_)
        return;
    if (const auto requested = state_.requestedSection()) {
        select(*requested);
        // Clearing the request keeps a later windowShown() from applying it a second time.
        state_.setRequestedSection(std::nullopt);
    }
}

void MainViewModel::ensureSelectionVisible() {
    select(visibleSelection(selection_, state_.preferences().ui()));
}

} // namespace tavrin::app

#include "moc_MainViewModel.cpp"
