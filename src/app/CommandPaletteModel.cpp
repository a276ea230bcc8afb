/*
 * Serves the command list to QML without storing it: each read of the rows or their count builds
 * and filters the list again from the application state. Change signals from the state and its
 * controllers are all forwarded as one signal that tells the view to read again. What is kept
 * between calls is the query and a selected position, which refers to whatever list is built at
 * the time of use.
 */
#include "app/CommandPaletteModel.h"

#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "devices/DeviceManager.h"
#include "state/presets/PresetStore.h"

namespace tavrin::app {

CommandPaletteModel::CommandPaletteModel(AppState& state, ShellCommands commands, QObject* parent)
    : QObject(parent)
    , state_(state)
    , commands_(std::move(commands)) {
    connect(&state_.preferences(), &PreferencesController::uiChanged, this,
            &CommandPaletteModel::rowsChanged);
    for (const auto signal : {&AppState::isEnabledChanged, &AppState::isComparingChanged})
        connect(&state_, signal, this, &CommandPaletteModel::rowsChanged);
    connect(&state_.presets(), &PresetsController::activePresetIDChanged, this,
            &CommandPaletteModel::rowsChanged);
    for (const auto signal : {&EqualizerController::eqChanged, &EqualizerController::eqABChanged})
        connect(&state_.equalizer(), signal, this, &CommandPaletteModel::rowsChanged);
    connect(&state_.presetStore(), &PresetStore::presetsChanged, this,
            &CommandPaletteModel::rowsChanged);
    connect(&state_.deviceManager(), &DeviceManager::outputDevicesChanged, this,
            &CommandPaletteModel::rowsChanged);
    connect(&state_.deviceManager(), &DeviceManager::systemDefaultUIDChanged, this,
            &CommandPaletteModel::rowsChanged);
    connect(&state_.engine(), &AudioEngine::statusChanged, this, &CommandPaletteModel::rowsChanged);
}

void CommandPaletteModel::setQuery(const QString& query) {
    if (query != query_) {
        query_ = query;
        Q_EMIT queryChanged();
        Q_EMIT rowsChanged();
    }
    // Runs even when the text is unchanged, so setting the same query again still returns the
    // selection to the first row.
    setSelectedIndex(0);
}

void CommandPaletteModel::setSelectedIndex(int index) {
    if (index == selectedIndex_)
        return;
    // The index is stored unchecked; runAt() does the range check, because the list can shrink
    // after a row was selected.
    selectedIndex_ = index;
    Q_EMIT selectedIndexChanged();
}

std::vector<PaletteCommand> CommandPaletteModel::filtered() const {
    return filteredPaletteCommands(buildPaletteCommands(state_, commands_), query_);
}

QVariantList CommandPaletteModel::rows() const {
    QVariantList out;
    for (const PaletteCommand& command : filtered()) {
        out.push_back(QVariantMap{{QStringLiteral("id"), command.id},
                                  {QStringLiteral("title"), command.title},
                                  {QStringLiteral("kind"), command.kind},
                                  {QStringLiteral("systemImage"), command.systemImage}});
    }
    return out;
}

void CommandPaletteModel::moveSelection(int step) {
    const int n = count();
    if (n == 0)
        return;
    // The remainder of a negative number is negative in C++, hence the second step. With 5 rows,
    // going up from 0 gives -1 % 5 = -1, then -1 + 5 = 4, the last row; going down from 4 gives 5
    // % 5 = 0.
    setSelectedIndex(((selectedIndex_ + step) % n + n) % n);
}

void CommandPaletteModel::runSelected() {
    runAt(selectedIndex_);
}

void CommandPaletteModel::runAt(int index) {
    // A local copy keeps the running closure alive even when the command changes the state and the
    // rows are built anew. An index outside the list runs nothing and leaves the palette open.
    const std::vector<PaletteCommand> list = filtered();
    if (index < 0 || index >= static_cast<int>(list.size()))
        return;
    if (list[static_cast<std::size_t>(index)].run)
        list[static_cast<std::size_t>(index)].run();
    close();
}

void CommandPaletteModel::close() {
    state_.setCommandPalettePresented(false);
}

} // namespace tavrin::app

#include "moc_CommandPaletteModel.cpp"
