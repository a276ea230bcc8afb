#pragma once

#include "desktop/IntentHost.h"

#include <QPointer>

namespace tavrin {

class AppState;

/// The state's commands as the intents, the actions on the bus and the volume keys use
/// them. Holds the state weakly: after it is gone the queries answer "off" and "none"
/// and the commands do nothing. [main thread]
class AppStateIntentHost final : public IntentHost {
public:
    explicit AppStateIntentHost(AppState& state);

    // Volume keys.
    std::optional<QString> activeOutputUID() const override;
    std::optional<double> storedVolume(const QString& uid) const override;
    void setVolume(double volume, const QString& uid) override;
    bool isMuted(const QString& uid) const override;
    void setMuted(bool muted, const QString& uid) override;

    bool hasCompletedOnboarding() const override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;
    bool isEQBypassed() const override;
    void setEQBypassed(bool bypassed) override;
    bool isComparing() const override;
    void setComparing(bool comparing) override;
    void performHotkeyAction(HotkeyAction action) override;

    const PresetStore& presetStore() const override;
    void applyPreset(const Preset& preset) override;
    std::optional<QString> activePresetName() const override;

    std::vector<OutputDeviceEntity> outputDevices() const override;
    void selectOutputDevice(const QString& uid) override;
    std::optional<QString> cycleOutputDevice() override;

    bool isEngineRunning() const override;
    bool isRecording() const override;
    std::optional<QString> recordingBlockedReason() const override;
    void startRecording() override;
    void stopRecording() override;

    bool isVirtualOutputOn() const override;
    void setVirtualOutputEnabled(bool enabled) override;
    std::optional<QString> virtualOutputNotice() const override;

private:
    QPointer<AppState> state_;
    /// Kept for presetStore() once the state is gone.
    const PresetStore* presets_;
};

} // namespace tavrin
