#pragma once

#include "features/pluginhost/Lv2PluginInstance.h"
#include "pages/plugins/PluginChainControl.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace tavrin::pages::plugins {

/// The generic parameter editor of one hosted plug-in: a row per control port, read
/// from the plug-in's own description, drawn as a slider, a switch, a picker or (for the
/// plug-in's outputs) a read-out. Values go to the live instance through its
/// thread-safe control path, never into the running plug-in's ports; `refresh` reads
/// them back, so the editor follows what the plug-in and a state restore change.
/// [main thread]
class PluginEditorModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor windows")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool hasParameters READ hasParameters CONSTANT)
    Q_PROPERTY(QString placeholderText READ placeholderText CONSTANT)
    Q_PROPERTY(QString ownWindowNote READ ownWindowNote NOTIFY ownWindowShownChanged)
    Q_PROPERTY(bool ownWindowShown READ ownWindowShown NOTIFY ownWindowShownChanged)

public:
    enum Role {
        SymbolRole = Qt::UserRole + 1,
        NameRole,
        KindRole,
        MinimumRole,
        MaximumRole,
        StepRole,
        ValueRole,
        ValueTextRole,
        ChoicesRole,
        ChoiceIndexRole,
    };
    Q_ENUM(Role)

    /// Reads every 100 ms while running, so outputs and restored values show.
    static constexpr int kRefreshIntervalMs = 100;

    PluginEditorModel(PluginChainControl& control, const QUuid& unit, QString title,
                      QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QUuid& unit() const { return unit_; }
    QString title() const { return title_; }
    bool hasParameters() const { return !ports_.empty(); }
    QString placeholderText() const;
    /// For a plug-in that ships a window of its own (an X11 UI) that is not shown: says
    /// that this editor stands in for it. Empty otherwise.
    QString ownWindowNote() const;
    /// The plug-in's own window fills the editor window instead of the parameter rows.
    bool ownWindowShown() const { return ownWindowShown_; }
    void setOwnWindowShown(bool shown);

    /// Sets an input's value: clamped to its range, whole for integer ports, the nearest
    /// labelled value for enumerations, 0 or the maximum for toggles.
    Q_INVOKABLE void setValue(int row, double value);
    /// Picks an enumeration's labelled value by its place in the list.
    Q_INVOKABLE void choose(int row, int choice);
    /// Reads the values again and reports the rows that changed.
    Q_INVOKABLE void refresh();
    /// Starts or stops the periodic refresh (while the window shows).
    Q_INVOKABLE void setFollowing(bool on);

Q_SIGNALS:
    void ownWindowShownChanged();

public:
    /// The text of a value with the port's unit ("−6.0 dB", "Warm", "On").
    static QString valueText(const Lv2ControlPort& port, double value);

private:
    double read(const Lv2ControlPort& port) const;

    PluginChainControl& control_;
    QUuid unit_;
    QString title_;
    std::vector<Lv2ControlPort> ports_;
    bool hasOwnWindow_ = false;
    bool ownWindowShown_ = false;
    std::vector<double> values_;
    QTimer timer_;
};

} // namespace tavrin::pages::plugins
