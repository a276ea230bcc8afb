/*
 * Turns snapshots from the control into the texts, flags and rows of the tray panel, and passes
 * the user's gestures back to the control. A change signal from the control runs rebuild(), which
 * replaces the snapshot, refills the three row models and then emits changed(); the getters
 * compute their answers from that stored snapshot. Recording time, peak level and clipping are
 * kept apart in live_, refreshed by refreshLive() with its own signal, so updating them does not
 * rebuild the lists. Gestures check their input against the stored snapshot where needed before
 * they call the control.
 */
#include "menubar/MenuBarViewModel.h"

#include "audioengine/AudioEngine.h"
#include "devices/TransportType.h"
#include "menubar/MenuBarQuickList.h"
#include "pages/AppIcons.h"
#include "pages/mixer/AppMixerViewModel.h"
#include "pages/output/OutputTexts.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace tavrin::menubar {

namespace {

// Gives free functions and members the same translation context, that of MenuBarViewModel.
QString text(const char* english) {
    return MenuBarViewModel::tr(english);
}

// Returns the end iterator of mixer.levels for an app without a stored level, so callers must
// compare with that same map's end. The iterator is good only until the snapshot is replaced.
const std::map<QString, AppLevel>::const_iterator findLevel(const AppMixerState& mixer,
                                                            const QString& key) {
    return mixer.levels.find(key);
}

} // namespace

