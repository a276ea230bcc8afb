/*
 * Works out the symbol, title and detail that describe the app's state once a hotkey action has
 * run. It does not carry out the action: it reads the resulting state, so calling it earlier would
 * describe the old one. Actions on a device or preset look up the active ID first and fall back to
 * a "No …" text when nothing matches.
 */
#include "app/HotkeyHUDContent.h"

#include "appstate/AppState.h"
#include "devices/DeviceManager.h"
#include "state/presets/PresetStore.h"

#include <QCoreApplication>
#include <cmath>

namespace tavrin::app {

namespace {
QString hudText(const char* text) {
    return QCoreApplication::translate("HotkeyHUD", text);
}
} // namespace

HotkeyHUDContent HotkeyHUDContent::forAction(HotkeyAction action, const AppState& state) {
    // Empty when no output is active; the volume, mute and device cases each handle that
    // themselves.
    const std::optional<QString> output = state.output().activeOutputUID();
    switch (action) {
    case HotkeyAction::toggleEngine:
        return {QStringLiteral("power"),
                state.isEnabled() ? hudText("Tavrin On") : hudText("Tavrin Off"),
                {}};
    case HotkeyAction::volumeUp:
    case HotkeyAction::volumeDown: {
        if (!output)
            return {QStringLiteral("speaker.slash"), hudText("No Output Device"), {}};
        // A device without stored settings counts as full volume, so the bezel reads "Volume
        // 100%".
        double volume = 1.0;
        if (const auto it = state.output().perDeviceSettings().find(*output);
            it != state.output().perDeviceSettings().end())
            volume = it->second.volume;
        // Rounds instead of truncating: a volume of 0.125 gives 12.5, shown as 13%.
        const int percent = static_cast<int>(std::round(volume * 100.0)); // half away from zero
        return {action == HotkeyAction::volumeUp ? QStringLiteral("speaker.wave.3.fill")
                                                 : QStringLiteral("speaker.wave.1.fill"),
                hudText("Volume %1%").arg(percent),
                {}};
    }
    case HotkeyAction::toggleMute: {
        // The output is tested before it is dereferenced.
        const bool muted = output && state.output().mutedDeviceUIDs().count(*output) > 0;
        return muted ? HotkeyHUDContent{QStringLiteral("speaker.slash.fill"), hudText("Muted"), {}}
                     : HotkeyHUDContent{
                           QStringLiteral("speaker.wave.2.fill"), hudText("Unmuted"), {}};
    }
    case HotkeyAction::nextPreset:
    case HotkeyAction::previousPreset: {
        // The state holds only the preset's ID, so the name is searched for in the store. An ID
        // with no matching preset ends in the same "No Presets" text as no ID at all.
        if (const auto& id = state.presets().activePresetID()) {
            for (const Preset& preset : state.presetStore().presets()) {
                if (preset.id == *id)
                    return {QStringLiteral("music.note.list"), preset.name, hudText("Preset")};
            }
        }
        return {QStringLiteral("music.note.list"), hudText("No Presets"), {}};
    }
    case HotkeyAction::nextDevice: {
        if (output) {
            for (const AudioOutputDevice& device : state.deviceManager().outputDevices()) {
                // The device list holds std::string UIDs while the active one is a QString, so
                // each is converted from UTF-8 before comparing.
                if (QString::fromStdString(device.uid) == *output)
                    return {QStringLiteral("hifispeaker.2"), QString::fromStdString(device.name),
                            hudText("Output Device")};
            }
        }
        return {QStringLiteral("hifispeaker.2"), hudText("No Output Device"), {}};
    }
    case HotkeyAction::toggleEQ:
        return {QStringLiteral("slider.horizontal.3"),
                state.equalizer().eq().isBypassed ? hudText("Equalizer Off")
                                                  : hudText("Equalizer On"),
                {}};
    case HotkeyAction::compare:
        if (state.isComparing())
            return {QStringLiteral("arrow.left.arrow.right"), hudText("Original Sound"),
                    hudText("Level-matched. Press again to return.")};
        return {QStringLiteral("waveform"), hudText("Tavrin Processing"), {}};
    }
    // Reached only for a value outside the cases above; gives empty texts and no detail.
    return {};
}

QString HotkeyHUDContent::announcement() const {
    // Tests whether a detail is set, not whether it has text. A preset named "Night" is announced
    // as "Night, Preset", while "Muted" stands alone.
    return detail ? title + QStringLiteral(", ") + *detail : title;
}

} // namespace tavrin::app
