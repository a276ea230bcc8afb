#include "pages/routing/RoutingViewModel.h"

#include "design/ValueFormat.h"
#include "devices/TransportType.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/workspace/ProgramFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::routing {

namespace {

const QString kVirtualPrefix = QString::fromLatin1(RoutingSourceKind::virtualDevicePrefix);

QVariantMap button(const QString& action, const QString& text, const QString& help = {}) {
    return {{"action", action}, {"text", text}, {"help", help}};
}

/// The device a "tavrin-vdev:" identifier names, or none.
std::optional<QUuid> virtualTarget(const RoutingSourceKind& kind) {
    if (kind.kind() != RoutingSourceKind::Case::inputDevice ||
        !kind.uid().startsWith(kVirtualPrefix))
        return std::nullopt;
    const QUuid id = QUuid::fromString(kind.uid().mid(kVirtualPrefix.size()));
    if (id.isNull())
        return std::nullopt;
    return id;
}

const VirtualDevice* findDevice(const RoutingState& routing, const QUuid& id) {
    for (const auto& device : routing.devices)
        if (device.id == id)
            return &device;
    return nullptr;
}

bool contains(const ChannelMatrix& matrix, int channel) {
    return std::any_of(matrix.begin(), matrix.end(), [&](const std::vector<int>& row) {
        return std::find(row.begin(), row.end(), channel) != row.end();
    });
}

bool rowFilled(const ChannelMatrix& matrix, int row) {
    return row >= 0 && row < static_cast<int>(matrix.size()) && !matrix[row].empty();
}

/// The monitor of `device` with that key (its id), or null.
const MonitorTap* shownMonitor(const VirtualDevice* device, const QString& key) {
    const QUuid id = QUuid::fromString(key);
    if (!device || id.isNull())
        return nullptr;
    for (const MonitorTap& monitor : device->monitors)
        if (monitor.id == id)
            return &monitor;
    return nullptr;
}
} // namespace

