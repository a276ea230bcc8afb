#include "appstate/AppState.h"
#include "appstate/AppStateIntentHost.h"
#include "audioengine/AudioEngine.h"
#include "desktop/VolumeKeyTap.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceChangeEvent.h"
#include "devices/DeviceManager.h"
#include "engine/dsp/LoudnessCompensation.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
// Below this on both bass and treble the status says nothing is added.
constexpr double kAudibleBoostDB = 0.05;

QString percentText(double fraction) {
    return QString::number(std::lround(fraction * 100.0)) + QLatin1Char('%');
}

} // namespace

QString AppState::activeOutputUIDText() const {
    return activeOutputUID().value_or(QString());
}

void AppState::selectOutputDevice(const QString& uid) {
    const std::string key = uid.toStdString();
    const auto id = deviceID(key);
    if (!id || channelCount(*id, platform::audio::kScopeOutput) < 1 || isVirtualDevice(*id) ||
        deviceUID(*id) == AudioEngine::kProductDeviceUID) {
        deviceManager_->refresh();
        return;
    }
    if (engine_->isRunning()) {
        // The engine moves to it and announces the new output itself.
        engine_->setPreferredOutputUID(key);
    } else {
        engine_->setPreferredOutputUID(key);
        setDefaultDevice(*id, platform::audio::kPropertyDefaultOutputDevice,
                         "setDefaultOutputDevice");
        syncDeviceVolume(uid);
        deviceEvents_->publish({key, outputDeviceDisplayName(uid).toStdString()});
    }
    deviceManager_->refresh();
}

// --- Loudness compensation -----------------------------------------------------------------

void AppState::setLoudnessEnabled(bool enabled) {
    if (loudness_.isEnabled == enabled)
        return;
    LoudnessState next = loudness_;
    next.isEnabled = enabled;
    setLoudnessSection(std::move(next));
}

void AppState::setLoudnessStrength(double strength) {
    if (!std::isfinite(strength))
        return;
    const double clamped = std::clamp(strength, 0.0, 1.0);
    if (loudness_.strength == clamped)
        return;
    LoudnessState next = loudness_;
    next.strength = clamped;
    setLoudnessSection(std::move(next));
}

double AppState::loudnessAttenuationDB() const {
    constexpr double floor = 0.001;
    constexpr double cap = 40.0;
    const auto uid = activeOutputUID();
    if (!uid)
        return 0.0;
    const auto it = perDeviceSettings_.find(*uid);
    if (it == perDeviceSettings_.end())
        return 0.0;
    const double reference = it->second.loudnessReferenceVolume.value_or(1.0);
    if (!(reference > floor))
        return 0.0;
    const double volume = std::max(it->second.volume, floor);
    if (!(volume < reference))
        return 0.0;
    return std::min(-20.0 * std::log10(volume / reference), cap);
}

QString AppState::loudnessReferencePercentText() const {
    std::optional<double> reference;
    if (const auto uid = activeOutputUID())
        if (const auto it = perDeviceSettings_.find(*uid); it != perDeviceSettings_.end())
            reference = it->second.loudnessReferenceVolume;
    return percentText(reference.value_or(1.0));
}

QString AppState::loudnessStrengthText() const {
    return percentText(loudness_.strength);
}

QString AppState::loudnessStatusText() const {
    if (loudness_.isEnabled) {
        const LoudnessCompensation boost =
            equalLoudnessCompensation(loudnessAttenuationDB(), loudness_.strength);
        if (boost.bassDB > kAudibleBoostDB || boost.trebleDB > kAudibleBoostDB)
            return QCoreApplication::translate("AppState",
                                               "Now adding %1 dB of bass and %2 dB of treble.")
                .arg(QString::number(boost.bassDB, 'f', 1),
                     QString::number(boost.trebleDB, 'f', 1));
    }
    return QCoreApplication::translate(
        "AppState",
        "Adding nothing right now. Lower the volume below your reference level to hear it engage.");
}

// --- Volume keys ---------------------------------------------------------------------------

void AppState::setVolumeKeyCapture(bool capture) {
    if (settings_.volumeKeyCapture != capture) {
        AppSettingsState next = settings_;
        next.volumeKeyCapture = capture;
        setSettings(std::move(next));
    }
    updateVolumeKeyTap();
}

void AppState::applyVolumeKey(const VolumeKeyPress& press) {
    IntentHost& target = *intentHost_;
    tavrin::applyVolumeKey(press, target);
}

void AppState::updateVolumeKeyTap() {
    if (!volumeKeysArmedFromLaunch_)
        return;
    // An output that is unknown or not listed counts as having hardware volume: the
    // system's own keys then keep working.
    bool hardwareVolume = true;
    if (const auto uid = activeOutputUID())
        if (const auto* listed = deviceManager_->outputDevice(uid->toStdString()))
            hardwareVolume = listed->hasHardwareVolume;
    if (settings_.volumeKeyCapture && engine_->isRunning() &&
        engine_->capturePosture() == CapturePosture::systemTap && !hardwareVolume)
        volumeKeyTap_->arm();
    else
        volumeKeyTap_->disarm();
}

} // namespace tavrin
