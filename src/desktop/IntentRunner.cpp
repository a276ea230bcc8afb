#include "desktop/IntentRunner.h"

#include "state/presets/PresetStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <cmath>
#include <set>

namespace tavrin {
namespace {

QString intentText(const char* text) {
    return QCoreApplication::translate("IntentRunner", text);
}

std::vector<PresetEntity> presetEntities(const IntentHost& host) {
    std::vector<PresetEntity> out;
    for (const auto& preset : host.presetStore().presets())
        out.push_back({preset.id, preset.name});
    return out;
}

bool needsActiveOutput(IntentKind kind) {
    return kind == IntentKind::setVolume || kind == IntentKind::adjustVolume ||
           kind == IntentKind::setMute;
}

} // namespace

IntentRunner::IntentRunner(Locator locate, QObject* parent)
    : QObject(parent)
    , locate_(std::move(locate)) {}

void IntentRunner::waitForHost(std::function<void(IntentHost&)> then,
                               std::function<void(const IntentFailure&)> failed, int waitsLeft) {
    if (IntentHost* host = locate_ ? locate_() : nullptr) {
        then(*host);
        return;
    }
    if (waitsLeft == 0) {
        failed(IntentFailure::notRunning());
        return;
    }
    platform::dispatch::mainQueue().postAfter(
        platform::dispatch::Seconds(waitSeconds),
        [this, then = std::move(then), failed = std::move(failed), waitsLeft]() mutable {
            waitForHost(std::move(then), std::move(failed), waitsLeft - 1);
        },
        this);
}

std::optional<IntentFailure> IntentRunner::validate(const Intent& intent) {
    switch (intent.kind) {
    case IntentKind::setVolume:
        if (!std::isfinite(intent.percent) || intent.percent < 0 || intent.percent > 200)
            return IntentFailure::invalidArgument(
                intentText("The volume must be between 0 and 200 percent."));
        break;
    case IntentKind::applyPreset:
        if (!parseUuid(intent.entityID))
            return IntentFailure::invalidArgument(intentText("A preset is named by its UUID."));
        break;
    case IntentKind::setOutputDevice:
        if (intent.entityID.isEmpty())
            return IntentFailure::invalidArgument(
                intentText("Name an output device by its identifier."));
        break;
    default:
        break;
    }
    return std::nullopt;
}

QString IntentRunner::volumeDialog(std::optional<double> storedVolume) {
    const double percent = storedVolume ? *storedVolume * 100.0 : 100.0;
    return intentText("Volume set to %1%").arg(static_cast<qint64>(std::lround(percent)));
}

void IntentRunner::whenReady(std::function<void(const std::optional<IntentFailure>&)> done) {
    waitForHost(
        [done](IntentHost& host) {
            if (!host.hasCompletedOnboarding())
                done(IntentFailure::needsSetup());
            else
                done(std::nullopt);
        },
        [done](const IntentFailure& failure) { done(failure); }, maximumWaits);
}

void IntentRunner::perform(const Intent& intent, std::function<void(const IntentOutcome&)> done) {
    if (const auto invalid = validate(intent)) {
        // Answers never come inside the call.
        platform::dispatch::mainQueue().post([done, failure = *invalid] { done({failure, {}}); },
                                             this);
        return;
    }
    waitForHost([this, intent, done](IntentHost& host) { done(run(intent, host)); },
                [done](const IntentFailure& failure) { done({failure, {}}); }, maximumWaits);
}

IntentOutcome IntentRunner::run(const Intent& intent, IntentHost& host) {
    const auto fail = [](IntentFailure failure) {
        return IntentOutcome{std::move(failure), {}};
    };
    const auto answer = [](QString dialog) {
        return IntentOutcome{std::nullopt, std::move(dialog)};
    };

    if (!host.hasCompletedOnboarding())
        return fail(IntentFailure::needsSetup());
    std::optional<QString> output;
    if (needsActiveOutput(intent.kind)) {
        output = host.activeOutputUID();
        if (!output)
            return fail(IntentFailure::unavailable(
                intentText("Tavrin has no active output device right now.")));
    }

    switch (intent.kind) {
    case IntentKind::setTavrinEnabled: {
        const bool on = resolve(intent.state, host.isEnabled());
        host.setEnabled(on);
        return answer(on ? intentText("Tavrin is on") : intentText("Tavrin is off"));
    }
    case IntentKind::setEqualizerEnabled: {
        const bool bypass = intent.state == SwitchAction::toggle
                                ? !host.isEQBypassed()
                                : intent.state == SwitchAction::off;
        host.setEQBypassed(bypass);
        return answer(host.isEQBypassed() ? intentText("The equalizer is bypassed")
                                          : intentText("The equalizer is on"));
    }
    case IntentKind::setCompare: {
        host.setComparing(resolve(intent.state, host.isComparing()));
        return answer(host.isComparing() ? intentText("Comparing with the original")
                                         : intentText("Back to the processed sound"));
    }
    case IntentKind::setVolume:
        host.setVolume(intent.percent / 100.0, *output);
        return answer(volumeDialog(host.storedVolume(*output)));
    case IntentKind::adjustVolume:
        host.performHotkeyAction(intent.direction == StepDirection::up ? HotkeyAction::volumeUp
                                                                       : HotkeyAction::volumeDown);
        return answer(volumeDialog(host.storedVolume(*output)));
    case IntentKind::setMute: {
        const bool muted = resolve(intent.state, host.isMuted(*output));
        host.setMuted(muted, *output);
        return answer(muted ? intentText("Muted") : intentText("Unmuted"));
    }
    case IntentKind::applyPreset: {
        const QUuid id = *parseUuid(intent.entityID);
        for (const auto& preset : host.presetStore().presets()) {
            if (preset.id == id) {
                const Preset chosen = preset; // applying may change the library
                host.applyPreset(chosen);
                return answer(intentText("Applied %1").arg(chosen.name));
            }
        }
        return fail(IntentFailure::notFound(intentText("that preset")));
    }
    case IntentKind::cyclePreset: {
        if (host.presetStore().presets().empty())
            return fail(
                IntentFailure::unavailable(intentText("There are no presets to step through.")));
        host.performHotkeyAction(intent.direction == StepDirection::up
                                     ? HotkeyAction::nextPreset
                                     : HotkeyAction::previousPreset);
        const auto name = host.activePresetName();
        return answer(name ? intentText("Applied %1").arg(*name) : QString());
    }
    case IntentKind::setOutputDevice:
        for (const auto& device : host.outputDevices()) {
            if (device.id == intent.entityID) {
                host.selectOutputDevice(device.id);
                return answer(intentText("Playing through %1").arg(device.name));
            }
        }
        return fail(IntentFailure::notFound(intentText("that output device")));
    case IntentKind::nextOutputDevice: {
        const auto uid = host.cycleOutputDevice();
        if (!uid)
            return fail(IntentFailure::unavailable(
                intentText("There is no other output device to switch to.")));
        for (const auto& device : host.outputDevices())
            if (device.id == *uid)
                return answer(intentText("Playing through %1").arg(device.name));
        return answer(intentText("Playing through %1").arg(*uid));
    }
    case IntentKind::setRecording: {
        const bool stop = intent.state == SwitchAction::off ||
                          (intent.state == SwitchAction::toggle && host.isRecording());
        if (stop) {
            if (host.isRecording())
                host.stopRecording();
            return answer(intentText("Recording stopped"));
        }
        if (!host.isEngineRunning() || host.isRecording())
            return fail(IntentFailure::unavailable(host.recordingBlockedReason().value_or(
                intentText("Tavrin can't start a recording right now."))));
        host.startRecording();
        return answer(host.isRecording() ? intentText("Recording")
                                         : intentText("Recording stopped"));
    }
    case IntentKind::setVirtualOutput: {
        host.setVirtualOutputEnabled(resolve(intent.state, host.isVirtualOutputOn()));
        if (const auto notice = host.virtualOutputNotice())
            return fail(IntentFailure::unavailable(*notice));
        return answer(host.isVirtualOutputOn() ? intentText("Virtual Output is on")
                                               : intentText("Virtual Output is off"));
    }
    }
    return answer({});
}

void IntentRunner::presets(const QString& query,
                           std::function<void(const QueryResult<PresetEntity>&)> done) {
    waitForHost([query, done](IntentHost& host) { done(matching(presetEntities(host), query)); },
                [done](const IntentFailure& failure) { done(failure); });
}

void IntentRunner::presets(const std::vector<QUuid>& ids,
                           std::function<void(const QueryResult<PresetEntity>&)> done) {
    waitForHost(
        [ids, done](IntentHost& host) {
            const std::set<QUuid> wanted(ids.begin(), ids.end());
            std::vector<PresetEntity> out;
            std::set<QUuid> seen;
            for (const auto& entity : presetEntities(host))
                if (wanted.count(entity.id) && seen.insert(entity.id).second)
                    out.push_back(entity);
            done(out);
        },
        [done](const IntentFailure& failure) { done(failure); });
}

void IntentRunner::outputDevices(const QString& query,
                                 std::function<void(const QueryResult<OutputDeviceEntity>&)> done) {
    waitForHost([query, done](IntentHost& host) { done(matching(host.outputDevices(), query)); },
                [done](const IntentFailure& failure) { done(failure); });
}

void IntentRunner::outputDevices(const QStringList& ids,
                                 std::function<void(const QueryResult<OutputDeviceEntity>&)> done) {
    waitForHost(
        [ids, done](IntentHost& host) {
            std::vector<OutputDeviceEntity> out;
            std::set<QString> seen;
            for (const auto& device : host.outputDevices())
                if (ids.contains(device.id) && seen.insert(device.id).second)
                    out.push_back(device);
            done(out);
        },
        [done](const IntentFailure& failure) { done(failure); });
}

QString Intent::title(IntentKind kind) {
    switch (kind) {
    case IntentKind::setTavrinEnabled:
        return intentText("Turn Tavrin On or Off");
    case IntentKind::setEqualizerEnabled:
        return intentText("Turn the Equalizer On or Off");
    case IntentKind::setCompare:
        return intentText("Compare With the Original Sound");
    case IntentKind::setVolume:
        return intentText("Set Volume");
    case IntentKind::adjustVolume:
        return intentText("Turn the Volume Up or Down");
    case IntentKind::setMute:
        return intentText("Mute or Unmute");
    case IntentKind::applyPreset:
        return intentText("Apply Preset");
    case IntentKind::cyclePreset:
        return intentText("Go to the Next or Previous Preset");
    case IntentKind::setOutputDevice:
        return intentText("Set Output Device");
    case IntentKind::nextOutputDevice:
        return intentText("Go to the Next Output Device");
    case IntentKind::setRecording:
        return intentText("Start or Stop Recording");
    case IntentKind::setVirtualOutput:
        return intentText("Turn Virtual Output On or Off");
    }
    return {};
}

} // namespace tavrin

#include "moc_IntentRunner.cpp"
