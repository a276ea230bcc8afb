// Recovery at launch from an engine that ended without disabling: the default and
// system-sounds outputs go back to the user's devices when they still point at the
// virtual device, never to a device that no longer exists.
#include "audioengine/AudioEngine.h"
#include "audioengine/detail/EngineLog.h"
#include "devices/AudioProperties.h"
#include "devices/RouteMarker.h"

#include <QCoreApplication>

namespace tavrin {

namespace audio = platform::audio;

namespace {

/// A device that can take the output back: outputs, not virtual, not the routed-to one.
std::optional<audio::AudioObjectID> usableCandidate(const std::string& uid,
                                                    const std::string& routedToUID) {
    const auto device = deviceID(uid);
    if (!device || channelCount(*device, audio::kScopeOutput) == 0 || isVirtualDevice(*device))
        return std::nullopt;
    if (const auto readUID = deviceUID(*device); readUID && *readUID == routedToUID)
        return std::nullopt;
    return device;
}

std::optional<audio::AudioObjectID> firstPhysicalOutputBut(const std::string& routedToUID) {
    const auto devices = physicalOutputDevices({routedToUID});
    if (devices.empty())
        return std::nullopt;
    return devices.front().id;
}

/// The device a default selector points at, when its UID reads and equals `uid`.
bool defaultIs(std::uint32_t selector, const std::string& uid) {
    const auto device = defaultDevice(selector);
    if (!device)
        return false;
    const auto readUID = deviceUID(*device);
    return readUID && *readUID == uid;
}

QString recoveryText(const char* text) {
    return QCoreApplication::translate("AudioEngine", text);
}

} // namespace

void AudioEngine::restoreRouteFromMarker(const RouteMarker& marker) {
    if (!defaultIs(audio::kPropertyDefaultSystemOutputDevice, marker.routedToUID))
        return; // alerts are not on the virtual device
    std::vector<std::string> candidates;
    if (marker.previousSystemDefaultUID)
        candidates.push_back(*marker.previousSystemDefaultUID);
    candidates.push_back(marker.previousDefaultUID);
    std::optional<audio::AudioObjectID> target;
    for (const auto& uid : candidates)
        if ((target = usableCandidate(uid, marker.routedToUID)))
            break;
    if (!target)
        target = firstPhysicalOutputBut(marker.routedToUID);
    if (target)
        setDefaultDevice(*target, audio::kPropertyDefaultSystemOutputDevice,
                         "setDefaultSystemOutputDevice");
}

std::optional<std::string> AudioEngine::recoverFromUncleanExit() {
    // The marker's read refuses anything but a small regular file of ours; a marker
    // that does not decode stays where it is.
    const auto marker = RouteMarker::read();
    if (!marker)
        return std::nullopt;
    restoreRouteFromMarker(*marker);
    const auto finish = [](std::optional<std::string> report) {
        RouteMarker::remove();
        if (report)
            detail::engineLog().info("{}", *report);
        return report;
    };
    // Moved by the user or the system since: the default output stays where it is.
    if (!defaultIs(audio::kPropertyDefaultOutputDevice, marker->routedToUID))
        return finish(std::nullopt);

    if (const auto previous = usableCandidate(marker->previousDefaultUID, marker->routedToUID)) {
        setDefaultDevice(*previous, audio::kPropertyDefaultOutputDevice, "setDefaultOutputDevice");
        const auto name = deviceName(*previous).value_or(marker->previousDefaultUID);
        return finish(recoveryText("Recovered from an unclean exit: restored default output to %1.")
                          .arg(QString::fromStdString(name))
                          .toStdString());
    }
    if (const auto first = firstPhysicalOutputBut(marker->routedToUID)) {
        setDefaultDevice(*first, audio::kPropertyDefaultOutputDevice, "setDefaultOutputDevice");
        const auto name =
            deviceName(*first).value_or(recoveryText("an available device").toStdString());
        return finish(
            recoveryText("Recovered from an unclean exit: previous device gone, restored to %1.")
                .arg(QString::fromStdString(name))
                .toStdString());
    }
    // Only virtual devices remain: nothing better to point the default output at.
    return finish(std::nullopt);
}

} // namespace tavrin
