#pragma once

#include "pages/KeyedRowsModel.h"
#include "pages/mixer/AppMixerControl.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <functional>
#include <set>
#include <vector>

namespace tavrin::pages::mixer {

class AppMixerViewModel;

/// One band of an application's equalizer: its index in the ten gains, its centre and
/// the texts shown under its slider and spoken for it.
struct AppEQBand {
    int id = 0;
    double frequency = 0;
    QString shortLabel;
    QString accessibilityName;
};

/// What one row of the app mixer shows; compared to find the rows that changed.
struct AppMixerRow {
    QString key;
    /// The capture's entry the row shows.
    MixerApp app;
    QString name;
    QString iconSource;
    bool isSystemBucket = false;
    bool isActive = false;
    double volume = 1.0;
    bool isMuted = false;
    bool isSoloed = false;
    bool isFlat = true;
    bool isExpanded = false;
    QString stateText;
    QString volumeLabel;
    QString volumeReadout;
    std::optional<QString> sendStatus;
    QString sendHelp;
    std::optional<QString> sentOutputUID;
    std::vector<double> gains;
    QStringList gainTexts;
    QStringList gainLabels;

    bool operator==(const AppMixerRow&) const = default;
};

// moc is shown the list model the row template derives from: the QML type registry
// cannot resolve a template base (Qt 6.8 warns of it), and the meta-object is the list
// model's either way, since the template adds none.
#ifdef Q_MOC_RUN
#define TAVRIN_APP_MIXER_ROWS_BASE QAbstractListModel
#else
#define TAVRIN_APP_MIXER_ROWS_BASE KeyedRowsModel<AppMixerRow>
#endif
/// The applications that play, one row per entry of the capture's list, in its order,
/// with everything a row shows. The capture's changes move, insert and remove rows in
/// place, and level changes update only the rows that differ, so a row's controls (a
/// fader under the pointer) survive them. [main thread]
class AppMixerAppsModel : public TAVRIN_APP_MIXER_ROWS_BASE {
#undef TAVRIN_APP_MIXER_ROWS_BASE
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its view model")

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        NameRole,
        IconSourceRole,
        IsSystemBucketRole,
        IsActiveRole,
        VolumeRole,
        IsMutedRole,
        IsSoloedRole,
        IsFlatRole,
        IsSentRole,
        IsExpandedRole,
        StateTextRole,
        VolumeLabelRole,
        VolumeReadoutRole,
        SendStatusRole,
        SendHelpRole,
        SentOutputUIDRole,
        GainsRole,
        GainTextsRole,
        GainLabelsRole,
    };

    using Row = AppMixerRow;

    explicit AppMixerAppsModel(AppMixerViewModel& owner);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Brings the rows to the capture's list: removes the rows that left, moves the
    /// ones that changed place, inserts the new ones, updates the ones that differ.
    void sync(const std::vector<MixerApp>& apps);
    /// Rebuilds each row's values and reports the rows that differ.
    void refresh();

private:
    AppMixerViewModel& owner_;
};

/// The app mixer page's model: the mixing and remembering switches, the notices that
/// say why per-app mixing is not running or why a send failed, the list of
/// applications and every gesture a row makes. It keeps only the page's own state
/// (which equalizer strips are open); everything else is read from the control when
/// asked. [main thread]
class AppMixerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool isMixingEnabled READ isMixingEnabled WRITE setMixingEnabled NOTIFY
                   isMixingEnabledChanged)
    Q_PROPERTY(bool rememberLevels READ rememberLevels WRITE setRememberLevels NOTIFY
                   rememberLevelsChanged)
    Q_PROPERTY(QString availabilityTitle READ availabilityTitleText NOTIFY availabilityTitleChanged)
    Q_PROPERTY(
        QString availabilityDetail READ availabilityDetailText NOTIFY availabilityDetailChanged)
    Q_PROPERTY(
        bool hasAvailabilityNotice READ hasAvailabilityNotice NOTIFY hasAvailabilityNoticeChanged)
    Q_PROPERTY(bool needsCapturePermission READ needsCapturePermission NOTIFY
                   needsCapturePermissionChanged)
    Q_PROPERTY(bool showsAllowCaptureButton READ showsAllowCaptureButton NOTIFY
                   showsAllowCaptureButtonChanged)
    Q_PROPERTY(
        bool isAvailabilityWarning READ isAvailabilityWarning NOTIFY isAvailabilityWarningChanged)
    Q_PROPERTY(QString noticeSymbol READ noticeSymbol NOTIFY noticeSymbolChanged)
    Q_PROPERTY(QString sendNotice READ sendNoticeText NOTIFY sendNoticeChanged)
    Q_PROPERTY(bool hasSendNotice READ hasSendNotice NOTIFY hasSendNoticeChanged)
    Q_PROPERTY(QString activeCountText READ activeCountText NOTIFY appsChanged)
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(bool isListEmpty READ isListEmpty NOTIFY appsChanged)
    Q_PROPERTY(bool canClearLevels READ canClearLevels NOTIFY canClearLevelsChanged)
    Q_PROPERTY(QVariantList sendTargets READ sendTargetList NOTIFY sendTargetsChanged)
    Q_PROPERTY(QVariantList eqBands READ eqBandList CONSTANT)
    Q_PROPERTY(tavrin::pages::mixer::AppMixerAppsModel* apps READ apps CONSTANT)

