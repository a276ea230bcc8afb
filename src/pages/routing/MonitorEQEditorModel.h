#pragma once

#include "pages/KeyedRowsModel.h"
#include "pages/routing/MonitorEQControl.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::pages::routing {

/// What one band row of the monitor equalizer shows.
struct MonitorEQBandRow {
    /// The band's id.
    QString key;
    bool isEnabled = true;
    int typeIndex = 0;
    QString frequencyText;
    QString gainText;
    QString qText;
    bool gainEditable = true;
    QString enableHelp;

    bool operator==(const MonitorEQBandRow&) const = default;
};

// moc is shown the list model the row template derives from: the QML type registry
// cannot resolve a template base (Qt 6.8 warns of it), and the meta-object is the list
// model's either way, since the template adds none.
#ifdef Q_MOC_RUN
#define TAVRIN_MONITOR_EQ_ROWS_BASE QAbstractListModel
#else
#define TAVRIN_MONITOR_EQ_ROWS_BASE KeyedRowsModel<MonitorEQBandRow>
#endif
/// The monitor curve's bands in the curve's order, updated by row. [main thread]
class MonitorEQBandsModel : public TAVRIN_MONITOR_EQ_ROWS_BASE {
#undef TAVRIN_MONITOR_EQ_ROWS_BASE
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its editor's model")

public:
    enum Role {
        BandIDRole = Qt::UserRole + 1,
        IsEnabledRole,
        TypeIndexRole,
        FrequencyTextRole,
        GainTextRole,
        QTextRole,
        GainEditableRole,
        EnableHelpRole,
    };

    using KeyedRowsModel::KeyedRowsModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void set(const std::vector<MonitorEQBandRow>& rows) { syncRows(rows); }
};

/// The editor of one monitor's correction curve: its bands as compact rows, the reset
/// and add-band buttons and the preamp. Every edit is written at once into the routing
/// through the control; the model reads the monitor again after each change, so it
/// always shows the stored curve. [main thread]
class MonitorEQEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made for the routing page")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool hasBands READ hasBands NOTIFY changed)
    Q_PROPERTY(bool canAddBand READ canAddBand NOTIFY changed)
    Q_PROPERTY(bool showsReset READ showsReset NOTIFY changed)
    Q_PROPERTY(double preampDB READ preampDB NOTIFY changed)
    Q_PROPERTY(QString preampText READ preampText NOTIFY changed)
    Q_PROPERTY(QStringList filterTypes READ filterTypes CONSTANT)
    Q_PROPERTY(tavrin::pages::routing::MonitorEQBandsModel* bands READ bands CONSTANT)

public:
    /// `control` outlives the model.
    MonitorEQEditorModel(MonitorEQControl& control, const QUuid& deviceID, const QUuid& monitorID,
                         QObject* parent = nullptr);

    /// The monitor's output name, or "Monitor" when no current output has its uid.
    QString title() const;
    bool hasBands() const;
    bool canAddBand() const;
    /// A stored curve that changes the sound: a preamp, an enabled filter whose shape
    /// ignores gain, or an enabled peak or shelf with gain.
    bool showsReset() const;
    double preampDB() const;
    QString preampText() const;
    /// The band shapes' titles, in stored order.
    static QStringList filterTypes();
    MonitorEQBandsModel* bands() { return &bands_; }

    /// A number as the fields show it: the current locale, 0 to 2 fraction digits.
    static QString numberText(double value);
    /// A typed number in the current locale (or with a point); none when it is none.
    static std::optional<double> parseNumber(const QString& text);
    /// The text of a gain: "0 dB" near zero, else signed (U+2212) with one decimal.
    static QString gainText(double gainDB);

    Q_INVOKABLE void reset();
    Q_INVOKABLE void addBand();
    Q_INVOKABLE void removeBand(const QString& bandID);
    Q_INVOKABLE void setBandEnabled(const QString& bandID, bool enabled);
    Q_INVOKABLE void setBandType(const QString& bandID, int typeIndex);
    /// A typed value, clamped into the field's range; text that is no number changes
    /// nothing.
    Q_INVOKABLE void commitFrequency(const QString& bandID, const QString& text);
    Q_INVOKABLE void commitGain(const QString& bandID, const QString& text);
    Q_INVOKABLE void commitQ(const QString& bandID, const QString& text);
    Q_INVOKABLE void setPreamp(double preampDB);

Q_SIGNALS:
    void changed();

private:
    /// The displayed curve: the stored one, or no bands and a 0 dB preamp.
    ExpertEQParams curve() const;
    std::optional<MonitorTap> monitor() const;
    void edit(const std::function<void(MonitorTap&)>& change);
    /// Writes a copy of the band with one field changed.
    void editBand(const QString& bandID, const std::function<void(ParametricBand&)>& change);
    void commitField(const QString& bandID, const QString& text, double low, double high,
                     double ParametricBand::* field);
    void refresh();

    MonitorEQControl& control_;
    QUuid deviceID_;
    QUuid monitorID_;
    MonitorEQBandsModel bands_;
};

} // namespace tavrin::pages::routing
