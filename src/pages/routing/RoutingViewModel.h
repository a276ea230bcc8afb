#pragma once

#include "pages/routing/RoutingControl.h"
#include "pages/routing/RoutingPatch.h"
#include "pages/routing/RoutingRows.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::routing {

/// The routing page's model: the virtual devices, the shown device's columns, cards,
/// links and add catalogues, the status banners and the page's own transient state
/// (selection, monitors shown, measured width, the open port). Lists are row models
/// brought up to date by row whenever routing or its neighbours change; every gesture
/// becomes one routing command on the shown device. [main thread]
class RoutingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool isRoutingEnabled READ isRoutingEnabled WRITE setRoutingEnabled NOTIFY changed)
    Q_PROPERTY(bool hasDevice READ hasDevice NOTIFY changed)
    Q_PROPERTY(QString selectedDeviceID READ selectedDeviceID NOTIFY changed)
    Q_PROPERTY(QString selectedDeviceName READ selectedDeviceName NOTIFY changed)
    Q_PROPERTY(bool canCreateDevice READ canCreateDevice NOTIFY changed)
    Q_PROPERTY(QString createHelp READ createHelp NOTIFY changed)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed)
    Q_PROPERTY(bool showMonitors READ showMonitors WRITE setShowMonitors NOTIFY changed)
    Q_PROPERTY(QString monitorsToggleTitle READ monitorsToggleTitle NOTIFY changed)
    Q_PROPERTY(QString monitorsToggleSymbol READ monitorsToggleSymbol NOTIFY changed)
    Q_PROPERTY(double paneWidth READ paneWidth WRITE setPaneWidth NOTIFY changed)
    Q_PROPERTY(bool compact READ compact NOTIFY changed)
    Q_PROPERTY(double sourceColumnWidth READ sourceColumnWidth NOTIFY changed)
    Q_PROPERTY(double outputColumnWidth READ outputColumnWidth NOTIFY changed)
    Q_PROPERTY(double columnGap READ columnGap NOTIFY changed)
    Q_PROPERTY(double boardPadding READ boardPadding NOTIFY changed)
    Q_PROPERTY(bool showsMonitorsColumn READ showsMonitorsColumn NOTIFY changed)
    Q_PROPERTY(bool showsMonitorsStrip READ showsMonitorsStrip NOTIFY changed)
    Q_PROPERTY(int monitorsPerRow READ monitorsPerRow NOTIFY changed)
    Q_PROPERTY(QString sourcesSubtitle READ sourcesSubtitle NOTIFY changed)
    Q_PROPERTY(QString outputsSubtitle READ outputsSubtitle NOTIFY changed)
    Q_PROPERTY(QString monitorsSubtitle READ monitorsSubtitle NOTIFY changed)
    Q_PROPERTY(bool canAddChannelPair READ canAddChannelPair NOTIFY changed)
    Q_PROPERTY(bool canRemoveChannelPair READ canRemoveChannelPair NOTIFY changed)
    Q_PROPERTY(QStringList deviceProblems READ deviceProblems NOTIFY changed)
    Q_PROPERTY(QVariantList links READ links NOTIFY changed)
    Q_PROPERTY(QString editingPort READ editingPort NOTIFY changed)
    Q_PROPERTY(QString connectTitle READ connectTitle NOTIFY changed)
    Q_PROPERTY(QString editingMonitorEQ READ editingMonitorEQ NOTIFY changed)
    Q_PROPERTY(QString applicationFileProblem READ applicationFileProblem NOTIFY changed)
    // A plain object to the page: the editor's type belongs to the mixer family's module.
    Q_PROPERTY(QObject* monitorEQEditor READ monitorEQEditorObject NOTIFY changed)
    Q_PROPERTY(tavrin::pages::routing::RoutingRows* devices READ devices CONSTANT)
    Q_PROPERTY(tavrin::pages::routing::RoutingRows* sources READ sources CONSTANT)
    Q_PROPERTY(tavrin::pages::routing::RoutingRows* outputs READ outputs CONSTANT)
    Q_PROPERTY(tavrin::pages::routing::RoutingRows* monitors READ monitors CONSTANT)
    Q_PROPERTY(tavrin::pages::routing::RoutingRows* sourceChoices READ sourceChoices CONSTANT)
    Q_PROPERTY(tavrin::pages::routing::RoutingRows* monitorChoices READ monitorChoices CONSTANT)
    Q_PROPERTY(tavrin::pages::routing::RoutingRows* banners READ banners CONSTANT)
    Q_PROPERTY(tavrin::pages::routing::RoutingRows* connectChoices READ connectChoices CONSTANT)

