#pragma once

#include "app/CommandPalette.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrin {

class AppState;

namespace app {

/// The command palette over the main window (QML type `CommandPaletteModel`), made anew
/// each time it is shown: empty query, first row selected. The list is rebuilt from the
/// state whenever something it shows changes, so a preset or device that appears while
/// the palette is open is listed at once. Running a command, Escape and a click outside
/// close it by clearing `AppState.isCommandPalettePresented`; the command runs first.
///
/// Threading: main thread.
class CommandPaletteModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(
        int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)

public:
    CommandPaletteModel(AppState& state, ShellCommands commands, QObject* parent = nullptr);

    QString query() const { return query_; }
    /// Every change of the query selects the first row again.
    void setQuery(const QString& query);
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    /// {id, title, kind, systemImage} per filtered command.
    QVariantList rows() const;
    int count() const { return static_cast<int>(filtered().size()); }
    std::vector<PaletteCommand> filtered() const;

    /// +1 or −1, wrapping; nothing on an empty list.
    Q_INVOKABLE void moveSelection(int step);
    /// Runs the selected command and closes; nothing when no row is selected.
    Q_INVOKABLE void runSelected();
    Q_INVOKABLE void runAt(int index);
    Q_INVOKABLE void close();

Q_SIGNALS:
    void queryChanged();
    void selectedIndexChanged();
    void rowsChanged();

private:
    AppState& state_;
    ShellCommands commands_;
    QString query_;
    int selectedIndex_ = 0;
};

} // namespace app
} // namespace tavrin