RoutingViewModel::RoutingViewModel(RoutingControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , devices_({"key", "name", "symbol", "isShown"})
    , sources_({"key",          "name",     "symbol",     "tint",    "active",     "isOn",
                "muted",        "volume",   "volumeText", "bass",    "mids",       "treble",
                "flat",         "channels", "note",       "warning", "showsLevel", "channelChoices",
                "channelCount", "problem",  "expanded"})
    , outputs_({"key", "title", "channels"})
    , monitors_({"key", "name", "symbol", "isOn", "muted", "volume", "volumeText", "channels",
                 "eqSummary", "eqEffective", "problem", "expanded"})
    , sourceChoices_({"key", "section", "firstInSection", "icon", "image", "title"})
    , monitorChoices_({"key", "section", "firstInSection", "icon", "image", "title"})
    , banners_({"key", "icon", "tint", "title", "detail", "buttons"})
    , connectChoices_({"key", "channel", "title", "ticked"}) {
    connect(&control_, &RoutingControl::changed, this, &RoutingViewModel::refresh);
    refresh();
}

// --- Labels --------------------------------------------------------------------------------

QString RoutingViewModel::gainText(double gainDB) {
    return design::formatGain(gainDB);
}

QString RoutingViewModel::volumeText(double volume) {
    const double percent = std::round(volume * 100); // std::round rounds halves away from 0
    return tr("%1%").arg(static_cast<long long>(percent));
}

QString RoutingViewModel::channelNumberLabel(int index) {
    if (index == 0)
        return tr("1 (L)");
    if (index == 1)
        return tr("2 (R)");
    return QString::number(index + 1);
}

QString RoutingViewModel::outputChannelName(int index) {
    if (index == 0)
        return tr("Channel 1 (L)");
    if (index == 1)
        return tr("Channel 2 (R)");
    return tr("Channel %1").arg(index + 1);
}

QString RoutingViewModel::channelGroupName(const std::vector<int>& channels) {
    if (channels.size() == 2)
        return tr("Channels %1 & %2").arg(channels[0] + 1).arg(channels[1] + 1);
    return tr("Channel %1").arg(channels.empty() ? 1 : channels[0] + 1);
}

namespace {
bool bandHasEffect(const ParametricBand& band) {
    switch (band.type) {
    case FilterType::lowpass:
    case FilterType::highpass:
    case FilterType::notch:
    case FilterType::bandpass:
        return true;
    default:
        return band.gainDB != 0;
    }
}
} // namespace

bool RoutingViewModel::isEQEffective(const std::optional<ExpertEQParams>& eq) {
    if (!eq)
        return false;
    if (eq->preampDB != 0)
        return true;
    return std::any_of(eq->bands.begin(), eq->bands.end(),
                       [](const ParametricBand& b) { return b.isEnabled && bandHasEffect(b); });
}

QString RoutingViewModel::eqSummary(const MonitorTap& monitor) {
    long long count = 0;
    if (monitor.eq) {
        const auto& bands = monitor.eq->bands;
        const long long enabled =
            std::count_if(bands.begin(), bands.end(), [](const auto& b) { return b.isEnabled; });
        count = (monitor.eq->preampDB != 0 || isEQEffective(monitor.eq)) ? enabled : 0;
    }
    if (count == 0)
        return tr("Flat");
    if (count == 1)
        return tr("1 band");
    return tr("%1 bands").arg(count);
}

QString RoutingViewModel::virtualDeviceUID(const QUuid& id) {
    return kVirtualPrefix + id.toString(QUuid::WithoutBraces).toUpper();
}

const std::vector<RoutingViewModel::SpecialSource>& RoutingViewModel::specialSources() {
    static const std::vector<SpecialSource> table = {
        {tr("GNOME Shell (alerts, notifications)"), "/usr/bin/gnome-shell", "bell.badge"},
        {tr("Plasma Shell (volume feedback)"), "/usr/bin/plasmashell", "bell.badge"},
        {tr("Event Sounds (canberra-gtk-play)"), "/usr/bin/canberra-gtk-play",
         "speaker.wave.2.bubble"},
        {tr("Speech Dispatcher (spoken text, Orca)"), "/usr/bin/speech-dispatcher", "text.bubble"},
    };
    return table;
}

namespace {
const RoutingViewModel::SpecialSource* special(const QString& bundleID) {
    for (const auto& row : RoutingViewModel::specialSources())
        if (row.bundleID == bundleID)
            return &row;
    return nullptr;
}
} // namespace

QString RoutingViewModel::symbolName(const RoutingSourceKind& kind) {
    switch (kind.kind()) {
    case RoutingSourceKind::Case::app:
        if (const auto* row = special(kind.bundleID()))
            return row->systemImage;
        return QStringLiteral("app.dashed");
    case RoutingSourceKind::Case::inputDevice:
        return kind.uid().startsWith(kVirtualPrefix) ? QStringLiteral("rectangle.3.group.bubble")
                                                     : QStringLiteral("waveform.circle");
    case RoutingSourceKind::Case::passThru:
        return QStringLiteral("arrow.right.circle");
    case RoutingSourceKind::Case::systemOther:
        return QStringLiteral("rectangle.3.group");
    case RoutingSourceKind::Case::masterMix:
        return QStringLiteral("slider.horizontal.3");
    case RoutingSourceKind::Case::unknown:
        break;
    }
    return QStringLiteral("questionmark.circle");
}

QString RoutingViewModel::tintName(const RoutingSourceKind& kind) {
    switch (kind.kind()) {
    case RoutingSourceKind::Case::inputDevice:
        return QStringLiteral("blue");
    case RoutingSourceKind::Case::passThru:
        return QStringLiteral("teal");
    case RoutingSourceKind::Case::systemOther:
        return QStringLiteral("purple");
    case RoutingSourceKind::Case::masterMix:
        return QStringLiteral("green");
    default:
        return QStringLiteral("secondary");
    }
}

// --- Reads ---------------------------------------------------------------------------------

QString RoutingViewModel::displayName(const RoutingSourceKind& kind) const {
    switch (kind.kind()) {
    case RoutingSourceKind::Case::app: {
        const QString bundleID = kind.bundleID();
        if (const auto* row = special(bundleID))
            return row->name;
        for (const auto& app : control_.runningApplications())
            if (app.bundleID == bundleID && !app.name.isEmpty())
                return app.name;
        for (const auto& app : control_.capturedApps())
            if (!app.isSystemBucket && app.bundleID == bundleID)
                return app.name;
        return bundleID;
    }
    case RoutingSourceKind::Case::inputDevice: {
        if (kind.uid().startsWith(kVirtualPrefix)) {
            const auto target = virtualTarget(kind);
            const VirtualDevice* device =
                target ? findDevice(control_.routing(), *target) : nullptr;
            return device ? device->name : tr("Virtual Device");
        }
        for (const auto& device : control_.outputDevices())
            if (QString::fromStdString(device.uid) == kind.uid())
                return QString::fromStdString(device.name);
        return tr("Audio Device");
    }
    case RoutingSourceKind::Case::passThru:
        return tr("Pass-Thru");
    case RoutingSourceKind::Case::systemOther:
        return tr("System & Other Audio");
    case RoutingSourceKind::Case::masterMix:
        return tr("Tavrin Processed Mix");
    case RoutingSourceKind::Case::unknown:
        break;
    }
    return tr("Unknown Source");
}

bool RoutingViewModel::isSourceActive(const RoutingSourceKind& kind) const {
    switch (kind.kind()) {
    case RoutingSourceKind::Case::app:
        for (const auto& app : control_.capturedApps())
            if (!app.isSystemBucket && app.bundleID == kind.bundleID())
                return app.isActive;
        return false;
    case RoutingSourceKind::Case::systemOther:
        for (const auto& app : control_.capturedApps())
            if (app.isSystemBucket)
                return app.isActive;
        return false;
    case RoutingSourceKind::Case::masterMix:
        return control_.isEngineRunning();
    default:
        return false;
    }
}

int RoutingViewModel::availableChannelCount(const RoutingSource& source,
                                            const VirtualDevice& device) const {
    const int n = device.channelCount;
    if (source.kind.kind() == RoutingSourceKind::Case::inputDevice) {
        if (source.kind.uid().startsWith(kVirtualPrefix)) {
            const auto target = virtualTarget(source.kind);
            const VirtualDevice* other = target ? findDevice(control_.routing(), *target) : nullptr;
            return std::min({n, kMaxSourceChannels, other ? other->channelCount : 2});
        }
        if (const auto inputs = control_.inputChannelCount(source.kind.uid()))
            return std::min({n, kMaxSourceChannels, std::max(*inputs, 1)});
    }
    return std::min(n, 2);
}

std::vector<RunningApp> RoutingViewModel::addableApps(const VirtualDevice& device) const {
    QSet<QString> taken;
    for (const auto& source : device.sources)
        if (source.kind.kind() == RoutingSourceKind::Case::app)
            taken.insert(source.kind.bundleID());
    std::vector<RunningApp> result;
    for (const auto& app : control_.runningApplications())
        if (!taken.contains(app.bundleID) && !special(app.bundleID))
            result.push_back(app);
    return result;
}

std::vector<RoutingViewModel::SpecialSource>
RoutingViewModel::addableSpecialSources(const VirtualDevice& device) const {
    std::vector<SpecialSource> result;
    for (const auto& row : specialSources())
        if (!device.appSource(row.bundleID))
            result.push_back(row);
    return result;
}

std::vector<AudioOutputDevice> RoutingViewModel::addableDevices(const VirtualDevice& device) const {
    QSet<QString> taken;
    for (const auto& source : device.sources)
        if (source.kind.kind() == RoutingSourceKind::Case::inputDevice &&
            !source.kind.uid().startsWith(kVirtualPrefix))
            taken.insert(source.kind.uid());
    std::vector<AudioOutputDevice> result;
    for (const auto& output : control_.outputDevices())
        if (!taken.contains(QString::fromStdString(output.uid)) &&
            !QString::fromStdString(output.name)
                 .startsWith(QLatin1String("CADefaultDeviceAggregate")))
            result.push_back(output);
    return result;
}

std::vector<VirtualDevice>
RoutingViewModel::addableVirtualDevices(const VirtualDevice& device) const {
    const RoutingState& routing = control_.routing();
    QSet<QString> taken;
    for (const auto& source : device.sources)
        if (source.kind.kind() == RoutingSourceKind::Case::inputDevice)
            taken.insert(source.kind.uid());
    // Whether `from` already takes sound from `device`, directly or through others.
    const auto reaches = [&](const VirtualDevice& from) {
        QSet<QUuid> seen;
        std::vector<QUuid> queue{from.id};
        while (!queue.empty()) {
            const QUuid id = queue.back();
            queue.pop_back();
            if (id == device.id)
                return true;
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (const VirtualDevice* d = findDevice(routing, id))
                for (const auto& source : d->sources)
                    if (const auto target = virtualTarget(source.kind))
                        queue.push_back(*target);
        }
        return false;
    };
    std::vector<VirtualDevice> result;
    for (const auto& other : routing.devices)
        if (other.id != device.id && !taken.contains(virtualDeviceUID(other.id)) && !reaches(other))
            result.push_back(other);
    return result;
}

std::vector<AudioOutputDevice>
RoutingViewModel::addableMonitorDevices(const VirtualDevice& device) const {
    QSet<QString> taken;
    for (const auto& monitor : device.monitors)
        taken.insert(monitor.deviceUID);
    std::vector<AudioOutputDevice> result;
    for (const auto& output : control_.outputDevices())
        if (!taken.contains(QString::fromStdString(output.uid)))
            result.push_back(output);
    return result;
}

bool RoutingViewModel::usesProcessedMix() const {
    for (const auto& device : control_.routing().devices)
        for (const auto& source : device.sources)
            if (source.kind.kind() == RoutingSourceKind::Case::masterMix && source.isEnabled)
                return true;
    return false;
}

QStringList RoutingViewModel::doubledAudioDeviceNames() const {
    QStringList names;
    const auto output = control_.activeOutputUID();
    if (!output)
        return names;
    for (const auto& device : control_.routing().devices) {
        const bool mixes =
            std::any_of(device.sources.begin(), device.sources.end(), [](const RoutingSource& s) {
                return s.kind.kind() == RoutingSourceKind::Case::masterMix && s.isEnabled;
            });
        const bool heard =
            std::any_of(device.monitors.begin(), device.monitors.end(),
                        [&](const MonitorTap& m) { return m.isEnabled && m.deviceUID == *output; });
        if (mixes && heard)
            names << device.name;
    }
    return names;
}

const VirtualDevice* RoutingViewModel::selectedDevice() const {
    const auto& devices = control_.routing().devices;
    if (selectedID_)
        if (const VirtualDevice* device = findDevice(control_.routing(), *selectedID_))
            return device;
    return devices.empty() ? nullptr : &devices.front();
}

// --- Properties ----------------------------------------------------------------------------

bool RoutingViewModel::isRoutingEnabled() const {
    return control_.routing().isEnabled;
}

void RoutingViewModel::setRoutingEnabled(bool on) {
    control_.setRoutingEnabled(on);
}

QString RoutingViewModel::selectedDeviceID() const {
    const VirtualDevice* device = selectedDevice();
    return device ? device->id.toString(QUuid::WithoutBraces) : QString();
}

QString RoutingViewModel::selectedDeviceName() const {
    const VirtualDevice* device = selectedDevice();
    return device ? device->name : QString();
}

bool RoutingViewModel::canCreateDevice() const {
    return static_cast<int>(control_.routing().devices.size()) < kMaxDevices;
}

QString RoutingViewModel::createHelp() const {
    if (static_cast<int>(control_.routing().devices.size()) > kMaxDevices - 1)
        return tr("Up to %1 virtual devices can be published").arg(kMaxDevices);
    return tr("Create a new virtual device");
}

QString RoutingViewModel::deleteMessage() const {
    return tr("“%1”, its sources and monitors are removed. You can’t undo this.")
        .arg(selectedDeviceName());
}

void RoutingViewModel::setShowMonitors(bool show) {
    if (showMonitors_ == show)
        return;
    showMonitors_ = show;
    Q_EMIT changed();
}

QString RoutingViewModel::monitorsToggleTitle() const {
    return showMonitors_ ? tr("Hide Monitors") : tr("Show Monitors");
}

QString RoutingViewModel::monitorsToggleSymbol() const {
    return showMonitors_ ? QStringLiteral("eye.slash") : QStringLiteral("eye");
}

void RoutingViewModel::setPaneWidth(double width) {
    if (!std::isfinite(width) || paneWidth_ == width)
        return;
    paneWidth_ = width;
    Q_EMIT changed();
}

int RoutingViewModel::monitorsPerRow() const {
    const auto m = metrics();
    const int n =
        static_cast<int>((std::max(paneWidth_ - 2 * m.boardPadding, m.sourceColumnWidth) + 12) /
                         (m.sourceColumnWidth + 12));
    return n < 2 ? 1 : n;
}

QString RoutingViewModel::sourcesSubtitle() const {
    const VirtualDevice* device = selectedDevice();
    if (!device || device->sources.empty())
        return tr("None");
    QStringList names;
    for (const auto& source : device->sources)
        names << displayName(source.kind);
    return names.join(QStringLiteral(", "));
}

QString RoutingViewModel::outputsSubtitle() const {
    const VirtualDevice* device = selectedDevice();
    return tr("%1 Channels").arg(device ? device->channelCount : 0);
}

QString RoutingViewModel::monitorsSubtitle() const {
    const VirtualDevice* device = selectedDevice();
    return tr("%1 Devices").arg(device ? static_cast<int>(device->monitors.size()) : 0);
}

bool RoutingViewModel::canAddChannelPair() const {
    const VirtualDevice* device = selectedDevice();
    return device && device->channelCount < VirtualDevice::maxChannelCount;
}

bool RoutingViewModel::canRemoveChannelPair() const {
    const VirtualDevice* device = selectedDevice();
    return device && device->channelCount >= 3;
}

QStringList RoutingViewModel::deviceProblems() const {
    QStringList result;
    const VirtualDevice* device = selectedDevice();
    if (!device || !control_.routing().isEnabled)
        return result;
    for (const auto& problem : control_.status().problems)
        if (problem.device == device->id && !problem.source && !problem.monitor)
            result << problem.sentence;
    return result;
}

QString RoutingViewModel::problemFor(const std::optional<QUuid>& source,
                                     const std::optional<QUuid>& monitor) const {
    const VirtualDevice* device = selectedDevice();
    if (!device || !control_.routing().isEnabled)
        return {};
    QStringList sentences;
    for (const auto& problem : control_.status().problems)
        if (problem.device == device->id && problem.source == source && problem.monitor == monitor)
            sentences << problem.sentence;
    return sentences.join(QLatin1Char('\n'));
}

QVariantList RoutingViewModel::links() const {
    QVariantList result;
    const VirtualDevice* device = selectedDevice();
    if (!device)
        return result;
    const auto link = [&](const PortID& from, const PortID& to) {
        result << QVariantMap{{"from", from.key()}, {"to", to.key()}};
    };
    for (const auto& source : device->sources)
        for (int c = 0; c < static_cast<int>(source.routing.size()); ++c)
            for (int output : source.routing[c])
                link(PortID::sourceOut(source.id, c), PortID::outputIn(output));
    for (const auto& monitor : device->monitors)
        for (int j = 0; j < static_cast<int>(monitor.routing.size()); ++j)
            for (int output : monitor.routing[j])
                link(PortID::outputOut(output), PortID::monitorIn(monitor.id, j));
    return result;
}

QString RoutingViewModel::connectTitle() const {
    const auto port = PortID::parse(editingPort_);
    return port ? tr("Connect %1").arg(channelNumberLabel(port->channel)) : QString();
}

// --- Rows ----------------------------------------------------------------------------------

QList<QVariantMap> RoutingViewModel::deviceRows() const {
    QList<QVariantMap> rows;
    const VirtualDevice* shown = selectedDevice();
    for (const auto& device : control_.routing().devices) {
        const bool isShown = shown && shown->id == device.id;
        rows << QVariantMap{{"key", device.id.toString(QUuid::WithoutBraces)},
                            {"name", device.name},
                            {"symbol", isShown ? "checkmark" : "rectangle.3.group"},
                            {"isShown", isShown}};
    }
    return rows;
}

QList<QVariantMap> RoutingViewModel::sourceRows(const VirtualDevice& device) const {
    QList<QVariantMap> rows;
    const bool systemOtherOn =
        std::any_of(device.sources.begin(), device.sources.end(), [](const RoutingSource& s) {
            return s.kind.kind() == RoutingSourceKind::Case::systemOther && s.isEnabled;
        });
    for (const auto& source : device.sources) {
        QVariantList channels;
        for (int c = 0; c < source.channelCount; ++c)
            channels << QVariantMap{{"label", channelNumberLabel(c)},
                                    {"port", PortID::sourceOut(source.id, c).key()},
                                    {"filled", rowFilled(source.routing, c)}};
        const auto kind = source.kind.kind();
        QString note;
        QString warning;
        if (kind == RoutingSourceKind::Case::passThru)
            note = tr("The Pass-Thru source lets other apps send audio directly into this virtual "
                      "device. The system mixes it in before Tavrin sees it, so volume, mute and "
                      "tone don't apply. Adjust levels in the sending app.");
        if (kind == RoutingSourceKind::Case::masterMix) {
            note = tr("The sound Tavrin is sending to your speakers, after EQ and effects. While "
                      "Tavrin is off this source carries silence.");
            if (systemOtherOn)
                warning = tr("System & Other Audio already carries most of what this mix "
                             "contains, so using both doubles that audio.");
        }
        const int available = availableChannelCount(source, device);
        const bool picker = kind == RoutingSourceKind::Case::inputDevice && available > 2;
        rows << QVariantMap{
            {"key", source.id.toString(QUuid::WithoutBraces)},
            {"name", displayName(source.kind)},
            {"symbol", symbolName(source.kind)},
            {"tint", tintName(source.kind)},
            {"active", isSourceActive(source.kind)},
            {"isOn", source.isEnabled},
            {"muted", source.isMuted},
            {"volume", source.volume},
            {"volumeText", source.isMuted ? QStringLiteral("\u2014") : volumeText(source.volume)},
            {"bass", source.eqBassDB},
            {"mids", source.eqMidsDB},
            {"treble", source.eqTrebleDB},
            {"flat", source.eqBassDB == 0 && source.eqMidsDB == 0 && source.eqTrebleDB == 0},
            {"channels", channels},
            {"note", note},
            {"warning", warning},
            {"showsLevel", kind != RoutingSourceKind::Case::passThru},
            {"channelChoices", picker ? available : 0},
            {"channelCount", std::min(available, source.channelCount)},
            {"problem", problemFor(source.id, std::nullopt)},
            {"expanded", expandedCards_.contains(source.id.toString(QUuid::WithoutBraces))},
        };
    }
    return rows;
}

QList<QVariantMap> RoutingViewModel::outputRows(const VirtualDevice& device) const {
    QList<QVariantMap> rows;
    for (const auto& pair : device.channelPairs()) {
        QVariantList channels;
        for (int ch : pair) {
            const bool fed =
                std::any_of(device.sources.begin(), device.sources.end(),
                            [&](const RoutingSource& s) { return contains(s.routing, ch); });
            const bool played =
                std::any_of(device.monitors.begin(), device.monitors.end(),
                            [&](const MonitorTap& m) { return contains(m.routing, ch); });
            channels << QVariantMap{{"label", outputChannelName(ch)},
                                    {"inPort", PortID::outputIn(ch).key()},
                                    {"outPort", PortID::outputOut(ch).key()},
                                    {"inFilled", fed},
                                    {"outFilled", played}};
        }
        rows << QVariantMap{{"key", QStringLiteral("pair:%1").arg(pair.empty() ? 0 : pair.front())},
                            {"title", channelGroupName(pair)},
                            {"channels", channels}};
    }
    return rows;
}

QList<QVariantMap> RoutingViewModel::monitorRows(const VirtualDevice& device) const {
    QList<QVariantMap> rows;
    const auto outputs = control_.outputDevices();
    for (const auto& monitor : device.monitors) {
        QString name = tr("Output Device");
        QString symbol = QStringLiteral("hifispeaker.2");
        for (const auto& output : outputs)
            if (QString::fromStdString(output.uid) == monitor.deviceUID) {
                name = QString::fromStdString(output.name);
                symbol = QString::fromLatin1(
                    tavrin::symbolName(output.transport).data(),
                    static_cast<int>(tavrin::symbolName(output.transport).size()));
                break;
            }
        QVariantList channels;
        for (int m = 0; m < 2; ++m)
            channels << QVariantMap{{"label", outputChannelName(m)},
                                    {"port", PortID::monitorIn(monitor.id, m).key()},
                                    {"filled", rowFilled(monitor.routing, m)}};
        rows << QVariantMap{
            {"key", monitor.id.toString(QUuid::WithoutBraces)},
            {"name", name},
            {"symbol", symbol},
            {"isOn", monitor.isEnabled},
            {"muted", monitor.isMuted},
            {"volume", monitor.volume},
            {"volumeText", monitor.isMuted ? QStringLiteral("\u2014") : volumeText(monitor.volume)},
            {"channels", channels},
            {"eqSummary", eqSummary(monitor)},
            {"eqEffective", isEQEffective(monitor.eq)},
            {"problem", problemFor(std::nullopt, monitor.id)},
            {"expanded", expandedCards_.contains(monitor.id.toString(QUuid::WithoutBraces))},
        };
    }
    return rows;
}

QList<QVariantMap> RoutingViewModel::sourceChoiceRows(const VirtualDevice& device) const {
    QList<QVariantMap> rows;
    QString section;
    // `image`: the application's own icon where it has one, shown in place of `icon`.
    const auto add = [&](const QString& key, const QString& inSection, const QString& icon,
                         const QString& title, const QString& image = {}) {
        rows << QVariantMap{{"key", key},
                            {"section", inSection},
                            {"firstInSection", rows.isEmpty() || inSection != section},
                            {"icon", icon},
                            {"image", image},
                            {"title", title}};
        section = inSection;
    };
    const auto has = [&](RoutingSourceKind::Case kind) {
        return std::any_of(device.sources.begin(), device.sources.end(),
                           [&](const RoutingSource& s) { return s.kind.kind() == kind; });
    };
    add("select", {}, "folder", tr("Select Application…"));
    if (!has(RoutingSourceKind::Case::passThru))
        add("passThru", {}, "arrow.right.circle", tr("Pass-Thru"));
    if (!has(RoutingSourceKind::Case::masterMix))
        add("masterMix", {}, "slider.horizontal.3", tr("Tavrin Processed Mix"));
    const QString apps = tr("Running Applications");
    for (const auto& app : addableApps(device))
        add("app:" + app.bundleID, apps, "app.dashed", app.name, app.icon);
    const QString system = tr("System Sounds");
    if (!has(RoutingSourceKind::Case::systemOther))
        add("systemOther", system, "rectangle.3.group", tr("System & Other Audio"));
    for (const auto& row : addableSpecialSources(device))
        add("app:" + row.bundleID, system, row.systemImage, row.name);
    const QString audio = tr("Audio Devices");
    for (const auto& output : addableDevices(device)) {
        const auto symbol = tavrin::symbolName(output.transport);
        add("device:" + QString::fromStdString(output.uid), audio,
            QString::fromLatin1(symbol.data(), static_cast<int>(symbol.size())),
            QString::fromStdString(output.name));
    }
    const QString virtuals = tr("Virtual Devices");
    for (const auto& other : addableVirtualDevices(device))
        add("vdev:" + other.id.toString(QUuid::WithoutBraces), virtuals, "rectangle.3.group.bubble",
            other.name);
    return rows;
}

QList<QVariantMap> RoutingViewModel::monitorChoiceRows(const VirtualDevice& device) const {
    QList<QVariantMap> rows;
    for (const auto& output : addableMonitorDevices(device)) {
        const auto symbol = tavrin::symbolName(output.transport);
        rows << QVariantMap{
            {"key", QString::fromStdString(output.uid)},
            {"section", QString()},
            {"firstInSection", false},
            {"icon", QString::fromLatin1(symbol.data(), static_cast<int>(symbol.size()))},
            {"image", QString()},
            {"title", QString::fromStdString(output.name)}};
    }
    return rows;
}

QList<QVariantMap> RoutingViewModel::bannerRows() const {
    QList<QVariantMap> rows;
    if (!control_.routing().isEnabled)
        return rows;
    const RoutingStatus status = control_.status();
    const auto banner = [&](const QString& key, const QString& icon, const QString& tint,
                            const QString& title, const QString& detail, QVariantList buttons) {
        rows << QVariantMap{{"key", key},     {"icon", icon},     {"tint", tint},
                            {"title", title}, {"detail", detail}, {"buttons", buttons}};
    };
    const QString installHelp = tr("Runs the guided driver install without leaving this pane");
    const auto privacyButtons = [&](PrivacyPane pane, const char* action) {
        QVariantList buttons;
        if (control_.hasPrivacySettings(pane))
            buttons << button(QString::fromLatin1(action), tr("Open Privacy Settings…"));
        return buttons;
    };
    using Case = RoutingEngine::Mode::Case;
    const auto& mode = status.mode;
    switch (mode.kind) {
    case Case::inactive:
        break;
    case Case::active: {
        // Where other programs record a virtual device through its monitor, they list it as
        // "Monitor of" its name: the banner says so in those words.
        const bool monitors = control_.recordsThroughMonitor();
        QString title;
        if (status.realizedDevices >= 2)
            title = monitors ? tr("Routing is live: %1 virtual devices are published; in other "
                                  "apps, choose “Monitor of” one of them as the input")
                                   .arg(status.realizedDevices)
                             : tr("Routing is live: %1 virtual devices are published as inputs "
                                  "for other apps")
                                   .arg(status.realizedDevices);
        else
            title = monitors ? tr("Routing is live: in other apps, choose “Monitor of” your "
                                  "virtual device as the input")
                             : tr("Routing is live: select your virtual device as the input in "
                                  "other apps");
        // The master mix is fed beside the lanes, and an app's lane may follow its card's
        // live dot a moment later: a source shown live is never called uncaptured.
        int live = 0;
        for (const auto& device : control_.routing().devices)
            for (const auto& source : device.sources)
                live += source.isEnabled && isSourceActive(source.kind) ? 1 : 0;
        const int mixed = std::max(mode.lanes, live);
        QString detail;
        if (mixed == 0) {
            detail = tr("No sources are captured yet; audio that apps play directly into a "
                        "virtual device still passes through. Add app or input sources to route "
                        "them here.");
        } else {
            const bool oneLane = mixed == 1;
            const int monitors = status.activeMonitors;
            if (monitors < 1)
                detail = (oneLane ? tr("%1 source lane is being mixed.")
                                  : tr("%1 source lanes are being mixed."))
                             .arg(mixed);
            else if (monitors == 1)
                detail = oneLane ? tr("%1 source lane is being mixed, monitored on %2 output.")
                                 : tr("%1 source lanes are being mixed, monitored on %2 output.");
            else
                detail = oneLane ? tr("%1 source lane is being mixed, monitored on %2 outputs.")
                                 : tr("%1 source lanes are being mixed, monitored on %2 outputs.");
            if (monitors >= 1)
                detail = detail.arg(mixed).arg(monitors);
        }
        banner("mode", "dot.radiowaves.left.and.right", "green", title, detail, {});
        break;
    }
    case Case::degraded:
        banner("mode", "lock.shield", "orange", tr("Running without app capture"),
               tr("App sources need Tavrin's system audio access. Hardware inputs and "
                  "direct playback into the virtual devices still flow (%1 active).")
                   .arg(mode.lanes),
               privacyButtons(PrivacyPane::systemAudioRecording, "captureSettings"));
        break;
    case Case::needsMicrophonePermission:
        if (!mode.denied)
            banner("mode", "mic", "orange", tr("Routing is ready and waiting for your permission"),
                   tr("Your virtual devices have an input side so other apps can record them, and "
                      "the system counts opening one as microphone access. Tavrin never reads "
                      "your actual microphone, and it won't ask until you allow it here."),
                   {button("allowMicrophone", tr("Allow Microphone Access"),
                           tr("Asks the system now, and starts your virtual devices as soon as "
                              "you allow it"))});
        else
            banner("mode", "mic", "orange", tr("Routing needs microphone access"),
                   tr("Microphone access is turned off for Tavrin, so your virtual devices are "
                      "staying closed. Your virtual devices have an input side so other apps can "
                      "record them, and the system counts opening one as microphone access. "
                      "Tavrin never reads your actual microphone."),
                   privacyButtons(PrivacyPane::microphone, "microphoneSettings"));
        break;
    case Case::needsDriverUpdate:
        if (control_.isDriverInstalled())
            banner("mode", "exclamationmark.triangle", "orange", tr("Driver update needed"),
                   tr("This routing update adds the virtual input devices to the Tavrin driver. "
                      "Update the audio driver to publish routed audio."),
                   {button("updateDriver", tr("Update Driver…"), installHelp)});
        else
            banner("mode", "exclamationmark.triangle", "orange",
                   tr("Routing needs the audio driver"),
                   tr("The virtual devices other apps select as an input live in Tavrin's audio "
                      "driver. Installing it takes about a minute."),
                   {button("installDriver", tr("Install Driver…"), installHelp)});
        break;
    case Case::failed:
        banner("mode", "exclamationmark.triangle", "orange", tr("Routing could not start"),
               mode.message, {});
        break;
    }
    if (status.wantsNewerDriver && mode.kind == Case::active) {
        const QString detail =
            status.unrealizedDeviceNames.isEmpty()
                ? tr("Multiple devices, wider buses and chained devices need the updated audio "
                     "driver.")
                : tr("Not yet published: %1. Update the audio driver to publish additional "
                     "devices.")
                      .arg(status.unrealizedDeviceNames.join(QStringLiteral(", ")));
        banner("driver", "arrow.triangle.2.circlepath", "orange",
               tr("Driver update unlocks the rest of this graph"), detail,
               {button("updateDriver", tr("Update Driver…"), installHelp)});
    }
    const QStringList doubled = doubledAudioDeviceNames();
    if (!doubled.isEmpty())
        banner("doubled", "speaker.wave.2.circle", "orange", tr("You may hear this audio twice"),
               doubled.join(QStringLiteral(", ")) +
                   tr(" carries the Tavrin Processed Mix and monitors to the output Tavrin is "
                      "already playing to, so the routed copy plays on top of the live sound."),
               {});
    if (usesProcessedMix() && !control_.isEngineRunning())
        banner("silent", "power", "secondary", tr("Tavrin is off, so the processed mix is silent"),
               tr("The Tavrin Processed Mix source carries the sound Tavrin sends to your "
                  "speakers. Turn Tavrin on to send audio; the virtual device itself stays "
                  "available."),
               {});
    QStringList sentences;
    for (const auto& problem : status.problems)
        sentences << problem.sentence;
    if (!sentences.isEmpty())
        banner("problems", "exclamationmark.triangle", "orange",
               tr("Part of this routing cannot run; the rest keeps running"),
               sentences.join(QLatin1Char('\n')), {});
    return rows;
}

const ChannelMatrix* RoutingViewModel::editedMatrix(const VirtualDevice& device,
                                                    const PortID& port) const {
    if (port.kind == PortID::Case::sourceOut)
        for (const auto& source : device.sources)
            if (source.id == port.owner)
                return &source.routing;
    if (port.kind == PortID::Case::monitorIn)
        for (const auto& monitor : device.monitors)
            if (monitor.id == port.owner)
                return &monitor.routing;
    return nullptr;
}

QList<QVariantMap> RoutingViewModel::connectRows(const VirtualDevice& device) const {
    QList<QVariantMap> rows;
    const auto port = PortID::parse(editingPort_);
    const ChannelMatrix* matrix = port ? editedMatrix(device, *port) : nullptr;
    if (!matrix)
        return rows;
    const std::vector<int> empty;
    const auto& row =
        port->channel < static_cast<int>(matrix->size()) ? (*matrix)[port->channel] : empty;
    for (int o = 0; o < device.channelCount; ++o)
        rows << QVariantMap{{"key", QString::number(o)},
                            {"channel", o},
                            {"title", outputChannelName(o)},
                            {"ticked", std::find(row.begin(), row.end(), o) != row.end()}};
    return rows;
}

void RoutingViewModel::refresh() {
    // The selection follows the device list: a removed device gives way to the first.
    const VirtualDevice* device = selectedDevice();
    selectedID_ = device ? std::optional<QUuid>(device->id) : std::nullopt;
    if (device && !editingPort_.isEmpty()) {
        const auto port = PortID::parse(editingPort_);
        if (!port || !editedMatrix(*device, *port))
            editingPort_.clear();
    }
    if (!device)
        editingPort_.clear();
    // The editor goes with its monitor (or its device, when another is shown).
    if (!editingMonitorEQ_.isEmpty() && !shownMonitor(device, editingMonitorEQ_))
        closeMonitorEQEditor();
    devices_.setRows(deviceRows());
    sources_.setRows(device ? sourceRows(*device) : QList<QVariantMap>{});
    outputs_.setRows(device ? outputRows(*device) : QList<QVariantMap>{});
    monitors_.setRows(device ? monitorRows(*device) : QList<QVariantMap>{});
    sourceChoices_.setRows(device ? sourceChoiceRows(*device) : QList<QVariantMap>{});
    monitorChoices_.setRows(device ? monitorChoiceRows(*device) : QList<QVariantMap>{});
    banners_.setRows(bannerRows());
    connectChoices_.setRows(device ? connectRows(*device) : QList<QVariantMap>{});
    Q_EMIT changed();
}

// --- Gestures ------------------------------------------------------------------------------

void RoutingViewModel::editShownDevice(const std::function<void(VirtualDevice&)>& edit) {
    if (const VirtualDevice* device = selectedDevice())
        control_.updateVirtualDevice(device->id, edit);
}

void RoutingViewModel::selectDevice(const QString& id) {
    const QUuid uuid = QUuid::fromString(id);
    if (uuid.isNull() || !findDevice(control_.routing(), uuid))
        return;
    selectedID_ = uuid;
    editingPort_.clear();
    refresh();
}

void RoutingViewModel::createVirtualDevice() {
    const auto id = control_.addVirtualDevice();
    selectedID_ = id;
    refresh();
}

void RoutingViewModel::deleteShownDevice() {
    const VirtualDevice* device = selectedDevice();
    if (!device)
        return;
    const QUuid id = device->id;
    selectedID_.reset();
    control_.removeVirtualDevice(id);
    refresh();
}

void RoutingViewModel::renameShownDevice(const QString& name) {
    if (const VirtualDevice* device = selectedDevice())
        control_.renameVirtualDevice(device->id, name);
}

void RoutingViewModel::addChannelPair() {
    if (const VirtualDevice* device = selectedDevice())
        control_.addChannelPair(device->id);
}

void RoutingViewModel::removeChannelPair() {
    if (const VirtualDevice* device = selectedDevice())
        control_.removeChannelPair(device->id);
}

void RoutingViewModel::chooseSource(const QString& key) {
    const VirtualDevice* device = selectedDevice();
    if (!device)
        return;
    const QUuid id = device->id;
    std::optional<RoutingSourceKind> kind;
    if (key == QLatin1String("passThru"))
        kind = RoutingSourceKind::passThru();
    else if (key == QLatin1String("masterMix"))
        kind = RoutingSourceKind::masterMix();
    else if (key == QLatin1String("systemOther"))
        kind = RoutingSourceKind::systemOther();
    else if (key.startsWith(QLatin1String("app:")) && key.size() > 4)
        kind = RoutingSourceKind::app(key.mid(4));
    else if (key.startsWith(QLatin1String("device:")) && key.size() > 7)
        kind = RoutingSourceKind::inputDevice(key.mid(7));
    else if (key.startsWith(QLatin1String("vdev:"))) {
        // Only what the catalogue offers: never itself, never a loop.
        const QUuid other = QUuid::fromString(key.mid(5));
        for (const auto& candidate : addableVirtualDevices(*device))
            if (candidate.id == other)
                kind = RoutingSourceKind::inputDevice(virtualDeviceUID(other));
    }
    if (!kind)
        return;
    control_.updateVirtualDevice(id, [&](VirtualDevice& d) { d.addSourceIfMissing(*kind); });
}

void RoutingViewModel::addApplicationFile(const QUrl& file) {
    if (!file.isLocalFile())
        return;
    // One reader for every pick, so answers land in the order of the picks; never
    // destroyed (quitting must not wait for a slow file system).
    static auto* reader =
        new platform::dispatch::SerialQueue("com.quarrowhill.tavrin.program-files");
    const QString path = file.toLocalFile();
    reader->async([path, self = QPointer<RoutingViewModel>(this)] {
        // Its processes' identifier when they play, so the source hears them.
        std::string problem;
        const auto key = platform::workspace::programKeyOfFile(
            QFile::encodeName(path).toStdString(), nullptr, &problem);
        platform::dispatch::mainQueue().post(
            [self, path, key, problem] {
                if (!self)
                    return;
                const QString refused = problem.empty() ? QString()
                                                        : tr("“%1” can’t be added: %2.")
                                                              .arg(QFileInfo(path).fileName(),
                                                                   QString::fromStdString(problem));
                if (!refused.isEmpty())
                    qWarning("%s", qUtf8Printable(refused));
                if (self->applicationFileProblem_ != refused) {
                    self->applicationFileProblem_ = refused;
                    Q_EMIT self->changed();
                }
                if (!key.empty()) {
                    const QString bundleID = QString::fromStdString(key);
                    self->editShownDevice([&](VirtualDevice& d) {
                        d.addSourceIfMissing(RoutingSourceKind::app(bundleID));
                    });
                }
                Q_EMIT self->applicationFileHandled();
            },
            self.data());
    });
}

void RoutingViewModel::closeMonitorEQEditor() {
    // The last editor stays until another replaces it: a view still showing it while it
    // closes never finds it gone. Its monitor may be gone, which it tolerates.
    editingMonitorEQ_.clear();
}

void RoutingViewModel::editMonitorEQ(const QString& monitorKey) {
    const VirtualDevice* device = selectedDevice();
    const MonitorTap* monitor = shownMonitor(device, monitorKey);
    closeMonitorEQEditor();
    if (monitor) {
        if (auto editor = control_.makeMonitorEQEditor(device->id, monitor->id)) {
            if (monitorEQEditor_)
                monitorEQEditor_->deleteLater();
            editor->setParent(this);
            monitorEQEditor_ = editor.release();
            editingMonitorEQ_ = monitor->id.toString(QUuid::WithoutBraces);
        }
    }
    Q_EMIT changed();
}

void RoutingViewModel::chooseMonitor(const QString& key) {
    const VirtualDevice* device = selectedDevice();
    if (device && !key.isEmpty())
        control_.addMonitor(key, device->id);
}

namespace {
template <class Edit>
std::function<void(VirtualDevice&)> onSource(const QString& id, Edit edit) {
    const QUuid uuid = QUuid::fromString(id);
    return [uuid, edit](VirtualDevice& d) {
        d.updateSource(uuid, edit);
    };
}
template <class Edit>
std::function<void(VirtualDevice&)> onMonitor(const QString& id, Edit edit) {
    const QUuid uuid = QUuid::fromString(id);
    return [uuid, edit](VirtualDevice& d) {
        d.updateMonitor(uuid, edit);
    };
}
} // namespace

void RoutingViewModel::setSourceEnabled(const QString& id, bool on) {
    editShownDevice(onSource(id, [on](RoutingSource& s) { s.setEnabled(on); }));
}

void RoutingViewModel::removeSource(const QString& id) {
    const QUuid uuid = QUuid::fromString(id);
    editShownDevice([uuid](VirtualDevice& d) { d.removeSource(uuid); });
}

void RoutingViewModel::toggleSourceMute(const QString& id) {
    editShownDevice(onSource(id, [](RoutingSource& s) { s.toggleMute(); }));
}

void RoutingViewModel::setSourceVolume(const QString& id, double volume) {
    editShownDevice(onSource(id, [volume](RoutingSource& s) { s.setVolume(volume); }));
}

void RoutingViewModel::setSourceTone(const QString& id, int band, double gainDB) {
    if (band < 0 || band > 2)
        return;
    editShownDevice(onSource(id, [band, gainDB](RoutingSource& s) {
        double gains[3] = {s.eqBassDB, s.eqMidsDB, s.eqTrebleDB};
        gains[band] = gainDB;
        s.setToneEQ(gains[0], gains[1], gains[2]);
    }));
}

void RoutingViewModel::flattenSource(const QString& id) {
    editShownDevice(onSource(id, [](RoutingSource& s) { s.resetToneEQ(); }));
}

void RoutingViewModel::setSourceChannelCount(const QString& id, int count) {
    const int clamped = std::clamp(count, 1, kMaxSourceChannels);
    editShownDevice(onSource(id, [clamped](RoutingSource& s) { s.setChannelCount(clamped); }));
}

void RoutingViewModel::setMonitorEnabled(const QString& id, bool on) {
    editShownDevice(onMonitor(id, [on](MonitorTap& m) { m.setEnabled(on); }));
}

void RoutingViewModel::setCardExpanded(const QString& id, bool expanded) {
    if (expandedCards_.contains(id) == expanded)
        return;
    if (expanded)
        expandedCards_.insert(id);
    else
        expandedCards_.remove(id);
    refresh();
}

void RoutingViewModel::removeMonitor(const QString& id) {
    const QUuid uuid = QUuid::fromString(id);
    editShownDevice([uuid](VirtualDevice& d) { d.removeMonitor(uuid); });
}

void RoutingViewModel::toggleMonitorMute(const QString& id) {
    editShownDevice(onMonitor(id, [](MonitorTap& m) { m.toggleMute(); }));
}

void RoutingViewModel::setMonitorVolume(const QString& id, double volume) {
    editShownDevice(onMonitor(id, [volume](MonitorTap& m) { m.setVolume(volume); }));
}

void RoutingViewModel::openPort(const QString& portKey) {
    editingPort_ = PortID::parse(portKey) ? portKey : QString();
    refresh();
}

void RoutingViewModel::toggleConnection(int outputChannel) {
    const auto port = PortID::parse(editingPort_);
    if (!port)
        return;
    if (port->kind == PortID::Case::sourceOut)
        editShownDevice([&](VirtualDevice& d) {
            d.updateSource(port->owner,
                           [&](RoutingSource& s) { s.toggleRoute(port->channel, outputChannel); });
        });
    else if (port->kind == PortID::Case::monitorIn)
        editShownDevice([&](VirtualDevice& d) {
            d.updateMonitor(port->owner,
                            [&](MonitorTap& m) { m.toggleRoute(port->channel, outputChannel); });
        });
}

void RoutingViewModel::runBannerAction(const QString& action) {
    if (action == QLatin1String("captureSettings"))
        control_.openPrivacySettings(PrivacyPane::systemAudioRecording);
    else if (action == QLatin1String("microphoneSettings"))
        control_.openPrivacySettings(PrivacyPane::microphone);
    else if (action == QLatin1String("allowMicrophone"))
        control_.requestMicrophoneAccess();
    else if (action == QLatin1String("updateDriver"))
        control_.presentDriverInstall(RoutingInstallReason::update);
    else if (action == QLatin1String("installDriver"))
        control_.presentDriverInstall(RoutingInstallReason::routing);
}

} // namespace tavrin::pages::routing

#include "moc_RoutingViewModel.cpp"
