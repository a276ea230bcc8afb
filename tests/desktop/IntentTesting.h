/*
 * Implements the command interface in memory: a test sets the public fields to arrange a
 * situation, runs code against the host, then checks the fields and the ordered text log in calls.
 * Methods that stand for a command append their entry before they touch any state, so a refused or
 * ineffective command still shows up. Volume hot keys end in setVolume, so one such action leaves
 * two entries and follows the same clamp and unmute rules as a direct call. Volumes and mutes are
 * keyed by device uid, and output holds the uid of the active device. Presets are read from a
 * PresetStore on the folder the test passes in.
 */
#pragma once

// A recording stand-in for the application's commands: it keeps just enough state for
// the answers to be checked (volumes, mutes, switches) and notes every call.
#include "desktop/IntentHost.h"
#include "state/presets/PresetStore.h"

#include <QStringList>
#include <algorithm>
#include <map>
#include <set>

namespace tavrin::test {

class RecordingIntentHost final : public IntentHost {
public:
    explicit RecordingIntentHost(const QString& presetFolder)
        : store(presetFolder) {}

    bool hasCompletedOnboarding() const override { return onboarded; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override {
        note("setEnabled", value);
        enabled = value;
    }
    bool isEQBypassed() const override { return bypassed; }
    void setEQBypassed(bool value) override {
        note("setEQBypassed", value);
        bypassed = value;
    }
    bool isComparing() const override { return comparing; }
    void setComparing(bool value) override {
        note("setComparing", value);
        comparing = value;
    }
    void performHotkeyAction(HotkeyAction action) override {
        // The action is logged as its enum number, so expected strings built from a literal number
        // depend on the order of HotkeyAction.
        calls << "performHotkeyAction " + QString::number(int(action));
        // Steps through the library as the application does, from no active preset.
        if (!store.presets().empty() &&
            (action == HotkeyAction::nextPreset || action == HotkeyAction::previousPreset))
            activePreset = action == HotkeyAction::nextPreset ? store.presets().front().name
                                                              : store.presets().back().name;
        // Without an active output the action is logged and no volume changes. A device with no
        // stored volume starts at 1.0, so one step up stores 1.0625.
        if (output && (action == HotkeyAction::volumeUp || action == HotkeyAction::volumeDown))
            setVolume(storedVolume(*output).value_or(1.0) +
                          (action == HotkeyAction::volumeUp ? 0.0625 : -0.0625),
                      *output);
    }

    const PresetStore& presetStore() const override { return store; }
    // Only the log changes: activePreset keeps its value, so a test that needs an active preset
    // sets the field itself.
    void applyPreset(const Preset& preset) override { calls << "applyPreset " + preset.name; }
    std::optional<QString> activePresetName() const override { return activePreset; }

    std::vector<OutputDeviceEntity> outputDevices() const override { return devices; }
    // Logs the request but leaves output as it was, unlike cycleOutputDevice, which does move it.
    void selectOutputDevice(const QString& uid) override { calls << "selectOutputDevice " + uid; }
    std::optional<QString> cycleOutputDevice() override {
        calls << "cycleOutputDevice";
        if (devices.size() < 2)
            return std::nullopt;
        // With no output, or a uid that is not in the list, the search ends at end() and the cycle
        // starts at the first device. The end() test must come before at + 1, which would
        // otherwise step past the end. By default speakers leads to usb, and usb wraps back to
        // speakers.
        const auto at = std::find_if(devices.begin(), devices.end(),
                                     [&](const auto& d) { return output && d.id == *output; });
        output =
            (at == devices.end() || at + 1 == devices.end()) ? devices.front().id : (at + 1)->id;
        return output;
    }

    bool isEngineRunning() const override { return engineRunning; }
    bool isRecording() const override { return recording; }
    std::optional<QString> recordingBlockedReason() const override {
        if (recording || engineRunning)
            return std::nullopt;
        return QStringLiteral("Turn Tavrin on to record");
    }
    void startRecording() override {
        calls << "startRecording";
        // With recordingStarts false the call is logged but isRecording() stays false, which plays
        // a start that fails.
        recording = recordingStarts;
    }
    void stopRecording() override {
        calls << "stopRecording";
        recording = false;
    }

    bool isVirtualOutputOn() const override { return virtualOutput; }
    void setVirtualOutputEnabled(bool value) override {
        note("setVirtualOutputEnabled", value);
        // Clearing first makes the notice describe the latest attempt only. A refused switch-on
        // leaves virtualOutput at its former value, and switching off works even when slotsFull is
        // set.
        notice.reset();
        if (value && slotsFull)
            notice = QStringLiteral("All virtual device slots are in use. Remove a device in the "
                                    "Routing pane to turn on Virtual Output.");
        else
            virtualOutput = value;
    }
    std::optional<QString> virtualOutputNotice() const override { return notice; }

    std::optional<QString> activeOutputUID() const override { return output; }
    std::optional<double> storedVolume(const QString& uid) const override {
        const auto it = volumes.find(uid);
        return it == volumes.end() ? std::nullopt : std::optional<double>(it->second);
    }
    void setVolume(double volume, const QString& uid) override {
        // The log keeps the requested value and the map the clamped one: a request for 2.5 is
        // logged as 2.5 and stored as 2.0.
        calls << QStringLiteral("setVolume %1 %2").arg(volume).arg(uid);
        volumes[uid] = std::clamp(volume, 0.0, 2.0);
        // A request of zero or below leaves the mute as it is; any positive volume lifts it.
        if (volume > 0)
            muted.erase(uid);
    }
    bool isMuted(const QString& uid) const override { return muted.count(uid) > 0; }
    void setMuted(bool value, const QString& uid) override {
        calls << QStringLiteral("setMuted %1 %2").arg(value).arg(uid);
        if (value)
            muted.insert(uid);
        else
            muted.erase(uid);
    }

    /// Calls that change something (reads are not noted).
    QStringList calls;
    PresetStore store;
    bool onboarded = true;
    bool enabled = false, bypassed = false, comparing = false;
    // Independent of enabled: setEnabled(false) does not stop the engine, so a test of a blocked
    // recording clears engineRunning itself.
    bool engineRunning = true, recording = false, recordingStarts = true;
    bool virtualOutput = false, slotsFull = false;
    std::optional<QString> notice;
    std::optional<QString> activePreset;
    std::optional<QString> output = QStringLiteral("speakers");
    // A missing key means no stored volume. Reading with [] in a test inserts 0.0 for that uid,
    // and storedVolume then reports 0.0 instead of nothing.
    std::map<QString, double> volumes;
    std::set<QString> muted;
    std::vector<OutputDeviceEntity> devices = {{"speakers", "Built-in Speakers"},
                                               {"usb", "USB Headset"}};

private:
    void note(const char* what, bool value) {
        calls << QStringLiteral("%1 %2").arg(what).arg(value ? "true" : "false");
    }
};

} // namespace tavrin::test
