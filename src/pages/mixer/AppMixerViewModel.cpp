#include "pages/mixer/AppMixerViewModel.h"

#include "design/ValueFormat.h"
#include "pages/AppIcons.h"

#include <QCoreApplication>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin::pages::mixer {

namespace {

QString modelText(const char* text) {
    return QCoreApplication::translate("AppMixerViewModel", text);
}

QString rowText(const char* text) {
    return QCoreApplication::translate("AppMixerRow", text);
}

} // namespace

// --- Rows ----------------------------------------------------------------------------------

AppMixerAppsModel::AppMixerAppsModel(AppMixerViewModel& owner)
    : owner_(owner) {}

QVariant AppMixerAppsModel::data(const QModelIndex& index, int role) const {
    const Row* found = rowAt(index);
    if (!found)
        return {};
    const Row& row = *found;
    switch (role) {
    case KeyRole:
        return row.key;
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case IconSourceRole:
        return row.iconSource;
    case IsSystemBucketRole:
        return row.isSystemBucket;
    case IsActiveRole:
        return row.isActive;
    case VolumeRole:
        return row.volume;
    case IsMutedRole:
        return row.isMuted;
    case IsSoloedRole:
        return row.isSoloed;
    case IsFlatRole:
        return row.isFlat;
    case IsSentRole:
        return row.sentOutputUID.has_value();
    case IsExpandedRole:
        return row.isExpanded;
    case StateTextRole:
        return row.stateText;
    case VolumeLabelRole:
        return row.volumeLabel;
    case VolumeReadoutRole:
        return row.volumeReadout;
    case SendStatusRole:
        return row.sendStatus.value_or(rowText("Main mix"));
    case SendHelpRole:
        return row.sendHelp;
    case SentOutputUIDRole:
        return row.sentOutputUID.value_or(QString());
    case GainsRole: {
        QVariantList gains;
        for (double gain : row.gains)
            gains.append(gain);
        return gains;
    }
    case GainTextsRole:
        return row.gainTexts;
    case GainLabelsRole:
        return row.gainLabels;
    default:
        return {};
    }
}

QHash<int, QByteArray> AppMixerAppsModel::roleNames() const {
    return {
        {KeyRole, "key"},
        {NameRole, "name"},
        {IconSourceRole, "iconSource"},
        {IsSystemBucketRole, "isSystemBucket"},
        {IsActiveRole, "isActive"},
        {VolumeRole, "volume"},
        {IsMutedRole, "isMuted"},
        {IsSoloedRole, "isSoloed"},
        {IsFlatRole, "isFlat"},
        {IsSentRole, "isSent"},
        {IsExpandedRole, "isExpanded"},
        {StateTextRole, "stateText"},
        {VolumeLabelRole, "volumeLabel"},
        {VolumeReadoutRole, "volumeReadout"},
        {SendStatusRole, "sendStatus"},
        {SendHelpRole, "sendHelp"},
        {SentOutputUIDRole, "sentOutputUID"},
        {GainsRole, "gains"},
        {GainTextsRole, "gainTexts"},
        {GainLabelsRole, "gainLabels"},
    };
}

void AppMixerAppsModel::sync(const std::vector<MixerApp>& apps) {
    std::vector<Row> next;
    next.reserve(apps.size());
    for (const MixerApp& app : apps)
        next.push_back(owner_.rowFor(app));
    syncRows(next);
}

void AppMixerAppsModel::refresh() {
    std::vector<Row> next;
    next.reserve(rows().size());
    for (const Row& row : rows())
        next.push_back(owner_.rowFor(row.app));
    syncRows(next);
}

// --- The view model ------------------------------------------------------------------------

