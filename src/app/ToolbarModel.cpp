/*
 * Gives QML the toolbar's texts, symbols and flags, computed on each read from the application
 * state, and turns clicks into calls on the state, shell commands or request signals. ToolbarModel
 * covers the device menu, the engine problem and the power switch; ToolbarVolumeModel covers
 * volume and mute of the one device named by its uid. Nothing computed is cached: a change in a
 * source arrives as the single changed signal, after which QML reads the properties again. Writes
 * travel outward, and their effect comes back through the same signals.
 */
#include "app/ToolbarModel.h"

#include "appstate/AppState.h"
#include "appstate/PowerState.h"
#include "audioengine/AudioEngine.h"
#include "devices/DeviceManager.h"
#include "devices/TransportType.h"
#include "installer/DriverInstaller.h"

#include <QCoreApplication>
#include <cmath>

namespace tavrin::app {

namespace {
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}
// Null both when no output is active and when the active uid is not in the device list, so the
// callers' fallback texts cover the two cases alike.
const AudioOutputDevice* findDevice(const AppState& state, const std::optional<QString>& uid) {
    if (!uid)
        return nullptr;
    for (const AudioOutputDevice& device : state.deviceManager().outputDevices()) {
        if (QString::fromStdString(device.uid) == *uid)
            return &device;
    }
    return nullptr;
}
} // namespace

ToolbarModel::ToolbarModel(AppState& state, ShellCommands commands, QObject* parent)
    : QObject(parent)
    , state_(state)
    , commands_(std::move(commands)) {
    DeviceManager& devices = state_.deviceManager();
    AudioEngine& engine = state_.engine();
    // All properties share one notification, so any of these sources refreshes the whole toolbar.
    // A getter that starts to depend on another source needs a connection here, or QML keeps
    // showing its old value.
    connect(&devices, &DeviceManager::outputDevicesChanged, this, &ToolbarModel::changed);
    connect(&devices, &DeviceManager::systemDefaultUIDChanged, this, &ToolbarModel::changed);
    connect(&engine, &AudioEngine::statusChanged, this, &ToolbarModel::changed);
    connect(&engine, &AudioEngine::bridgeChanged, this, &ToolbarModel::changed);
    connect(&engine, &AudioEngine::lastNotifiedChanged, this, &ToolbarModel::changed);
    connect(&state_, &AppState::isEnabledChanged, this, &ToolbarModel::changed);
    connect(&state_, &AppState::hasCompletedOnboardingChanged, this, &ToolbarModel::changed);
}

QVariantList ToolbarModel::devices() const {
    QVariantList out;
    for (const AudioOutputDevice& device : state_.deviceManager().outputDevices()) {
        out.push_back(
            QVariantMap{{QStringLiteral("uid"), QString::fromStdString(device.uid)},
                        {QStringLiteral("name"), QString::fromStdString(device.name)},
                        {QStringLiteral("systemImage"), text(symbolName(device.transport))}});
    }
    return out;
}

std::optional<QString> ToolbarModel::activeOutputUID() const {
    return state_.output().activeOutputUID();
}

QString ToolbarModel::deviceTitle() const {
    const AudioOutputDevice* device = findDevice(state_, activeOutputUID());
    return device ? QString::fromStdString(device->name) : tr("Output Device");
}

QString ToolbarModel::deviceSymbol() const {
    const AudioOutputDevice* device = findDevice(state_, activeOutputUID());
    return device ? text(symbolName(device->transport)) : QStringLiteral("hifispeaker.2");
}

QString ToolbarModel::deviceAccessibleValue() const {
    const AudioOutputDevice* device = findDevice(state_, activeOutputUID());
    return device ? QString::fromStdString(device->name) : tr("None");
}

bool ToolbarModel::engineFailed() const {
    return state_.engine().status().isFailed();
}

QString ToolbarModel::failureMessage() const {
    return QString::fromStdString(state_.engine().status().message());
}

// Empty unless the engine has failed. The failure message comes first and the invitation to click
// follows it, so the message has to read as a full sentence.
QString ToolbarModel::problemHelp() const {
    return engineFailed() ? tr("%1 Click to fix it.").arg(failureMessage()) : QString();
}

QString ToolbarModel::problemAccessibleName() const {
    return engineFailed() ? tr("Tavrin engine problem: %1").arg(failureMessage()) : QString();
}

bool ToolbarModel::isEnabled() const {
    return state_.isEnabled();
}

void ToolbarModel::setEnabled(bool enabled) {
    // When the state answers false, changed is emitted here so that a control bound to isEnabled
    // reads the real value again instead of keeping the position the click gave it.
    if (!state_.switchProcessing(enabled))
        Q_EMIT changed();
}