public:
    static constexpr int kMaxDevices = 4;
    static constexpr int kMaxSourceChannels = 8;

    /// `control` outlives the model.
    explicit RoutingViewModel(RoutingControl& control, QObject* parent = nullptr);

    // --- Labels and look (pure) ------------------------------------------------------------
    /// "0 dB" below 0.05 dB in magnitude, else the signed magnitude to one decimal.
    static QString gainText(double gainDB);
    /// Percent, rounded half away from zero.
    static QString volumeText(double volume);
    static QString channelNumberLabel(int index);
    static QString outputChannelName(int index);
    static QString channelGroupName(const std::vector<int>& channels);
    /// Whether a monitor's curve changes the sound at all.
    static bool isEQEffective(const std::optional<ExpertEQParams>& eq);
    static QString eqSummary(const MonitorTap& monitor);
    /// The source UID under which a virtual device feeds another.
    static QString virtualDeviceUID(const QUuid& id);
    static QString symbolName(const RoutingSourceKind& kind);
    /// A colour name of the theme ("secondary", "blue", "teal", "purple", "green").
    static QString tintName(const RoutingSourceKind& kind);
    struct SpecialSource {
        QString name;
        QString bundleID;
        QString systemImage;
    };
    /// The desktop's own programs that play sound but are not applications a user opens
    /// (the shell's alerts and notifications, event sounds, speech), in offer order; keyed
    /// by the program's path, as a running process is on PipeWire.
    static const std::vector<SpecialSource>& specialSources();

    // --- Reads over the routing and its neighbours ------------------------------------------
    QString displayName(const RoutingSourceKind& kind) const;
    bool isSourceActive(const RoutingSourceKind& kind) const;
    int availableChannelCount(const RoutingSource& source, const VirtualDevice& device) const;
    std::vector<RunningApp> addableApps(const VirtualDevice& device) const;
    std::vector<SpecialSource> addableSpecialSources(const VirtualDevice& device) const;
    std::vector<AudioOutputDevice> addableDevices(const VirtualDevice& device) const;
    /// The other devices not yet feeding this one, without those that would close a
    /// loop (a device that already takes sound from this one, directly or not).
    std::vector<VirtualDevice> addableVirtualDevices(const VirtualDevice& device) const;
    std::vector<AudioOutputDevice> addableMonitorDevices(const VirtualDevice& device) const;
    bool usesProcessedMix() const;
    QStringList doubledAudioDeviceNames() const;
    /// The shown device: the selected one, else the first; null with none.
    const VirtualDevice* selectedDevice() const;

    // --- Properties -------------------------------------------------------------------------
    bool isRoutingEnabled() const;
    void setRoutingEnabled(bool on);
    bool hasDevice() const { return selectedDevice() != nullptr; }
    QString selectedDeviceID() const;
    QString selectedDeviceName() const;
    bool canCreateDevice() const;
    QString createHelp() const;
    QString deleteMessage() const;
    bool showMonitors() const { return showMonitors_; }
    void setShowMonitors(bool show);
    QString monitorsToggleTitle() const;
    QString monitorsToggleSymbol() const;
    double paneWidth() const { return paneWidth_; }
    void setPaneWidth(double width);
    bool compact() const { return paneWidth_ > 0 && paneWidth_ < 720; }
    PatchboardMetrics metrics() const { return PatchboardMetrics::make(paneWidth_, showMonitors_); }
    double sourceColumnWidth() const { return metrics().sourceColumnWidth; }
    double outputColumnWidth() const { return metrics().outputColumnWidth; }
    double columnGap() const { return metrics().columnGap; }
    double boardPadding() const { return metrics().boardPadding; }
    bool showsMonitorsColumn() const { return showMonitors_ && !metrics().monitorsBelow; }
    bool showsMonitorsStrip() const { return showMonitors_ && metrics().monitorsBelow; }
    int monitorsPerRow() const;
    QString sourcesSubtitle() const;
    QString outputsSubtitle() const;
    QString monitorsSubtitle() const;
    bool canAddChannelPair() const;
    bool canRemoveChannelPair() const;
    QStringList deviceProblems() const;
    QVariantList links() const;
    QString editingPort() const { return editingPort_; }
    QString connectTitle() const;
    /// The monitor whose equalizer editor is open (its key), or empty.
    QString editingMonitorEQ() const { return editingMonitorEQ_; }
    /// The editor of the monitor being edited (or of the last one edited); null before
    /// the first.
    MonitorEQEditorModel* monitorEQEditor() const { return monitorEQEditor_; }
    QObject* monitorEQEditorObject() const { return monitorEQEditor_; }

    RoutingRows* devices() { return &devices_; }
    RoutingRows* sources() { return &sources_; }
    RoutingRows* outputs() { return &outputs_; }
    RoutingRows* monitors() { return &monitors_; }
    RoutingRows* sourceChoices() { return &sourceChoices_; }
    RoutingRows* monitorChoices() { return &monitorChoices_; }
    RoutingRows* banners() { return &banners_; }
    RoutingRows* connectChoices() { return &connectChoices_; }

    // --- Gestures ---------------------------------------------------------------------------
    Q_INVOKABLE void selectDevice(const QString& id);
    Q_INVOKABLE void createVirtualDevice();
    Q_INVOKABLE void deleteShownDevice();
    Q_INVOKABLE void renameShownDevice(const QString& name);
    Q_INVOKABLE void addChannelPair();
    Q_INVOKABLE void removeChannelPair();
    /// A row of the add-source catalogue, by its key.
    Q_INVOKABLE void chooseSource(const QString& key);
    /// A program picked from disk (an executable, a script, a desktop entry): added under
    /// the identifier its processes have when they play (programKeyOfFile()); a file that
    /// runs no program adds nothing. The file is read on a worker thread (it is outside
    /// input: a FIFO, a device or a giant must not hold the window); the source is added
    /// to the device shown when the answer lands, and `applicationFileHandled` follows. A
    /// file refused for what it is sets `applicationFileProblem`.
    Q_INVOKABLE void addApplicationFile(const QUrl& file);
    /// Why the last picked file was refused ("“x.desktop” isn’t a regular file…"); empty
    /// when it was read.
    QString applicationFileProblem() const { return applicationFileProblem_; }
    Q_INVOKABLE void chooseMonitor(const QString& key);
    Q_INVOKABLE void setSourceEnabled(const QString& id, bool on);
    Q_INVOKABLE void removeSource(const QString& id);
    Q_INVOKABLE void toggleSourceMute(const QString& id);
    Q_INVOKABLE void setSourceVolume(const QString& id, double volume);
    /// Band 0 bass, 1 mids, 2 treble.
    Q_INVOKABLE void setSourceTone(const QString& id, int band, double gainDB);
    Q_INVOKABLE void flattenSource(const QString& id);
    Q_INVOKABLE void setSourceChannelCount(const QString& id, int count);
    Q_INVOKABLE void setMonitorEnabled(const QString& id, bool on);
    Q_INVOKABLE void removeMonitor(const QString& id);
    Q_INVOKABLE void toggleMonitorMute(const QString& id);
    Q_INVOKABLE void setMonitorVolume(const QString& id, double volume);
    /// Opens a port's connect list (closing any other); an empty key closes it.
    Q_INVOKABLE void openPort(const QString& portKey);
    /// Ticks or unticks an output channel for the open port.
    Q_INVOKABLE void toggleConnection(int outputChannel);
    /// Opens the equalizer editor of a monitor of the shown device (closing any other);
    /// an empty key, or a monitor the device does not have, closes it.
    Q_INVOKABLE void editMonitorEQ(const QString& monitorKey);
    /// A banner button, by its action name.
    Q_INVOKABLE void runBannerAction(const QString& action);
    /// A source or monitor card's options, open or closed: kept here by the card's id, so
    /// they stay as left when another device is shown and this one comes back.
    Q_INVOKABLE void setCardExpanded(const QString& id, bool expanded);

