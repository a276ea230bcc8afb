#pragma once

#include "app/SidebarGroups.h"
#include "platform/undo/UndoManager.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <set>

namespace tavrin {

class AppState;

namespace app {

/// The main window's sidebar, selection and page (QML type `MainViewModel`). The
/// selection starts at the equalizer and is not persisted; requests through
/// `AppState.requestedSection` become the selection and are cleared; hiding the selected
/// module moves the selection to the first shown section. The window's undo manager is
/// handed to the state when the window is shown.
///
/// Groups and rows are QVariant lists of maps: a group {id, title, hasTitle, baseOffset,
/// items}, a row {id, title, systemImage}.
///
/// Threading: main thread.
class MainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString selection READ selection WRITE select NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(QVariantList fixedRows READ fixedRows CONSTANT)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY selectionChanged)
    Q_PROPERTY(bool pageBuilt READ pageBuilt NOTIFY selectionChanged)
    Q_PROPERTY(QString pageComesLater READ pageComesLater CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QVariantList menuSections READ menuSections NOTIFY groupsChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY controlsChanged)
    Q_PROPERTY(bool isComparing READ isComparing WRITE setComparing NOTIFY controlsChanged)
    Q_PROPERTY(QObject* undoManager READ undoManagerObject CONSTANT)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoChanged)
    Q_PROPERTY(QString undoTitle READ undoTitle NOTIFY undoChanged)
    Q_PROPERTY(QString redoTitle READ redoTitle NOTIFY undoChanged)

public:
    explicit MainViewModel(AppState& state, QObject* parent = nullptr);

    AppSection selectedSection() const { return selection_; }
    QString selection() const;
    /// Selects a section by raw value; unknown names are ignored.
    void select(const QString& id);
    void select(AppSection section);

    std::vector<SidebarGroup> sidebarGroups() const;
    QVariantList groups() const;
    QVariantList fixedRows() const;
    QString pageTitle() const;
    /// Whether the selected section's page exists in this build.
    bool pageBuilt() const;
    QString pageComesLater() const;
    QString version() const;

    /// The window was shown: a pending request is taken, the selection made visible and
    /// the window's undo manager handed to the state.
    Q_INVOKABLE void windowShown();
    /// The window closed: its content goes, so the next opening starts afresh.
    Q_INVOKABLE void windowClosed();
    /// A drag inside group `groupIndex` from row `from` to the slot before row `to`
    /// (both counted inside the group).
    Q_INVOKABLE void moveRow(int groupIndex, int from, int to);

    platform::undo::UndoManager& undoManager() { return undoManager_; }
    QObject* undoManagerObject() { return &undoManager_; }

    // --- Menu commands -----------------------------------------------------------------
    /// The View menu's section items: every shown section, in sidebar order, each with
    /// its key ("Ctrl+1" … "Ctrl+9" for the first nine, empty after).
    QVariantList menuSections() const;
    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool isComparing() const;
    /// Compare can only be chosen while processing is on.
    void setComparing(bool comparing);
    /// Opens the main window at a section (raw value).
    Q_INVOKABLE void openSection(const QString& id);
    /// Opens the main window, keeping its section, and shows the palette over it.
    Q_INVOKABLE void showCommandPalette();
    Q_INVOKABLE void importEQFilters();
    Q_INVOKABLE void resetEqualizer();
    bool canUndo() const { return undoManager_.canUndo(); }
    bool canRedo() const { return undoManager_.canRedo(); }
    /// "Undo <action>", or "Undo" when there is nothing to name.
    QString undoTitle() const;
    QString redoTitle() const;
    Q_INVOKABLE void undo() { undoManager_.undo(); }
    Q_INVOKABLE void redo() { undoManager_.redo(); }

    /// Where a drag of the sidebar lands: offsets in the list of visible modules.
    std::function<void(const std::set<int>& fromOffsets, int toOffset)> moveSidebarModules;

Q_SIGNALS:
    void selectionChanged();
    void groupsChanged();
    void controlsChanged();
    void undoChanged();

private:
    void takeRequest();
    void ensureSelectionVisible();

    AppState& state_;
    AppSection selection_ = AppSection::equalizer;
    bool shown_ = false;
    std::set<QString> lastHidden_;
    platform::undo::UndoManager undoManager_;
};

/// A row map for one section.
QVariantMap sectionRow(AppSection section);

} // namespace app
} // namespace tavrin
