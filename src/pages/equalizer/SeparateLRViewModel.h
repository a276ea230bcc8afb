#pragma once

#include "design/DesignStores.h"
#include "design/EQExportPanel.h"
#include "design/SpectrumFeed.h"
#include "pages/equalizer/BandRows.h"
#include "pages/equalizer/EQImporter.h"
#include "pages/equalizer/SeparateLRControl.h"
#include "state/FilterType.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::pages::equalizer {

class SeparateLRViewModel;

/// The band table of the per-channel page: the editing channel's bands in list order,
/// by id, updated by row. [main thread]
class LRBandRows : public BandRows {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the per-channel page's model")

public:
    enum Role {
        BandIDRole = Qt::UserRole + 1,
        NumberRole,
        ColorRole,
        TypeRole,
        FrequencyRole,
        LogFrequencyRole,
        GainRole,
        HasGainRole,
        QRole,
        EnabledRole,
        SoloedRole,
        SelectedRole,
        RowLabelRole,
        SpokenRole,
    };

    explicit LRBandRows(SeparateLRViewModel& model);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void sync();

private:
    SeparateLRViewModel& model_;
};

/// The per-channel (left/right) equalizer page's model: the section's switches, the
/// ear being edited (the left one while linked), the two curves as the kit's graph
/// takes them, the band table, the preamp row and every sentence, with the commands of
/// the graph, the table and the header. It keeps nothing of the equalizer: the ear in
/// focus and the selection are the page's own. [main thread]
class SeparateLRViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(tavrin::pages::equalizer::EQImporter* importer READ importer CONSTANT)
    Q_PROPERTY(tavrin::design::EQExportPanel* exporter READ exporter CONSTANT)
    Q_PROPERTY(tavrin::design::EQExportPanel* leftExporter READ leftExporter CONSTANT)
    Q_PROPERTY(tavrin::design::EQExportPanel* rightExporter READ rightExporter CONSTANT)
    Q_PROPERTY(bool isLinked READ isLinked WRITE setLinked NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(int focusedChannel READ focusedChannel WRITE setFocusedChannel NOTIFY changed)
    Q_PROPERTY(int editingChannel READ editingChannel NOTIFY changed)
    Q_PROPERTY(QString editingTitle READ editingTitle NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(QString secondaryLabel READ secondaryLabel NOTIFY changed)
    Q_PROPERTY(QVariantList graphBands READ graphBands NOTIFY changed)
    Q_PROPERTY(QVariant secondaryBands READ secondaryBands NOTIFY changed)
    Q_PROPERTY(double offsetDB READ offsetDB NOTIFY changed)
    Q_PROPERTY(double secondaryOffsetDB READ secondaryOffsetDB NOTIFY changed)
    Q_PROPERTY(QVariant selectedGraphID READ selectedGraphID NOTIFY changed)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY changed)
    Q_PROPERTY(QString bandCountText READ bandCountText NOTIFY changed)
    Q_PROPERTY(bool canAddBand READ canAddBand NOTIFY changed)
    Q_PROPERTY(QString addBandHelp READ addBandHelp NOTIFY changed)
    Q_PROPERTY(double preampDB READ preampDB WRITE setPreampDB NOTIFY changed)
    Q_PROPERTY(QString preampText READ preampText NOTIFY changed)
    Q_PROPERTY(QString preampLabel READ preampLabel NOTIFY changed)
    Q_PROPERTY(QString preampAccessibleLabel READ preampAccessibleLabel NOTIFY changed)
    Q_PROPERTY(bool isFlat READ isFlat NOTIFY changed)
    Q_PROPERTY(bool canExport READ canExport NOTIFY changed)
    Q_PROPERTY(int bandCount READ bandCount NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(QString linkHelp READ linkHelp NOTIFY changed)
    Q_PROPERTY(QString switchHelp READ switchHelp NOTIFY changed)
    Q_PROPERTY(tavrin::pages::equalizer::LRBandRows* rows READ rows CONSTANT)
    Q_PROPERTY(tavrin::design::SpectrumFeed* spectrum READ spectrum CONSTANT)
    Q_PROPERTY(tavrin::design::EngineStatus* engine READ engine CONSTANT)
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)

public:
    /// The filter-text import (null: the page offers none). Set once, before the page
    /// is shown; the model owns it.
    EQImporter* importer() const { return importer_; }
    /// The Export menu's three ways, set like the importer: both curves in one file
    /// (its sections per channel), and each channel alone.
    design::EQExportPanel* exporter() const { return exporter_; }
    design::EQExportPanel* leftExporter() const { return leftExporter_; }
    design::EQExportPanel* rightExporter() const { return rightExporter_; }
    void setExporters(design::EQExportPanel* both, design::EQExportPanel* left,
                      design::EQExportPanel* right) {
        exporter_ = both;
        leftExporter_ = left;
        rightExporter_ = right;
        for (design::EQExportPanel* panel : {both, left, right})
            panel->setParent(this);
    }
    void setImporter(EQImporter* importer) {
        importer_ = importer;
        importer_->setParent(this);
    }
    static constexpr int kMaxBands = 24;
    /// The page's own limit for dragged gains, in dB.
    static constexpr double kDragSpanDB = 18.0;

    explicit SeparateLRViewModel(SeparateLRControl& control, QObject* parent = nullptr);
    ~SeparateLRViewModel() override;

    bool isLinked() const;
    void setLinked(bool linked);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    int focusedChannel() const { return int(focused_); }
    void setFocusedChannel(int channel);
    /// Left while linked, else the focused ear.
    SeparateLRChannel editing() const;
    SeparateLRChannel other() const;
    int editingChannel() const { return int(editing()); }
    QString editingTitle() const;
    QString primaryLabel() const;
    QString secondaryLabel() const;
    const ExpertEQParams& channel(SeparateLRChannel channel) const;

    QVariantList graphBands() const;
    QVariant secondaryBands() const;
    double offsetDB() const;
    double secondaryOffsetDB() const;
    QVariant selectedGraphID() const;
    /// The chain's rate, 48000 Hz when the engine has none.
    double sampleRate() const;

    int bandCount() const;
    QString bandCountText() const { return bandCountText(editing()); }
    QString bandCountText(SeparateLRChannel channel) const;
    bool canAddBand() const { return bandCount() < kMaxBands; }
    QString addBandHelp() const;
    double preampDB() const;
    void setPreampDB(double preampDB);
    QString preampText() const { return preampText(editing()); }
    QString preampText(SeparateLRChannel channel) const;
    QString preampLabel() const;
    QString preampAccessibleLabel() const;
    /// Both channels without an audible shape: preamps exactly 0 and every enabled band
    /// a peak or shelf at exactly 0 dB.
    bool isFlat() const;
    /// Both channels flat write nothing worth a file.
    bool canExport() const { return !isFlat(); }
    QString emptyText() const;
    QString noticeText() const;
    QString linkHelp() const;
    QString switchHelp() const;
    std::optional<QUuid> selectedBandID() const { return selected_; }

    std::optional<ParametricBand> band(const QUuid& id, SeparateLRChannel channel) const;
    /// Appends the default band (1 kHz, 0 dB, Q 1) to the channel; none at 24 bands.
    std::optional<QUuid> addBand(SeparateLRChannel channel);
    void setType(FilterType type, const QUuid& id, SeparateLRChannel channel);
    static QString frequencyText(double frequency);
    static QString accessibilityText(const ParametricBand& band, SeparateLRChannel channel);

    LRBandRows* rows() { return &rows_; }
    design::SpectrumFeed* spectrum() { return &spectrum_; }
    design::EngineStatus* engine() { return &engine_; }
    bool onScreen() const { return onScreen_; }
    void setOnScreen(bool onScreen);

    Q_INVOKABLE void addBandToEditing();
    Q_INVOKABLE void selectGraphBand(int id);
    /// The graph's drag of a handle: graph id (position + 1), the other ear's dashed
    /// handle or the edited one's, frequency in Hz and gain in dB.
    Q_INVOKABLE void dragGraphBand(int id, double frequency, double gainDB, bool secondary);
    Q_INVOKABLE void reset();
    Q_INVOKABLE void selectBand(const QString& id);
    Q_INVOKABLE void setBandType(const QString& id, int type);
    Q_INVOKABLE void commitFrequency(const QString& id, double frequency);
    Q_INVOKABLE void commitLogFrequency(const QString& id, double log10Frequency);
    Q_INVOKABLE void commitGain(const QString& id, double gainDB);
    Q_INVOKABLE void commitQ(const QString& id, double q);
    Q_INVOKABLE void toggleSolo(const QString& id);
    Q_INVOKABLE void toggleEnabled(const QString& id);
    Q_INVOKABLE void removeBand(const QString& id);
    Q_INVOKABLE void commitPreamp(double preampDB);
    Q_INVOKABLE QStringList filterTypeTitles() const;

Q_SIGNALS:
    void changed();
    void onScreenChanged();

private:
    void onControlChanged();
    void refreshSpectrum();
    template <class Edit>
    void editField(const QString& id, Edit&& edit);

    SeparateLRControl& control_;
    LRBandRows rows_;
    design::SpectrumFeed spectrum_;
    design::EngineStatus engine_;
    SeparateLRChannel focused_ = SeparateLRChannel::left;
    std::optional<QUuid> selected_;
    bool onScreen_ = false;
    EQImporter* importer_ = nullptr;
    design::EQExportPanel* exporter_ = nullptr;
    design::EQExportPanel* leftExporter_ = nullptr;
    design::EQExportPanel* rightExporter_ = nullptr;
};

} // namespace tavrin::pages::equalizer