AppMixerViewModel::AppMixerViewModel(AppMixerControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , apps_(*this) {
    connect(&control_, &AppMixerControl::changed, this, [this] {
        apps_.refresh();
        notifyChanges();
    });
    connect(&control_, &AppMixerControl::appsChanged, this, [this] {
        apps_.sync(control_.apps());
        Q_EMIT appsChanged();
    });
    apps_.sync(control_.apps());
    shown_ = shown();
}

AppMixerViewModel::Shown AppMixerViewModel::shown() const {
    return {isMixingEnabled(),         rememberLevels(),        availabilityTitleText(),
            availabilityDetailText(),  hasAvailabilityNotice(), needsCapturePermission(),
            showsAllowCaptureButton(), isAvailabilityWarning(), noticeSymbol(),
            sendNoticeText(),          hasSendNotice(),         isCapturing(),
            canClearLevels(),          sendTargetList()};
}

void AppMixerViewModel::notifyChanges() {
    const Shown now = shown();
    const Shown was = std::exchange(shown_, now);
    if (now.isMixingEnabled != was.isMixingEnabled)
        Q_EMIT isMixingEnabledChanged();
    if (now.rememberLevels != was.rememberLevels)
        Q_EMIT rememberLevelsChanged();
    if (now.availabilityTitle != was.availabilityTitle)
        Q_EMIT availabilityTitleChanged();
    if (now.availabilityDetail != was.availabilityDetail)
        Q_EMIT availabilityDetailChanged();
    if (now.hasAvailabilityNotice != was.hasAvailabilityNotice)
        Q_EMIT hasAvailabilityNoticeChanged();
    if (now.needsCapturePermission != was.needsCapturePermission)
        Q_EMIT needsCapturePermissionChanged();
    if (now.showsAllowCaptureButton != was.showsAllowCaptureButton)
        Q_EMIT showsAllowCaptureButtonChanged();
    if (now.isAvailabilityWarning != was.isAvailabilityWarning)
        Q_EMIT isAvailabilityWarningChanged();
    if (now.noticeSymbol != was.noticeSymbol)
        Q_EMIT noticeSymbolChanged();
    if (now.sendNotice != was.sendNotice)
        Q_EMIT sendNoticeChanged();
    if (now.hasSendNotice != was.hasSendNotice)
        Q_EMIT hasSendNoticeChanged();
    if (now.isCapturing != was.isCapturing)
        Q_EMIT isCapturingChanged();
    if (now.canClearLevels != was.canClearLevels)
        Q_EMIT canClearLevelsChanged();
    if (now.sendTargets != was.sendTargets)
        Q_EMIT sendTargetsChanged();
}

AppMixerViewModel::~AppMixerViewModel() {
    while (viewers_ > 0)
        pageHidden();
}

bool AppMixerViewModel::isMixingEnabled() const {
    return control_.appMixer().isEnabled;
}

void AppMixerViewModel::setMixingEnabled(bool on) {
    storeSection([on](AppMixerState& section) { section.isEnabled = on; });
}

bool AppMixerViewModel::rememberLevels() const {
    return control_.appMixer().rememberLevels;
}

void AppMixerViewModel::setRememberLevels(bool on) {
    storeSection([on](AppMixerState& section) { section.rememberLevels = on; });
}

void AppMixerViewModel::storeSection(const std::function<void(AppMixerState&)>& edit) {
    AppMixerState section = control_.appMixer();
    edit(section);
    if (section == control_.appMixer())
        return;
    control_.setAppMixer(section);
}

std::optional<QString> AppMixerViewModel::availabilityTitle() const {
    if (!control_.appMixer().isEnabled)
        return std::nullopt;
    switch (control_.captureMode()) {
    case AppMixerCaptureMode::capturing:
        return std::nullopt;
    case AppMixerCaptureMode::inactive:
        if (control_.isEngineRunning())
            return std::nullopt;
        return modelText("Turn Tavrin on to mix per-app audio");
    case AppMixerCaptureMode::unsupportedOS:
        return modelText("Per-app volume isn't available with this audio server");
    case AppMixerCaptureMode::needsPermission:
        return modelText("Tavrin needs permission to capture app audio");
    case AppMixerCaptureMode::fallbackError:
        return modelText("Per-app capture is unavailable right now");
    }
    return std::nullopt;
}

std::optional<QString> AppMixerViewModel::availabilityDetail() const {
    if (!availabilityTitle())
        return std::nullopt;
    switch (control_.captureMode()) {
    case AppMixerCaptureMode::inactive:
        return modelText("Per-app mixing applies while Tavrin is processing your system audio.");
    case AppMixerCaptureMode::unsupportedOS:
        return modelText(
            "Your audio still plays normally; per-app levels need an audio server that "
            "can capture each app.");
    case AppMixerCaptureMode::needsPermission:
        return modelText("Tavrin isn't allowed to record the sound your apps play, so it can't "
                         "separate them, and these controls do nothing until it is. Your audio "
                         "plays normally meanwhile.");
    case AppMixerCaptureMode::fallbackError:
        return modelText(
            "Your audio still plays normally. Tavrin will retry per-app capture automatically.");
    case AppMixerCaptureMode::capturing:
        break;
    }
    return std::nullopt;
}

bool AppMixerViewModel::needsCapturePermission() const {
    return control_.appMixer().isEnabled &&
           control_.captureMode() == AppMixerCaptureMode::needsPermission;
}

bool AppMixerViewModel::showsAllowCaptureButton() const {
    return needsCapturePermission() && control_.canAskForCapture();
}

bool AppMixerViewModel::isAvailabilityWarning() const {
    if (!control_.appMixer().isEnabled)
        return false;
    const AppMixerCaptureMode mode = control_.captureMode();
    return mode == AppMixerCaptureMode::unsupportedOS ||
           mode == AppMixerCaptureMode::needsPermission ||
           mode == AppMixerCaptureMode::fallbackError;
}

QString AppMixerViewModel::noticeSymbol() const {
    return control_.captureMode() == AppMixerCaptureMode::needsPermission
               ? QStringLiteral("lock.shield")
               : QStringLiteral("info.circle");
}

QString AppMixerViewModel::sendNoticeText() const {
    return control_.sendNotice().value_or(QString());
}

bool AppMixerViewModel::hasSendNotice() const {
    return control_.sendNotice().has_value();
}

QString AppMixerViewModel::activeCountText() const {
    const auto& apps = control_.apps();
    const auto active =
        std::count_if(apps.begin(), apps.end(), [](const MixerApp& app) { return app.isActive; });
    return modelText("%1 active").arg(active);
}

bool AppMixerViewModel::isCapturing() const {
    return control_.captureMode() == AppMixerCaptureMode::capturing;
}

bool AppMixerViewModel::isListEmpty() const {
    const auto& apps = control_.apps();
    return std::none_of(apps.begin(), apps.end(),
                        [](const MixerApp& app) { return !app.isSystemBucket; });
}

bool AppMixerViewModel::canClearLevels() const {
    return !control_.appMixer().levels.empty();
}

const AppLevel& AppMixerViewModel::level(const QString& key) const {
    const auto& levels = control_.appMixer().levels;
    const auto it = levels.find(key);
    return it != levels.end() ? it->second : AppLevel::defaultLevel();
}

QString AppMixerViewModel::volumeLabel(const QString& key) const {
    const AppLevel& stored = level(key);
    if (stored.isMuted)
        return modelText("Muted");
    const long percent = std::lround(stored.volume * 100.0);
    //: app volume percent
    return QCoreApplication::translate("AppMixerViewModel", "%1%").arg(percent);
}

std::vector<AppMixerViewModel::SendTarget> AppMixerViewModel::sendTargets() const {
    std::vector<SendTarget> targets;
    for (const MixerOutput& output : control_.outputs())
        targets.push_back({output.uid, output.name, systemImage(output.transport)});
    return targets;
}

QVariantList AppMixerViewModel::sendTargetList() const {
    QVariantList list;
    for (const SendTarget& target : sendTargets())
        list.append(QVariantMap{{QStringLiteral("id"), target.id},
                                {QStringLiteral("name"), target.name},
                                {QStringLiteral("systemImage"), target.systemImage}});
    return list;
}

QString AppMixerViewModel::systemImage(TransportType kind) {
    switch (kind) {
    case TransportType::builtIn:
        return QStringLiteral("laptopcomputer");
    case TransportType::bluetooth:
        return QStringLiteral("wave.3.right.circle");
    case TransportType::airplay:
        return QStringLiteral("airplayaudio");
    case TransportType::usb:
        return QStringLiteral("cable.connector");
    case TransportType::hdmi:
        return QStringLiteral("tv");
    case TransportType::displayPort:
        return QStringLiteral("display");
    case TransportType::thunderbolt:
        return QStringLiteral("bolt.horizontal");
    case TransportType::aggregate:
        return QStringLiteral("rectangle.3.group");
    case TransportType::multiOutput:
        return QStringLiteral("square.stack.3d.up");
    case TransportType::virtual_:
        return QStringLiteral("waveform.circle");
    case TransportType::other:
        break;
    }
    return QStringLiteral("hifispeaker");
}

std::optional<QString> AppMixerViewModel::sendStatusText(const QString& key) const {
    const std::optional<QString> uid = control_.sendOutputUID(key);
    if (!uid)
        return std::nullopt;
    for (const MixerOutput& output : control_.outputs())
        if (output.uid == *uid)
            return output.name;
    return modelText("another output");
}

QString AppMixerViewModel::stateText(const MixerApp& app) const {
    const QString key = QString::fromStdString(app.key);
    if (const auto sent = sendStatusText(key))
        return rowText("Playing on %1, not in the main mix").arg(*sent);
    if (level(key).isMuted)
        return rowText("Muted");
    if (app.isSystemBucket)
        return rowText("System and other audio");
    return app.isActive ? rowText("Playing") : rowText("Idle");
}

QString AppMixerViewModel::shortLabel(double frequency) {
    return design::formatFrequencyShort(frequency);
}

QString AppMixerViewModel::spokenFrequency(double frequency) {
    return design::formatFrequency(frequency);
}

const std::vector<AppEQBand>& AppMixerViewModel::eqBands() {
    static const std::vector<AppEQBand> bands = [] {
        std::vector<AppEQBand> made;
        int id = 0;
        for (double frequency : AdvancedEQParams::centerFrequencies) {
            // The spoken name carries the unit as a word; the number is the one the
            // spoken frequency text gives.
            const QString name =
                frequency < 1000.0
                    //: spoken EQ band center
                    ? QCoreApplication::translate("AppMixerViewModel", "%1 hertz")
                          .arg(design::formatFixed(frequency, 0))
                    //: spoken EQ band center, in thousands of hertz
                    : QCoreApplication::translate("AppMixerViewModel", "%1 kilohertz")
                          .arg(
                              design::formatFixed(frequency / 1000.0, frequency < 10000.0 ? 2 : 1));
            made.push_back({id++, frequency, shortLabel(frequency), name});
        }
        return made;
    }();
    return bands;
}

QVariantList AppMixerViewModel::eqBandList() const {
    QVariantList list;
    for (const AppEQBand& band : eqBands())
        list.append(QVariantMap{{QStringLiteral("id"), band.id},
                                {QStringLiteral("frequency"), band.frequency},
                                {QStringLiteral("shortLabel"), band.shortLabel},
                                {QStringLiteral("accessibilityName"), band.accessibilityName}});
    return list;
}

QString AppMixerViewModel::gainLabel(double gainDB) {
    return design::formatGain(gainDB);
}

QString AppMixerViewModel::gainReadout(double gainDB) {
    return design::formatReadout(gainDB);
}

AppMixerAppsModel::Row AppMixerViewModel::rowFor(const MixerApp& app) const {
    AppMixerAppsModel::Row row;
    row.key = QString::fromStdString(app.key);
    row.app = app;
    row.name = QString::fromStdString(app.name);
    if (!app.isSystemBucket && app.icon)
        row.iconSource = appIconSource(*app.icon);
    row.isSystemBucket = app.isSystemBucket;
    row.isActive = app.isActive;
    const AppLevel& stored = level(row.key);
    row.volume = stored.volume;
    row.isMuted = stored.isMuted;
    row.isSoloed = control_.isSoloed(row.key);
    row.isFlat =
        stored.eq.preampDB == 0.0 && std::all_of(stored.eq.gainsDB.begin(), stored.eq.gainsDB.end(),
                                                 [](double gain) { return gain == 0.0; });
    row.isExpanded = isExpanded(row.key);
    row.stateText = stateText(app);
    row.volumeLabel = volumeLabel(row.key);
    row.volumeReadout = stored.isMuted ? QStringLiteral("\u2014") : row.volumeLabel;
    row.sendStatus = sendStatusText(row.key);
    row.sentOutputUID = control_.sendOutputUID(row.key);
    row.sendHelp = (row.sentOutputUID ? rowText("Playing on another output. Choose where %1 plays.")
                                      : rowText("Play %1 on another output"))
                       .arg(row.name);
    for (const AppEQBand& band : eqBands()) {
        const auto index = static_cast<std::size_t>(band.id);
        const double gain = index < stored.eq.gainsDB.size() ? stored.eq.gainsDB[index] : 0.0;
        row.gains.push_back(gain);
        row.gainTexts.append(gainReadout(gain));
        row.gainLabels.append(gainLabel(gain));
    }
    return row;
}

const MixerApp* AppMixerViewModel::entry(const QString& key) const {
    for (const MixerApp& app : control_.apps())
        if (QString::fromStdString(app.key) == key)
            return &app;
    return nullptr;
}

void AppMixerViewModel::pageShown() {
    ++viewers_;
    control_.addLiveViewer();
}

void AppMixerViewModel::pageHidden() {
    if (viewers_ == 0)
        return;
    --viewers_;
    control_.removeLiveViewer();
}

void AppMixerViewModel::allowCapture() {
    if (control_.canAskForCapture())
        control_.askForCapture();
}

void AppMixerViewModel::clearLevels() {
    control_.resetLevels();
}

void AppMixerViewModel::setVolume(const QString& key, double volume) {
    control_.setVolume(key, volume);
}

void AppMixerViewModel::toggleMute(const QString& key) {
    control_.setMuted(key, !level(key).isMuted);
}

void AppMixerViewModel::toggleSolo(const QString& key) {
    control_.setSoloed(key, !control_.isSoloed(key));
}

void AppMixerViewModel::setEQGain(const QString& key, int band, double gainDB) {
    control_.setEQGain(key, band, gainDB);
}

void AppMixerViewModel::flattenEQ(const QString& key) {
    const AdvancedEQParams flat;
    control_.setEQ(key, flat.gainsDB, flat.preampDB);
}

void AppMixerViewModel::chooseMainMix(const QString& key) {
    control_.stopSending(key);
}

void AppMixerViewModel::sendTo(const QString& key, const QString& outputUID) {
    const MixerApp* app = entry(key);
    // The system-and-other entry has no send: it is not one application.
    if (!app || app->isSystemBucket)
        return;
    control_.sendToOutput(key, QString::fromStdString(app->name), outputUID);
}

void AppMixerViewModel::toggleEQ(const QString& key) {
    if (!expanded_.erase(key))
        expanded_.insert(key);
    apps_.refresh();
}

} // namespace tavrin::pages::mixer

#include "moc_AppMixerViewModel.cpp"