public:
    /// One output an application can be sent to.
    struct SendTarget {
        QString id;
        QString name;
        QString systemImage;
        bool operator==(const SendTarget&) const = default;
    };

    /// `control` outlives the model.
    explicit AppMixerViewModel(AppMixerControl& control, QObject* parent = nullptr);
    ~AppMixerViewModel() override;

    bool isMixingEnabled() const;
    void setMixingEnabled(bool on);
    bool rememberLevels() const;
    void setRememberLevels(bool on);

    std::optional<QString> availabilityTitle() const;
    std::optional<QString> availabilityDetail() const;
    QString availabilityTitleText() const { return availabilityTitle().value_or(QString()); }
    QString availabilityDetailText() const { return availabilityDetail().value_or(QString()); }
    bool hasAvailabilityNotice() const { return availabilityTitle().has_value(); }
    bool needsCapturePermission() const;
    /// The permission is missing and asking grants it here: the notice offers setup's own
    /// step, "Allow System Audio Access".
    bool showsAllowCaptureButton() const;
    bool isAvailabilityWarning() const;
    /// The notices' symbol: a lock while the capture waits for permission.
    QString noticeSymbol() const;
    QString sendNoticeText() const;
    bool hasSendNotice() const;
    /// The number of entries playing now (the system-and-other entry too), "N active".
    QString activeCountText() const;
    bool isCapturing() const;
    /// No application but the system-and-other entry is listed.
    bool isListEmpty() const;
    bool canClearLevels() const;

    QString volumeLabel(const QString& key) const;
    std::vector<SendTarget> sendTargets() const;
    QVariantList sendTargetList() const;
    static QString systemImage(TransportType kind);
    /// The name of the output the application is sent to; "another output" when that
    /// output is gone; none while it plays in the main mix.
    std::optional<QString> sendStatusText(const QString& key) const;
    /// The row's state line.
    QString stateText(const MixerApp& app) const;

    static const std::vector<AppEQBand>& eqBands();
    QVariantList eqBandList() const;
    /// A band's spoken gain: "0 dB" near zero, else signed with one decimal.
    static QString gainLabel(double gainDB);
    /// A band's read-out: "0.0" when it rounds to zero, else signed with one decimal.
    static QString gainReadout(double gainDB);
    static QString shortLabel(double frequency);
    static QString spokenFrequency(double frequency);

    AppMixerAppsModel* apps() { return &apps_; }
    /// The level stored for the key, or the default level.
    const AppLevel& level(const QString& key) const;
    bool isExpanded(const QString& key) const { return expanded_.count(key) != 0; }
    AppMixerAppsModel::Row rowFor(const MixerApp& app) const;

    /// The page registers itself as a viewer of the live list while it is shown; the
    /// model gives back what it registered when it goes.
    Q_INVOKABLE void pageShown();
    Q_INVOKABLE void pageHidden();
    /// Asks for the capture permission as setup does, where asking can grant it.
    Q_INVOKABLE void allowCapture();
    Q_INVOKABLE void clearLevels();

    // A row's gestures, by the entry's key.
    Q_INVOKABLE void setVolume(const QString& key, double volume);
    Q_INVOKABLE void toggleMute(const QString& key);
    Q_INVOKABLE void toggleSolo(const QString& key);
    Q_INVOKABLE void setEQGain(const QString& key, int band, double gainDB);
    Q_INVOKABLE void flattenEQ(const QString& key);
    /// Back to the main mix, also for an application that is not sent.
    Q_INVOKABLE void chooseMainMix(const QString& key);
    Q_INVOKABLE void sendTo(const QString& key, const QString& outputUID);
    /// Opens or closes the application's equalizer strip (kept while the page lives,
    /// also for an application that is not listed).
    Q_INVOKABLE void toggleEQ(const QString& key);

Q_SIGNALS:
    void isMixingEnabledChanged();
    void rememberLevelsChanged();
    void availabilityTitleChanged();
    void availabilityDetailChanged();
    void hasAvailabilityNoticeChanged();
    void needsCapturePermissionChanged();
    void showsAllowCaptureButtonChanged();
    void isAvailabilityWarningChanged();
    void noticeSymbolChanged();
    void sendNoticeChanged();
    void hasSendNoticeChanged();
    void isCapturingChanged();
    void canClearLevelsChanged();
    void sendTargetsChanged();
    void appsChanged();

private:
    /// What the page's properties show, compared after each change of the control so
    /// that only the properties that changed notify.
    struct Shown {
        bool isMixingEnabled;
        bool rememberLevels;
        QString availabilityTitle;
        QString availabilityDetail;
        bool hasAvailabilityNotice;
        bool needsCapturePermission;
        bool showsAllowCaptureButton;
        bool isAvailabilityWarning;
        QString noticeSymbol;
        QString sendNotice;
        bool hasSendNotice;
        bool isCapturing;
        bool canClearLevels;
        QVariantList sendTargets;
    };
    Shown shown() const;
    void notifyChanges();

    const MixerApp* entry(const QString& key) const;
    void storeSection(const std::function<void(AppMixerState&)>& edit);

    AppMixerControl& control_;
    AppMixerAppsModel apps_;
    std::set<QString> expanded_;
    int viewers_ = 0;
    Shown shown_;
};

} // namespace tavrin::pages::mixer
