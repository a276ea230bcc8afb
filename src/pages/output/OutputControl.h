#pragma once

#include "analysis/AnalysisHub.h"
#include "audioengine/AudioEngine.h"
#include "desktop/VolumeKeyTap.h"
#include "devices/DeviceManager.h"
#include "routing/RoutingEngine.h"
#include "state/AnalysisState.h"
#include "state/AppSection.h"
#include "state/DynamicsState.h"
#include "state/LoudnessState.h"
#include "state/PerDeviceSettings.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin::pages::output {

/// A saved preset as the pages name it.
struct PresetRef {
    QUuid id;
    QString name;
    bool operator==(const PresetRef&) const = default;
};

/// What the output pages read of the outputs, the engine, the effects they show and the
/// rules, and the commands they give: the narrow face of those domains. Each command
/// clamps, stores, reaches the engine and is saved on the other side. `changed` follows
/// every value read here except the devices (`devicesChanged`) and the meter's levels,
/// which the meter announces itself. [main thread]
class OutputControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The outputs.
    virtual const std::vector<AudioOutputDevice>& outputDevices() const = 0;
    /// The engine's output while it runs, else the system default; none when unknown.
    virtual std::optional<QString> activeOutputUID() const = 0;
    virtual void selectOutputDevice(const QString& uid) = 0;
    /// Sets the active output's nominal rate (unless it already runs within half a hertz
    /// of it), then refreshes the device list; nothing without an active output.
    virtual void setActiveOutputSampleRate(double hz) = 0;

    // The engine.
    virtual bool isEngineRunning() const = 0;
    virtual CapturePosture capturePosture() const = 0;
    virtual std::optional<AudioEngine::ConversionInfo> conversionInfo() const = 0;
    virtual std::optional<AudioEngine::ActiveStages> activeStages() const = 0;
    virtual std::optional<AudioEngine::LatencyBreakdown> latencyBreakdown() const = 0;

    // Volume, balance and mute per device.
    virtual const PerDeviceSettings* deviceEntry(const QString& uid) const = 0;
    virtual bool isMuted(const QString& uid) const = 0;
    virtual void setVolume(double volume, const QString& uid) = 0;
    virtual void setBalance(double balance, const QString& uid) = 0;
    virtual void setMuted(bool muted, const QString& uid) = 0;

    // Loudness compensation and Night mode.
    virtual const LoudnessState& loudness() const = 0;
    virtual double loudnessAttenuationDB() const = 0;
    virtual QString loudnessStatusText() const = 0;
    virtual void setLoudnessEnabled(bool enabled) = 0;
    virtual void setLoudnessStrength(double strength) = 0;
    virtual void setLoudnessReferenceToCurrentVolume() = 0;
    virtual void clearLoudnessReference() = 0;
    virtual const DynamicsState& dynamics() const = 0;
    virtual void setDynamicsEnabled(bool enabled) = 0;
    virtual void setDynamicsStrength(double strength) = 0;

    // The virtual output.
    virtual bool isVirtualOutputOn() const = 0;
    virtual std::optional<QString> virtualOutputNotice() const = 0;
    virtual RoutingEngine::Mode routingMode() const = 0;
    virtual void setVirtualOutputEnabled(bool on) = 0;
    /// Asks for the microphone and reconciles the routing once answered.
    virtual void requestMicrophoneAccess() = 0;
    /// Installs the plug-in, then hands the routing over again.
    virtual void installDriver() = 0;

    // Presets pinned to devices.
    virtual std::vector<PresetRef> presets() const = 0;
    virtual std::optional<PresetRef> activePreset() const = 0;
    /// None when the device has no pin or its preset is gone.
    virtual std::optional<PresetRef> pinnedPreset(const QString& uid) const = 0;
    virtual bool isDevicePinPaused(const QString& uid) const = 0;
    virtual void pinDevice(const QString& uid, const QString& displayName, const QUuid& preset) = 0;
    virtual void unpinDevice(const QString& uid) = 0;
    /// Asks the main window for a section; nothing when it is already asked for.
    virtual void requestSection(AppSection section) = 0;

    // Volume keys.
    virtual VolumeKeyTap::Status volumeKeyStatus() const = 0;
    virtual bool volumeKeyCapture() const = 0;
    virtual void setVolumeKeyCapture(bool capture) = 0;
    /// Whether the desktop's keyboard settings (where its shortcuts hold the volume keys)
    /// can be opened here, and opening them.
    virtual bool hasKeyboardSettings() const { return false; }
    virtual void openKeyboardSettings() {}

    // Meters.
    virtual AnalysisHub& analysisHub() const = 0;
    virtual MeterStyle meterStyle() const = 0;
    virtual void setMeterStyle(MeterStyle style) = 0;

Q_SIGNALS:
    void changed();
    void devicesChanged();
};

} // namespace tavrin::pages::output
