#include "app/HotkeyHUDContent.h"

#include "devices/DeviceManager.h"
#include "state/appstate/AppState.h"
#include "state/presets/PresetStore.h"

#include <QCoreApplication>
#include <cmath>

namespace tavrin::app {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("HotkeyHUD", text);
}
} // namespace

HotkeyHUDContent HotkeyHUDContent::forAction(HotkeyAction action, const AppState& state) {
    const std::optional<QString> output = state.activeOutputUID();
    switch (action) {
    case HotkeyAction::toggleEngine:
        return {QStringLiteral("power"), state.isEnabled() ? tr("Tavrin On") : tr("Tavrin Off"), {}};
    case HotkeyAction::volumeUp:
    case HotkeyAction::volumeDown: {
        if (!output)
            return {QStringLiteral("speaker.slash"), tr("No Output Device"), {}};
        double volume = 1.0;
        if (const auto it = state.perDeviceSettings().find(*output); it != state.perDeviceSettings().end())
            volume = it->second.volume;
        const int percent = static_cast<int>(std::round(volume * 100.0)); // half away from zero
        return {action == HotkeyAction::volumeUp ? QStringLiteral("speaker.wave.3.fill")
                                                 : QStringLiteral("speaker.wave.1.fill"),
                tr("Volume %1%").arg(percent), {}};
    }
    case HotkeyAction::toggleMute: {
        const bool muted = output && state.mutedDeviceUIDs().count(*output) > 0;
        return muted ? HotkeyHUDContent{QStringLiteral("speaker.slash.fill"), tr("Muted"), {}}
                     : HotkeyHUDContent{QStringLiteral("speaker.wave.2.fill"), tr("Unmuted"), {}};
    }
    case HotkeyAction::nextPreset:
    case HotkeyAction::previousPreset: {
        if (const auto& id = state.activePresetID()) {
            for (const Preset& preset : state.presetStore().presets()) {
                if (preset.id == *id)
                    return {QStringLiteral("music.note.list"), preset.name, tr("Preset")};
            }
        }
        return {QStringLiteral("music.note.list"), tr("No Presets"), {}};
    }
    case HotkeyAction::nextDevice: {
        if (output) {
            for (const AudioOutputDevice& device : state.deviceManager().outputDevices()) {
                if (QString::fromStdString(device.uid) == *output)
                    return {QStringLiteral("hifispeaker.2"), QString::fromStdString(device.name),
                            tr("Output Device")};
            }
        }
        return {QStringLiteral("hifispeaker.2"), tr("No Output Device"), {}};
    }
    case HotkeyAction::toggleEQ:
        return {QStringLiteral("slider.horizontal.3"),
                state.eq().isBypassed ? tr("Equalizer Off") : tr("Equalizer On"), {}};
    case HotkeyAction::compare:
        if (state.isComparing())
            return {QStringLiteral("arrow.left.arrow.right"), tr("Original Sound"),
                    tr("Level-matched. Press again to return.")};
        return {QStringLiteral("waveform"), tr("Tavrin Processing"), {}};
    }
    return {};
}

QString HotkeyHUDContent::announcement() const {
    return detail ? title + QStringLiteral(", ") + *detail : title;
}

} // namespace tavrin::app