MenuBarViewModel::MenuBarViewModel(MenuBarControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , devices_(new MenuBarRows(this))
    , apps_(new MenuBarRows(this))
    , presets_(new MenuBarRows(this)) {
    // The first rebuild() fills the lists at once, so the object is usable without waiting for a
    // change signal. The three row models are children of this object and are freed with it.
    connect(&control_, &MenuBarControl::changed, this, &MenuBarViewModel::rebuild);
    rebuild();
    live_ = control_.live();
}

MenuBarViewModel::~MenuBarViewModel() = default;

QString MenuBarViewModel::elapsedText(double seconds) {
    // Not-a-number, infinite and negative times count as zero, which also keeps the integer
    // conversion defined. 75.9 becomes 75 and reads "1:15"; minutes are not folded into hours, so
    // 3725 reads "62:05".
    const long long whole =
        std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

double MenuBarViewModel::levelDB(double peakLinear) {
    const double peak = std::isfinite(peakLinear) ? peakLinear : 0.0;
    // The floor avoids the logarithm of zero: silence gives -120 dB, and a peak of 1.0 gives 0 dB.
    return 20.0 * std::log10(std::max(peak, 0.000001));
}

double MenuBarViewModel::levelFraction(double peakLinear) {
    // Maps -60 to 0 dB onto 0 to 1. A peak of 0.1 is -20 dB and gives 40 / 60, about 0.67;
    // anything quieter than -60 dB is 0 and peaks above 1.0 stay at 1.
    return std::clamp((levelDB(peakLinear) + 60.0) / 60.0, 0.0, 1.0);
}

void MenuBarViewModel::rebuild() {
    // The snapshot is replaced first because the row builders read it. This also invalidates
    // pointers from findApp() and activeDevice(), so those must not be kept across a rebuild.
    s_ = control_.snapshot();
    devices_->setRows(deviceRows());
    apps_->setRows(appRows());
    presets_->setRows(presetRows());
    // The titles count the full lists, not the rows on show.
    devicesShowAllTitle_ = s_.outputs.size() == 1
                               ? tr("Show 1 device")
                               : tr("Show all %1 devices").arg(s_.outputs.size());
    appsShowAllTitle_ =
        s_.apps.size() == 1 ? tr("Show 1 app") : tr("Show all %1 apps").arg(s_.apps.size());
    presetsShowAllTitle_ = s_.presets.size() == 1
                               ? tr("Show 1 preset")
                               : tr("Show all %1 presets").arg(s_.presets.size());
    // Needs the new row count, so it follows setRows(). Five rows out of eight devices offer the
    // toggle and five out of five do not; an expanded list keeps it so that it can be collapsed
    // again.
    devicesShowAll_ =
        devicesExpanded_ || devices_->rowCount() < static_cast<int>(s_.outputs.size());
    // appRows() can return nothing while the snapshot still holds apps, for example with the mixer
    // switched off. Without the empty check, 0 rows against 3 apps would offer "Show all" under an
    // empty list.
    appsShowAll_ = !apps_->rows().empty() &&
                   (appsExpanded_ || apps_->rowCount() < static_cast<int>(s_.apps.size()));
    presetsShowAll_ =
        presetsExpanded_ || presets_->rowCount() < static_cast<int>(s_.presets.size());
    Q_EMIT changed();
}

void MenuBarViewModel::refreshLive() {
    live_ = control_.live();
    Q_EMIT liveChanged();
}

QString MenuBarViewModel::hint(const QString& action) const {
    const auto found = s_.hotkeyHints.find(action);
    // An action without a hotkey gives an empty string.
    return found != s_.hotkeyHints.end() ? found->second : QString();
}

// --- Header and switches ---------------------------------------------------------

// The header tells what the engine does: switched on but held back is not "Processing".
QString MenuBarViewModel::pillText() const {
    switch (s_.power) {
    case PowerState::processing:
        // Comparing changes the pill only while processing; in the other states the power state is
        // what shows.
        return s_.isComparing ? text("Comparing") : text("Processing");
    case PowerState::off:
        return text("Bypassed");
    case PowerState::waiting:
        return text("Waiting");
    case PowerState::needsSetup:
        return text("Needs Setup");
    case PowerState::failed:
        return text("Audio Problem");
    }
    return {};
}

QString MenuBarViewModel::pillTone() const {
    switch (s_.power) {
    case PowerState::processing:
        return s_.isComparing ? QStringLiteral("orange") : QStringLiteral("green");
    case PowerState::off:
    case PowerState::waiting:
        return QStringLiteral("secondary");
    case PowerState::needsSetup:
        return QStringLiteral("orange");
    case PowerState::failed:
        return QStringLiteral("red");
    }
    // The switch has no default, so a compiler can warn about an enumerator left out; this return
    // covers values outside the enum.
    return QStringLiteral("secondary");
}

QString MenuBarViewModel::masterSubtitle() const {
    switch (s_.power) {
    case PowerState::processing:
        return text("All processing active");
    case PowerState::off:
        return text("Bypassed: your normal, untouched sound");
    case PowerState::waiting:
        return text("Waiting for audio: processing starts with the engine");
    case PowerState::needsSetup:
        return text("Finish setting up Tavrin to start processing");
    case PowerState::failed:
        return text("On, but the audio engine has stopped");
    }
    return {};
}

QString MenuBarViewModel::compareSubtitle() const {
    return s_.isComparing ? text("Hearing the original (level-matched)")
                          : text("Hear the original, level-matched");
}

QString MenuBarViewModel::eqSubtitle() const {
    if (s_.eqBypassed)
        return text("Bypassed: other effects still run");
    return tr("%1 curve active").arg(eqModeDisplayName(s_.eqMode));
}

QString MenuBarViewModel::engineFailure() const {
    // The message is passed on in the failed state alone, so an empty result means there is no
    // failure to show.
    return s_.engine == MenuBarSnapshot::Engine::failed ? s_.engineMessage : QString();
}

// --- Recording ---------------------------------------------------------------------

QString MenuBarViewModel::recordingFileName() const {
    if (s_.recordingPath.isEmpty())
        return text("Recording");
    return QFileInfo(s_.recordingPath).fileName();
}

QString MenuBarViewModel::elapsedAccessible() const {
    // The finite check must come before std::max, which would return a not-a-number first argument
    // unchanged. 1.9 seconds truncates to 1 and takes the singular text.
    const double seconds = std::isfinite(live_.elapsedSeconds) ? live_.elapsedSeconds : 0.0;
    const auto whole = static_cast<long long>(std::trunc(std::max(seconds, 0.0)));
    return whole == 1 ? tr("Recorded 1 second") : tr("Recorded %1 seconds").arg(whole);
}

QString MenuBarViewModel::levelAccessible() const {
    return tr("Level %1 decibels")
        .arg(static_cast<long long>(std::trunc(levelDB(live_.peakLinear))));
}

QString MenuBarViewModel::clippedText() const {
    if (live_.clippedSamples == 0)
        return {};
    return live_.clippedSamples == 1 ? tr("Clipped 1 sample")
                                     : tr("Clipped %1 samples").arg(live_.clippedSamples);
}

// --- Audio source ------------------------------------------------------------------

QString MenuBarViewModel::sourceTitle() const {
    const AudioSourcesState& sources = s_.audioSources;
    if (sources.kind == AudioSourceKind::file) {
        if (sources.filePath && !sources.filePath->isEmpty())
            return QFileInfo(*sources.filePath).fileName();
        return text("No file chosen");
    }
    // The generic title at the end also serves when the chosen device is no longer in the input
    // list.
    if (sources.inputDeviceUID) {
        for (const AudioInputDevice& device : s_.inputDevices)
            if (QString::fromStdString(device.uid) == *sources.inputDeviceUID)
                return QString::fromStdString(device.name);
    }
    return text("Input Device");
}

// --- App mixer -----------------------------------------------------------------------

QString MenuBarViewModel::mixerStatusTitle() const {
    // An empty title means there is no status to report, and mixerStatusDetail() relies on that.
    // Inactive capture is reported only while the engine is not running.
    switch (s_.captureMode) {
    case AppMixerCaptureMode::capturing:
        return {};
    case AppMixerCaptureMode::inactive:
        return s_.engine == MenuBarSnapshot::Engine::running
                   ? QString()
                   : text("Turn Tavrin on to mix per-app audio");
    case AppMixerCaptureMode::unsupportedOS:
        return text("Per-app volume isn't available with this audio server");
    case AppMixerCaptureMode::needsPermission:
        return text("Tavrin needs permission to capture app audio");
    case AppMixerCaptureMode::fallbackError:
        return text("Per-app capture is unavailable right now");
    }
    return {};
}

QString MenuBarViewModel::mixerStatusDetail() const {
    // Going through the title keeps the two texts in step: inactive capture with a running engine
    // gets neither.
    if (mixerStatusTitle().isEmpty())
        return {};
    switch (s_.captureMode) {
    case AppMixerCaptureMode::inactive:
        return text("Per-app mixing applies while Tavrin is processing your system audio.");
    case AppMixerCaptureMode::unsupportedOS:
        return text("Your audio still plays normally; per-app levels need an audio server that "
                    "can capture each app.");
    case AppMixerCaptureMode::needsPermission:
        return text("Tavrin isn't allowed to record the sound your apps play, so it can't "
                    "separate them, and these controls do nothing until it is. Your audio plays "
                    "normally meanwhile.");
    case AppMixerCaptureMode::fallbackError:
        return text(
            "Your audio still plays normally. Tavrin will retry per-app capture automatically.");
    case AppMixerCaptureMode::capturing:
        break;
    }
    return {};
}

QString MenuBarViewModel::mixerStatusSymbol() const {
    return s_.captureMode == AppMixerCaptureMode::needsPermission ? QStringLiteral("lock.shield")
                                                                  : QStringLiteral("info.circle");
}

bool MenuBarViewModel::mixerStatusIsProblem() const {
    // Inactive is left out, because it is the ordinary state while Tavrin is off and not a
    // failure.
    return s_.captureMode == AppMixerCaptureMode::unsupportedOS ||
           s_.captureMode == AppMixerCaptureMode::needsPermission ||
           s_.captureMode == AppMixerCaptureMode::fallbackError;
}

std::set<QString> MenuBarViewModel::customisedApps() const {
    std::set<QString> keys;
    // An app that has a stored level equal to the default does not count as customised.
    for (const auto& [key, level] : s_.appMixer.levels)
        if (!(level == AppLevel::defaultLevel()))
            keys.insert(key);
    return keys;
}

bool MenuBarViewModel::appsEmpty() const {
    // One ordinary app is enough to make the list worth showing. If there are only system buckets,
    // the list counts as empty unless one of them has a customised level, so that level stays
    // within reach.
    const bool anyApp = std::any_of(s_.apps.begin(), s_.apps.end(),
                                    [](const MixerApp& app) { return !app.isSystemBucket; });
    if (anyApp)
        return false;
    const std::set<QString> customised = customisedApps();
    return std::none_of(s_.apps.begin(), s_.apps.end(), [&](const MixerApp& app) {
        return customised.count(QString::fromStdString(app.key)) > 0;
    });
}

std::vector<MenuBarRow> MenuBarViewModel::appRows() const {
    if (!s_.appMixer.isEnabled || appsEmpty())
        return {};
    const std::set<QString> customised = customisedApps();
    std::vector<MenuBarRow> rows;
    for (const MixerApp& app : MenuBarQuickList::visibleApps(s_.apps, customised, appsExpanded_)) {
        MenuBarRow row;
        row.key = QString::fromStdString(app.key);
        row.title = QString::fromStdString(app.name);
        const auto level = findLevel(s_.appMixer, row.key);
        // An app without a stored level is unmuted and at full volume.
        row.muted = level != s_.appMixer.levels.end() && level->second.isMuted;
        row.volume = level != s_.appMixer.levels.end() ? level->second.volume : 1.0;
        row.emphasised = customised.count(row.key) > 0;
        row.playing = app.isActive;
        row.sendable = !app.isSystemBucket;
        const auto sentTo = s_.sentApps.find(row.key);
        row.sent = sentTo != s_.sentApps.end();
        // A system bucket cannot be sent to an output, so its status stays empty.
        if (row.sendable) {
            row.sendStatus = text("Main mix");
            if (row.sent) {
                // An output that has gone since the send still names the send.
                row.sendStatus = text("another output");
                for (const AudioOutputDevice& device : s_.outputs)
                    if (QString::fromStdString(device.uid) == sentTo->second)
                        row.sendStatus = QString::fromStdString(device.name);
            }
        }
        row.symbol =
            app.isSystemBucket ? QStringLiteral("rectangle.3.group") : QStringLiteral("app.dashed");
        // The icon the theme has under the application's icon name, as the mixer page shows it.
        if (!app.isSystemBucket && app.icon)
            row.iconSource = pages::appIconSource(*app.icon);
        // Only the label is clamped and rounded; row.volume keeps the stored value. A volume of
        // 0.456 reads "46%", and muting replaces the number without changing the volume.
        row.volumeLabel =
            row.muted
                ? text("Muted")
                : QStringLiteral("%1%").arg(std::lround(std::clamp(row.volume, 0.0, 1.0) * 100));
        const QString status = app.isSystemBucket ? text("System and other audio")
                               : app.isActive     ? text("Playing")
                                                  : text("Idle");
        // The three-argument arg() substitutes in one pass, so an app title that contains "%2" is
        // not itself expanded.
        row.help = tr("%1: %2, %3").arg(row.title, row.volumeLabel, status);
        row.accessibleName = (row.muted ? tr("Unmute %1") : tr("Mute %1")).arg(row.title);
        rows.push_back(row);
    }
    return rows;
}

// The pointer leads into the stored snapshot and is null for a key that is not listed.
const MixerApp* MenuBarViewModel::findApp(const QString& key) const {
    for (const MixerApp& app : s_.apps)
        if (QString::fromStdString(app.key) == key)
            return &app;
    return nullptr;
}

QVariantList MenuBarViewModel::sendItems(const QString& key) const {
    const MixerApp* app = findApp(key);
    if (!app || app->isSystemBucket)
        return {};
    const auto sentTo = s_.sentApps.find(key);
    const bool sent = sentTo != s_.sentApps.end();
    const auto item = [](const QString& id, const QString& title, const QString& symbol,
                         bool checked) {
        return QVariantMap{{QStringLiteral("key"), id},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("symbol"), symbol},
                           {QStringLiteral("checked"), checked}};
    };
    // The empty key stands for the main mix, and chooseSend() takes it as a request to stop
    // sending.
    QVariantList items{item(QString(), text("Main mix"), QStringLiteral("circle"), !sent)};
    // This untitled entry divides the main mix from the outputs and is added only if there are
    // outputs to follow.
    if (!s_.outputs.empty())
        items.append(item(QStringLiteral("-"), QString(), QString(), false));
    for (const AudioOutputDevice& device : s_.outputs) {
        const QString uid = QString::fromStdString(device.uid);
        // If the app is sent to an output that is no longer listed, no entry is checked, since
        // "Main mix" is checked only for an app that is not sent.
        items.append(item(uid, QString::fromStdString(device.name),
                          pages::mixer::AppMixerViewModel::systemImage(device.transport),
                          sent && sentTo->second == uid));
    }
    return items;
}

// --- Output ---------------------------------------------------------------------------

const AudioOutputDevice* MenuBarViewModel::activeDevice() const {
    // Null covers both no active output and an active UID missing from the output list, so callers
    // have one case to test.
    if (!s_.activeOutputUID)
        return nullptr;
    for (const AudioOutputDevice& device : s_.outputs)
        if (QString::fromStdString(device.uid) == *s_.activeOutputUID)
            return &device;
    return nullptr;
}

bool MenuBarViewModel::rateIsMenu() const {
    const AudioOutputDevice* device = activeDevice();
    // A choice needs a known current rate and at least two rates to pick from; a device with one
    // rate gets no menu.
    return device && device->sampleRate > 0 && device->availableSampleRates.size() >= 2;
}

QVariantList MenuBarViewModel::rateItems() const {
    QVariantList items;
    if (!rateIsMenu())
        return items;
    // The dereference relies on rateIsMenu(), which has just established that there is an active
    // device.
    const AudioOutputDevice& device = *activeDevice();
    for (const double rate : device.availableSampleRates)
        items.append(
            QVariantMap{{QStringLiteral("rate"), rate},
                        {QStringLiteral("title"), QString::fromStdString(formatKilohertz(rate))},
                        {QStringLiteral("checked"), rate == device.sampleRate}});
    return items;
}

QString MenuBarViewModel::rateHelp() const {
    const AudioOutputDevice* device = activeDevice();
    return device
               ? tr("Run %1 at a different sample rate").arg(QString::fromStdString(device->name))
               : QString();
}

QString MenuBarViewModel::rateAccessible() const {
    const AudioOutputDevice* device = activeDevice();
    if (!device || device->sampleRate <= 0)
        return {};
    return tr("Sample rate, %1").arg(QString::fromStdString(formatKilohertz(device->sampleRate)));
}

double MenuBarViewModel::volume() const {
    if (!s_.activeOutputUID)
        return 1.0;
    // An output without stored settings plays at 1.0, and balance() likewise falls back to 0.0,
    // the centre.
    const auto found = s_.perDevice.find(*s_.activeOutputUID);
    return found != s_.perDevice.end() ? found->second.volume : 1.0;
}

double MenuBarViewModel::balance() const {
    if (!s_.activeOutputUID)
        return 0.0;
    const auto found = s_.perDevice.find(*s_.activeOutputUID);
    return found != s_.perDevice.end() ? found->second.balance : 0.0;
}

bool MenuBarViewModel::outputMuted() const {
    return s_.activeOutputUID && s_.mutedDevices.count(*s_.activeOutputUID) > 0;
}

QString MenuBarViewModel::volumePercentText() const {
    // The mute state goes into volumeTexts() along with the volume, whereas volumeAccessible()
    // handles muting first and then passes false.
    return QString::number(pages::output::volumeTexts(volume(), outputMuted()).percent) +
           QLatin1Char('%');
}

QString MenuBarViewModel::volumeAccessible() const {
    if (outputMuted())
        return text("Muted");
    return tr("%1 percent").arg(pages::output::volumeTexts(volume(), false).percent);
}

bool MenuBarViewModel::volumeBoosted() const {
    // The small margin keeps rounding noise around 1.0 from counting as a boost: 1.0000005 does
    // not, 1.01 does.
    return volume() > 1.000001;
}

QString MenuBarViewModel::balanceAccessible() const {
    return pages::output::balanceLabel(balance());
}

std::vector<MenuBarRow> MenuBarViewModel::deviceRows() const {
    // Only devices with a recorded selection time enter the map, because outputPrecedes() reads a
    // missing entry as never selected.
    std::map<QString, double> recency;
    for (const auto& [uid, settings] : s_.perDevice)
        if (settings.lastSelectedAt)
            recency[uid] = *settings.lastSelectedAt;
    std::vector<MenuBarRow> rows;
    for (const AudioOutputDevice& device : MenuBarQuickList::visibleDevices(
             s_.outputs, s_.activeOutputUID, recency, devicesExpanded_)) {
        MenuBarRow row;
        row.key = QString::fromStdString(device.uid);
        row.title = QString::fromStdString(device.name);
        // With no active output the empty optional equals no key, so no row is selected.
        row.selected = s_.activeOutputUID == row.key;
        row.emphasised = row.selected;
        row.symbol = QString::fromUtf8(symbolName(device.transport));
        const QString transport = displayName(device.transport);
        row.help = row.selected ? tr("%1 — the active output (%2)").arg(row.title, transport)
                                : tr("Switch output to %1 (%2)").arg(row.title, transport);
        row.accessibleName = row.title + QStringLiteral(", ") + transport;
        if (row.selected && device.sampleRate > 0)
            row.rateText = QString::fromStdString(formatKilohertz(device.sampleRate));
        rows.push_back(row);
    }
    return rows;
}

// --- Presets ----------------------------------------------------------------------------

std::vector<MenuBarRow> MenuBarViewModel::presetRows() const {
    std::vector<MenuBarRow> rows;
    for (const Preset& preset :
         MenuBarQuickList::visiblePresets(s_.presets, s_.activePresetID, presetsExpanded_)) {
        MenuBarRow row;
        // applyPreset() parses this text back into a QUuid when the row is chosen.
        row.key = preset.id.toString(QUuid::WithoutBraces);
        row.title = preset.displayName();
        row.selected = s_.activePresetID == preset.id;
        row.emphasised = row.selected;
        // The modified flag describes the active preset alone, so it must not mark the other rows.
        row.edited = row.selected && s_.activePresetModified;
        row.help = row.edited ? tr("“%1” has unsaved changes — click to reapply it").arg(row.title)
                              : tr("Apply “%1”").arg(row.title);
        row.accessibleName = row.edited ? tr("%1, unsaved changes").arg(row.title) : row.title;
        rows.push_back(row);
    }
    return rows;
}

QString MenuBarViewModel::autoSwitchNotice() const {
    if (s_.superPresetsHidden || !s_.autoSwitchedPreset)
        return {};
    return tr("Auto-switched to “%1”").arg(*s_.autoSwitchedPreset);
}

QString MenuBarViewModel::autoSwitchAccessible() const {
    // A notice that is not empty also proves that autoSwitchedPreset holds a value, which the line
    // below dereferences.
    if (autoSwitchNotice().isEmpty())
        return {};
    return tr("Automatically switched to preset %1").arg(*s_.autoSwitchedPreset);
}

// --- Actions ------------------------------------------------------------------------------

QString MenuBarViewModel::startRecordingHelp() const {
    if (s_.recordingBlockedReason)
        return *s_.recordingBlockedReason;
    return text("Record what Tavrin is playing to a file");
}

QString MenuBarViewModel::overlayTitle() const {
    return s_.overlayVisible ? text("Hide Meter Overlay") : text("Show Meter Overlay");
}

QString MenuBarViewModel::driverRow() const {
    // Setup comes first: until onboarding is complete, a driver problem is not offered as
    // something to fix.
    if (!s_.hasCompletedOnboarding)
        return QStringLiteral("setup");
    // The driver matters only when capture goes through it. It then needs fixing if it is not
    // installed or is outdated.
    if (s_.captureThroughDriver &&
        (s_.driver != MenuBarSnapshot::Driver::installed || s_.driverOutdated))
        return QStringLiteral("fix");
    return {};
}

// --- Gestures --------------------------------------------------------------------------

void MenuBarViewModel::setEnabled(bool on) {
    control_.setEnabled(on);
}

void MenuBarViewModel::setComparing(bool on) {
    // Comparing can start only while Tavrin is enabled, but switching it off is always passed on,
    // so the state cannot get stuck.
    if (s_.isEnabled || !on)
        control_.setComparing(on);
}

void MenuBarViewModel::setEQOn(bool on) {
    // The switch says whether the equaliser is on, while the control stores whether it is
    // bypassed, hence the inversion.
    control_.setEQBypassed(!on);
}

void MenuBarViewModel::startRecording() {
    if (canStartRecording() && !s_.isRecording)
        control_.startRecording();
}

void MenuBarViewModel::stopRecordingAndReveal() {
    if (s_.isRecording)
        control_.stopRecordingAndReveal();
}

void MenuBarViewModel::toggleOverlay() {
    control_.setOverlayVisible(!s_.overlayVisible);
}

void MenuBarViewModel::openSettings() {
    control_.openSettings();
}

void MenuBarViewModel::runDriverRow() {
    // The row is worked out again at the click, so nothing happens if neither case applies any
    // more. The outdated flag comes from a new snapshot, not the stored one.
    const QString row = driverRow();
    if (row == QLatin1String("setup"))
        control_.openOnboarding();
    else if (row == QLatin1String("fix"))
        control_.openDriverInstall(control_.snapshot().driverOutdated);
}

void MenuBarViewModel::checkForUpdates() {
    control_.checkForUpdates();
}

void MenuBarViewModel::openMainWindow() {
    control_.openMainWindow();
}

void MenuBarViewModel::quit() {
    control_.quit();
}

void MenuBarViewModel::backToSystemAudio() {
    control_.setAudioSourceSystem();
}

void MenuBarViewModel::refreshFileTransport() {
    if (sourceIsFile())
        control_.refreshFileTransport();
}

void MenuBarViewModel::toggleFilePlayback() {
    if (s_.hasFilePlayer)
        control_.toggleFilePlayback();
}

void MenuBarViewModel::toggleAppMuted(const QString& key) {
    const auto level = findLevel(s_.appMixer, key);
    // An app with no stored level counts as unmuted, so its first toggle mutes it.
    const bool muted = level != s_.appMixer.levels.end() && level->second.isMuted;
    control_.setAppMuted(key, !muted);
}

void MenuBarViewModel::setAppVolume(const QString& key, double volume) {
    // The finite check is needed because std::clamp lets not-a-number through. Apps stop at 1.0,
    // whereas setVolume() lets an output go up to 2.0.
    if (std::isfinite(volume))
        control_.setAppVolume(key, std::clamp(volume, 0.0, 1.0));
}

void MenuBarViewModel::chooseSend(const QString& key, const QString& outputUID) {
    const MixerApp* app = findApp(key);
    // The same test as in sendItems(), repeated because the app may have left since the menu was
    // built.
    if (!app || app->isSystemBucket)
        return;
    if (outputUID.isEmpty()) {
        control_.stopSendingApp(key);
        return;
    }
    // Only an output the menu offered: a stale menu cannot send to a device that left.
    for (const AudioOutputDevice& device : s_.outputs)
        if (QString::fromStdString(device.uid) == outputUID) {
            control_.sendApp(key, QString::fromStdString(app->name), outputUID);
            return;
        }
}

void MenuBarViewModel::selectOutput(const QString& uid) {
    control_.selectOutput(uid);
}

void MenuBarViewModel::toggleOutputMuted() {
    if (s_.activeOutputUID)
        control_.setDeviceMuted(*s_.activeOutputUID, !outputMuted());
}

void MenuBarViewModel::setVolume(double volume) {
    if (s_.activeOutputUID && std::isfinite(volume))
        control_.setDeviceVolume(*s_.activeOutputUID, std::clamp(volume, 0.0, 2.0));
}

void MenuBarViewModel::setBalance(double balance) {
    if (s_.activeOutputUID && std::isfinite(balance))
        control_.setDeviceBalance(*s_.activeOutputUID, std::clamp(balance, -1.0, 1.0));
}

void MenuBarViewModel::chooseSampleRate(double hz) {
    const AudioOutputDevice* device = activeDevice();
    if (!device || !rateIsMenu())
        return;
    const auto& rates = device->availableSampleRates;
    // The exact comparison works because rateItems() hands out these same values; a rate that the
    // device does not list is ignored.
    if (std::find(rates.begin(), rates.end(), hz) != rates.end())
        control_.setSampleRate(QString::fromStdString(device->uid), hz);
}

void MenuBarViewModel::applyPreset(const QString& id) {
    const QUuid uuid(id);
    // Text that is not a valid UUID parses to a null one and is dropped here.
    if (!uuid.isNull())
        control_.applyPreset(uuid);
}

void MenuBarViewModel::toggleExpanded(const QString& list) {
    if (list == QLatin1String("devices"))
        devicesExpanded_ = !devicesExpanded_;
    else if (list == QLatin1String("apps"))
        appsExpanded_ = !appsExpanded_;
    else if (list == QLatin1String("presets"))
        presetsExpanded_ = !presetsExpanded_;
    else
        return;
    // An unknown list name has already returned. The rebuild applies the new flag to the rows and
    // also takes a fresh snapshot.
    rebuild();
}

void MenuBarViewModel::shown() {
    // The panel window calls this just before it shows the window. With the mixer off no app rows
    // are built, so the refresh is skipped.
    if (s_.appMixer.isEnabled)
        control_.refreshApps();
}

} // namespace tavrin::menubar

#include "moc_MenuBarViewModel.cpp"
