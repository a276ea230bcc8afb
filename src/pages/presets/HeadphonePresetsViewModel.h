#pragma once

#include "pages/presets/HeadphonePresetsControl.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin::pages::presets {

class HeadphonePresetsViewModel;

/// The search results as rows: what each catalogue entry row shows and says.
/// [main thread]
class HeadphoneResultsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        ModelRole,
        SubtitleRole,
        SymbolRole,
        AppliedRole,
        ToolTipRole,
        AccessibleNameRole,
        AccessibleHintRole,
    };

    explicit HeadphoneResultsModel(const HeadphonePresetsViewModel& owner);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<HeadphoneEntry>& entries() const { return entries_; }
    /// Replaces the rows; whether they differ from the old ones.
    bool assign(std::vector<HeadphoneEntry> entries);
    /// The applied marks may have moved.
    void refreshApplied();

private:
    const HeadphonePresetsViewModel& owner_;
    std::vector<HeadphoneEntry> entries_;
};

/// The headphone correction page's model: loads the catalogue off the main thread,
/// answers the search as the user types, tells which entry is applied, and gives the
/// destination and preference tilt cards their texts and commands. [main thread]
class HeadphonePresetsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QAbstractListModel* results READ results CONSTANT)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultsChanged)
    Q_PROPERTY(QString modelCount READ modelCount NOTIFY phaseChanged)
    Q_PROPERTY(QString matchCount READ matchCount NOTIFY resultsChanged)
    Q_PROPERTY(QString matchCountText READ matchCountText NOTIFY resultsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY phaseChanged)
    Q_PROPERTY(bool showsNoMatches READ showsNoMatches NOTIFY resultsChanged)
    Q_PROPERTY(QString noMatchesBlurb READ noMatchesBlurb NOTIFY queryChanged)
    Q_PROPERTY(QString attributionLine READ attributionLine NOTIFY phaseChanged)
    Q_PROPERTY(QUrl sourceLink READ sourceLink NOTIFY phaseChanged)
    Q_PROPERTY(QString destinationNote READ destinationNote CONSTANT)
    Q_PROPERTY(QVariantList destinationItems READ destinationItems CONSTANT)
    Q_PROPERTY(bool hasSourceLink READ hasSourceLink NOTIFY phaseChanged)
    Q_PROPERTY(int destinationIndex READ destinationIndex NOTIFY changed)
    Q_PROPERTY(QString destinationDetail READ destinationDetail NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(double bassDB READ bassDB NOTIFY changed)
    Q_PROPERTY(double trebleDB READ trebleDB NOTIFY changed)
    Q_PROPERTY(QString bassText READ bassText NOTIFY changed)
    Q_PROPERTY(QString trebleText READ trebleText NOTIFY changed)
    Q_PROPERTY(QString bassAccessibleValue READ bassAccessibleValue NOTIFY changed)
    Q_PROPERTY(QString trebleAccessibleValue READ trebleAccessibleValue NOTIFY changed)
    Q_PROPERTY(bool showsReset READ showsReset NOTIFY changed)

public:
    enum class Phase { Loading, Ready, Failed };
    Q_ENUM(Phase)

    /// Largest number of rows a search lists.
    static constexpr int resultLimit = 200;
    /// Tilts are limited to ± this many dB.
    static constexpr double tiltLimitDB = 6.0;

    /// `control` outlives the model. Loads the catalogue at once.
    explicit HeadphonePresetsViewModel(HeadphonePresetsControl& control, QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    const std::shared_ptr<const AutoEQCatalog>& catalog() const { return catalog_; }
    const QString& query() const { return query_; }
    /// Every change recomputes the results at once.
    void setQuery(const QString& query);
    QAbstractListModel* results() { return &results_; }
    const std::vector<HeadphoneEntry>& resultEntries() const { return results_.entries(); }
    int resultCount() const { return results_.rowCount(); }
    /// The number of catalogue entries (not results), "0" without a catalogue: the
    /// count beside "Models", whatever the search.
    QString modelCount() const;
    /// How many models the search matches (the whole catalogue while it is blank).
    QString matchCount() const;
    /// "N matches" while a search is typed (more than the rows listed when it exceeds
    /// them); empty while the search is blank.
    QString matchCountText() const;
    QString subtitle() const;
    bool showsNoMatches() const;
    QString noMatchesBlurb() const;
    QString attributionLine() const;
    /// The catalogue's web page when it is an http or https address; empty otherwise.
    QUrl sourceLink() const;
    static QString destinationNote();
    static QStringList destinationTitles();
    /// The picker's segments: {value: index, label: title}.
    static QVariantList destinationItems();
    bool hasSourceLink() const { return !sourceLink().isEmpty(); }
    /// 1 for the correction layer; 0 for "replaceEqualizer" and any other stored text.
    int destinationIndex() const;
    QString destinationDetail() const;
    QString statusLine() const;
    QString statusSymbol() const;
    double bassDB() const { return control_.tiltBassDB(); }
    double trebleDB() const { return control_.tiltTrebleDB(); }
    QString bassText() const { return tiltText(bassDB()); }
    QString trebleText() const { return tiltText(trebleDB()); }
    QString bassAccessibleValue() const { return tiltAccessibleValue(bassDB()); }
    QString trebleAccessibleValue() const { return tiltAccessibleValue(trebleDB()); }
    bool showsReset() const { return bassDB() != 0.0 || trebleDB() != 0.0; }

    bool isApplied(const HeadphoneEntry& entry) const;

    /// Starts (or restarts) the load; a load still running is superseded.
    Q_INVOKABLE void load();
    /// Applies the row's entry to the stored destination.
    Q_INVOKABLE void apply(int row);
    Q_INVOKABLE void clearQuery() { setQuery(QString()); }
    Q_INVOKABLE void chooseDestination(int index);
    Q_INVOKABLE void setBass(double dB);
    Q_INVOKABLE void setTreble(double dB);
    Q_INVOKABLE void resetTilts();
    Q_INVOKABLE void openImport();
    Q_INVOKABLE void showSoundCorrection();
    /// The licence sheet's body: the licence text, or the fallback sentence.
    Q_INVOKABLE QString licenseSheetText() const;

    static QString formLabel(const QString& form);
    static QString referenceLine(const HeadphoneEntry& entry);
    /// The row's second line: brand, " · " and the reference line; the reference line
    /// alone for an empty brand.
    static QString rowSubtitle(const HeadphoneEntry& entry);
    /// The row's icon: "checkmark" when applied, "airpods" for in-ear and earbud forms,
    /// else "headphones".
    static QString rowSymbol(const HeadphoneEntry& entry, bool applied);
    /// A tilt for its number field: one decimal with sign, "0.0" for a value that rounds
    /// to zero, then " dB".
    static QString tiltText(double dB);
    static QString tiltAccessibleValue(double dB);

Q_SIGNALS:
    void phaseChanged();
    void queryChanged();
    void resultsChanged();
    void changed();

private:
    void finishLoad(std::uint64_t generation, std::shared_ptr<const AutoEQCatalog> catalog);
    void refreshResults();
    HeadphonePresetsControl::Destination shownDestination() const;

    HeadphonePresetsControl& control_;
    HeadphoneResultsModel results_;
    std::size_t matches_ = 0;
    Phase phase_ = Phase::Loading;
    std::shared_ptr<const AutoEQCatalog> catalog_;
    QString query_;
    std::uint64_t loadGeneration_ = 0;
};

} // namespace tavrin::pages::presets
