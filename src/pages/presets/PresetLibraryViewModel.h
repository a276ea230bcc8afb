#pragma once

#include "design/DesignStores.h"
#include "pages/presets/PresetLibraryControl.h"
#include "pages/presets/PresetListModel.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::presets {

/// The preset library page's model: the rows, the status line, the alerts' texts and
/// every command a row, a button, a panel or a drop gives. It keeps only what the page
/// shows in its alerts (the error); everything else is read from the control.
/// [main thread]
class PresetLibraryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(QAbstractListModel* presets READ presets CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    /// What a preset holds, as a sentence naming each section a new preset saves.
    Q_PROPERTY(QString heldSections READ heldSections CONSTANT)
    Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)
    Q_PROPERTY(QString importNotice READ importNotice NOTIFY importNoticeChanged)
    Q_PROPERTY(tavrin::design::EngineStatus* engine READ engine CONSTANT)

public:
    /// `control` outlives the model.
    explicit PresetLibraryViewModel(PresetLibraryControl& control, QObject* parent = nullptr);

    QAbstractListModel* presets() { return &rows_; }
    const PresetListModel& rows() const { return rows_; }
    bool isEmpty() const;
    /// Empty while the library is empty (the card header then has no subtitle).
    QString statusLine() const;
    QString heldSections() const;
    /// The "Preset error" alert's message; empty: no alert.
    const QString& actionError() const { return actionError_; }
    /// The "Preset import" alert's message; empty: no alert.
    QString importNotice() const;
    design::EngineStatus* engine() { return &engine_; }

    /// The status sentence about the active preset, whatever the library holds.
    QString activeStatus() const;
    /// The captured modules' names joined by " · ", or "Empty preset".
    static QString summary(const Preset& preset);

    /// Whether "Save" and "Rename" may be pressed for this text.
    Q_INVOKABLE bool canUseName(const QString& name) const;
    /// "Save" of "New preset": whether a preset was saved (the field is then emptied).
    Q_INVOKABLE bool saveNewPreset(const QString& name);
    Q_INVOKABLE void apply(int row);
    /// The row's "Save": the live sound into the active preset.
    Q_INVOKABLE void update();
    Q_INVOKABLE void revert(int row);
    Q_INVOKABLE void remove(int row);
    /// The rename field's first text: the row's display name.
    Q_INVOKABLE QString nameOf(int row) const;
    Q_INVOKABLE void rename(const QString& presetId, const QString& name);
    /// The open panel's files, all of them.
    Q_INVOKABLE void importFiles(const QList<QUrl>& urls);
    /// Dropped items: local files named *.tavrinpreset or *.json (case as written); whether
    /// any preset came in.
    Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);
    /// Whether a drag carrying these items would be taken.
    Q_INVOKABLE bool acceptsDrop(const QList<QUrl>& urls) const;
    /// Each writes or sets `actionError` to why it did not.
    Q_INVOKABLE void exportAll(const QUrl& folder);
    /// A name without a folder lands in the home folder; a name without a suffix gets
    /// the preset one.
    Q_INVOKABLE void exportPreset(int row, const QUrl& file);
    /// The file name the save panel proposes for the row.
    Q_INVOKABLE QString exportName(int row) const;
    /// That name in the home folder: where the save panel opens.
    Q_INVOKABLE QUrl exportFile(int row) const;
    Q_INVOKABLE QUrl homeFolder() const;
    /// What a drag of the row out of the application carries: {"text/uri-list": the URL
    /// of the preset written to a fresh temporary file}; empty when it could not be
    /// written (the drag then does not start).
    Q_INVOKABLE QVariantMap dragData(int row);
    Q_INVOKABLE QString deleteTitle(int row) const;
    Q_INVOKABLE QString actionsLabel(int row) const;
    /// "Active, modified", "Active" or empty.
    Q_INVOKABLE QString accessibleValue(int row) const;
    Q_INVOKABLE void dismissActionError();
    Q_INVOKABLE void dismissImportNotice();

Q_SIGNALS:
    void changed();
    void actionErrorChanged();
    void importNoticeChanged();

private:
    void refresh();
    void followEngine();
    void setActionError(QString message);
    /// The preset of a row while the store still holds it.
    std::optional<Preset> presetAt(int row) const;
    /// Imports the files and shows the summary when any failed; whether any came in.
    bool importPaths(const QStringList& paths);

    PresetLibraryControl& control_;
    PresetListModel rows_;
    design::EngineStatus engine_;
    QString actionError_;
};

} // namespace tavrin::pages::presets
