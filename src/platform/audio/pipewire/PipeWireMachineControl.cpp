#include "platform/audio/pipewire/PipeWireMachineControl.h"

#include "platform/audio/pipewire/PipeWireAudioServer.h"

namespace tavrin::platform::audio::pipewire {

// The stream side fills these in; until then each says it cannot.

PipeWireMachineControl::PipeWireMachineControl(PipeWireAudioServer& server)
    : server_(server) {}

PipeWireMachineControl::~PipeWireMachineControl() = default;

TestClientID PipeWireMachineControl::playTestClient(const TestClientDescription&) {
    return 0;
}

bool PipeWireMachineControl::stopTestClient(TestClientID) {
    return false;
}

bool PipeWireMachineControl::testClientIsPlaying(TestClientID) const {
    return false;
}

AudioObjectID PipeWireMachineControl::testClientProcessObject(TestClientID) const {
    return kUnknownObject;
}

std::vector<std::uint64_t> PipeWireMachineControl::pausePlayingClients() {
    return {};
}

void PipeWireMachineControl::resumeClients(const std::vector<std::uint64_t>&) {}

bool PipeWireMachineControl::monitorOutput(AudioObjectID) {
    return false;
}

std::vector<float> PipeWireMachineControl::takeMonitoredFrames(AudioObjectID, std::size_t) {
    return {};
}

std::uint64_t PipeWireMachineControl::monitoredFrameCount(AudioObjectID) const {
    return 0;
}

std::uint32_t PipeWireMachineControl::monitoredChannels(AudioObjectID) const {
    return 0;
}

std::vector<AudioObjectID> PipeWireMachineControl::clientVisibleDeviceIDs() const {
    PropertyValue devices;
    if (server_.getProperty(kSystemObject, globalAddress(kPropertyDevices), devices) != kStatusOK)
        return {};
    return devices.asIDList().value_or(std::vector<AudioObjectID>{});
}

} // namespace tavrin::platform::audio::pipewire