// Identifiers rather than display text: they stay untranslated, unlike powerHelp and
// powerAccessibleName, so a comparison works in every language.
QString ToolbarModel::powerStateName() const {
    switch (powerState(state_)) {
    case PowerState::off:
        return QStringLiteral("off");
    case PowerState::processing:
        return QStringLiteral("processing");
    case PowerState::waiting:
        return QStringLiteral("waiting");
    case PowerState::needsSetup:
        return QStringLiteral("needsSetup");
    case PowerState::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("off");
}

bool ToolbarModel::powerLit() const {
    return powerState(state_) == PowerState::processing;
}

// Each text promises what pressPower does in that state: waiting and failed still count as
// switched on, so a click turns processing off, while needsSetup leads to the first-run window.
// Change the two together.
QString ToolbarModel::powerHelp() const {
    switch (powerState(state_)) {
    case PowerState::off:
        return tr("Turn Tavrin on. Audio gets processed.");
    case PowerState::processing:
        return tr("Turn Tavrin off. Audio passes through untouched.");
    case PowerState::waiting:
        return tr("Tavrin is waiting for audio. Click to turn it off.");
    case PowerState::needsSetup:
        return tr("Finish setting up Tavrin to process audio. Click to continue setup.");
    case PowerState::failed:
        return tr("Tavrin is on, but its audio has stopped. Click to turn it off.");
    }
    return {};
}

QString ToolbarModel::powerAccessibleName() const {
    switch (powerState(state_)) {
    case PowerState::off:
        return tr("Tavrin bypassed");
    case PowerState::processing:
        return tr("Tavrin on");
    case PowerState::waiting:
        return tr("Tavrin waiting for audio");
    case PowerState::needsSetup:
        return tr("Tavrin needs setup");
    case PowerState::failed:
        return tr("Tavrin stopped by an audio problem");
    }
    return {};
}

void ToolbarModel::pressPower() {
    // Returns before the switch is touched, so asking for setup leaves the enabled setting as it
    // was.
    if (powerState(state_) == PowerState::needsSetup) {
        Q_EMIT onboardingRequested();
        return;
    }
    setEnabled(!isEnabled());
}

int ToolbarModel::signature() const {
    // The weights give each combination its own number: an active output with a failed engine is
    // 3, a failed engine without an output is 1.
    return (hasActiveOutput() ? 2 : 0) + (engineFailed() ? 1 : 0);
}

void ToolbarModel::chooseDevice(const QString& uid) {
    // activeOutputText spells "no output" as an empty string, so an empty uid names no device and
    // is dropped here.
    if (uid.isEmpty())
        return;
    if (commands_.selectOutputDevice)
        commands_.selectOutputDevice(uid);
}

void ToolbarModel::fixProblem() {
    // Stays empty when the engine has no active capture leg; the installer's check takes the leg
    // as an optional int, hence the cast.
    std::optional<int> leg;
    if (const auto active = state_.engine().activeCaptureLeg())
        leg = static_cast<int>(*active);
    if (DriverInstaller::captureLegUsesDriver(leg, true))
        Q_EMIT driverRepairRequested();
    else
        Q_EMIT onboardingRequested();
}

// --- Volume ------------------------------------------------------------------------------

ToolbarVolumeModel::ToolbarVolumeModel(AppState& state, ShellCommands commands, QObject* parent)
    : QObject(parent)
    , state_(state)
    , commands_(std::move(commands)) {
    // Volume and mute live in separate stores of the output controller, so both signals are
    // needed. They are not tied to one device: a change to another device's record also makes QML
    // read again.
    connect(&state_.output(), &OutputController::perDeviceSettingsChanged, this,
            &ToolbarVolumeModel::changed);
    connect(&state_.output(), &OutputController::mutedDeviceUIDsChanged, this,
            &ToolbarVolumeModel::changed);
}

void ToolbarVolumeModel::setDeviceUID(const QString& uid) {
    if (uid == deviceUID_)
        return;
    // The uid is the key for each lookup below, so it has to be in place before changed makes QML
    // read the volume, mute state and symbol of the new device.
    deviceUID_ = uid;
    Q_EMIT changed();
}

double ToolbarVolumeModel::volume() const {
    const auto it = state_.output().perDeviceSettings().find(deviceUID_);
    return it == state_.output().perDeviceSettings().end() ? 1.0 : it->second.volume;
}

// Keeps no value of its own: volume() shows the new level once the stored record holds it. Without
// a command or a device the call does nothing.
void ToolbarVolumeModel::setVolume(double volume) {
    if (commands_.setVolume && !deviceUID_.isEmpty())
        commands_.setVolume(volume, deviceUID_);
}

int ToolbarVolumeModel::volumePercent() const {
    // Rounded because a cast alone cuts off: 0.29 * 100.0 comes out just below 29 and would show
    // as 28.
    return static_cast<int>(std::round(volume() * 100.0));
}

bool ToolbarVolumeModel::muted() const {
    return state_.output().mutedDeviceUIDs().count(deviceUID_) > 0;
}

bool ToolbarVolumeModel::boosting() const {
    const auto it = state_.output().perDeviceSettings().find(deviceUID_);
    // The small margin keeps a rounding error around 1.0 from counting as a boost: 1.0000005 does
    // not, 1.01 does.
    return it != state_.output().perDeviceSettings().end() && it->second.volume > 1.000001;
}

QString ToolbarVolumeModel::speakerSymbol() const {
    const double v = volume();
    // Mute comes first, so a muted device shows the slash at any level. The later tests rely on
    // their order: 1.2 gets three waves, 0.2 none, 0.5 one, and 0.67 up to 1.0 two.
    if (muted() || v <= 0.0001)
        return QStringLiteral("speaker.slash.fill");
    if (v > 1.000001)
        return QStringLiteral("speaker.wave.3.fill");
    if (v < 0.34)
        return QStringLiteral("speaker.fill");
    if (v < 0.67)
        return QStringLiteral("speaker.wave.1.fill");
    return QStringLiteral("speaker.wave.2.fill");
}

QString ToolbarVolumeModel::muteHelp() const {
    return muted() ? tr("Unmute") : tr("Mute");
}

QString ToolbarVolumeModel::sliderAccessibleValue() const {
    // Mute replaces the number. A volume of 0 without mute still reads "0 percent", although
    // speakerSymbol already shows the slash.
    return muted() ? tr("Muted") : tr("%1 percent").arg(volumePercent());
}

void ToolbarVolumeModel::toggleMute() {
    if (commands_.setMuted && !deviceUID_.isEmpty())
        commands_.setMuted(!muted(), deviceUID_);
}

} // namespace tavrin::app

#include "moc_ToolbarModel.cpp"