Q_SIGNALS:
    void changed();
    /// The answer for a picked file landed (added, refused or naming no program).
    void applicationFileHandled();

private:
    void refresh();
    void closeMonitorEQEditor();
    void editShownDevice(const std::function<void(VirtualDevice&)>& edit);
    QList<QVariantMap> deviceRows() const;
    QList<QVariantMap> sourceRows(const VirtualDevice& device) const;
    QList<QVariantMap> outputRows(const VirtualDevice& device) const;
    QList<QVariantMap> monitorRows(const VirtualDevice& device) const;
    QList<QVariantMap> sourceChoiceRows(const VirtualDevice& device) const;
    QList<QVariantMap> monitorChoiceRows(const VirtualDevice& device) const;
    QList<QVariantMap> bannerRows() const;
    QList<QVariantMap> connectRows(const VirtualDevice& device) const;
    QString problemFor(const std::optional<QUuid>& source,
                       const std::optional<QUuid>& monitor) const;
    /// The routing matrix the open port edits, or null.
    const ChannelMatrix* editedMatrix(const VirtualDevice& device, const PortID& port) const;

    RoutingControl& control_;
    std::optional<QUuid> selectedID_;
    bool showMonitors_ = true;
    double paneWidth_ = 0;
    QString editingPort_;
    QString editingMonitorEQ_;
    QString applicationFileProblem_;
    QSet<QString> expandedCards_;
    /// The open editor, or the last one (kept until replaced, then deleted later, so a
    /// view still bound to it never reads a freed one).
    QPointer<MonitorEQEditorModel> monitorEQEditor_;
    RoutingRows devices_;
    RoutingRows sources_;
    RoutingRows outputs_;
    RoutingRows monitors_;
    RoutingRows sourceChoices_;
    RoutingRows monitorChoices_;
    RoutingRows banners_;
    RoutingRows connectChoices_;
};

} // namespace tavrin::pages::routing
