/*
 * Implements the machine controls on top of the simulated server, mostly by forwarding calls or by
 * looking up a device under the server's mutex. The ids of test clients started here are kept in a
 * set with its own mutex, which separates them from the machine's other clients when pausing or
 * stopping. The methods here never hold that mutex and the server's together.
 */
#include "platform/audio/SimulatedMachineControl.h"

#include "platform/audio/SimulatedAudioServer.h"
#include "platform/audio/detail/SimulatedServerState.h"

#include <algorithm>

namespace tavrin::platform::audio {

namespace {

// A loopback device is refused even when it has output channels. Aggregates are not covered here,
// so callers test for them separately.
bool hasSpeakers(const DeviceDescription& description) {
    return !description.loopback && description.outputChannels > 0;
}

} // namespace

SimulatedMachineControl::SimulatedMachineControl(SimulatedAudioServer& server)
    : server_(server) {}

void SimulatedMachineControl::startLive() {
    server_.startLive();
}

void SimulatedMachineControl::stopLive() {
    server_.stopLive();
}

bool SimulatedMachineControl::isLive() const {
    return server_.isLive();
}

TestClientID SimulatedMachineControl::playTestClient(const TestClientDescription& description) {
    ClientDescription client;
    // The atomic increment gives concurrent callers different pids, the first being 70000.
    client.pid = nextPID_.fetch_add(1);
    client.name = description.name;
    client.bundleID = description.bundleID;
    client.isApplication = description.isApplication;
    client.signal = ClientDescription::Signal::buffer;
    client.frames = description.frames;
    client.loops = description.loops;
    client.deviceUID = description.deviceUID;
    client.playing = true;
    const AudioObjectID id = server_.addClient(client);
    // Only a client the server accepted is remembered; on failure the caller gets kUnknownObject
    // back.
    if (id != kUnknownObject) {
        std::lock_guard lock(mutex_);
        testClients_.insert(id);
    }
    return id;
}

bool SimulatedMachineControl::stopTestClient(TestClientID client) {
    {
        std::lock_guard lock(mutex_);
        // Erasing first makes the set decide who removes the client: an id that was not started
        // here, or a second stop of the same one, returns false without reaching the server. The
        // lock ends before the server is called.
        if (testClients_.erase(AudioObjectID(client)) == 0)
            return false;
    }
    return server_.removeClient(AudioObjectID(client));
}

bool SimulatedMachineControl::isTestClient(AudioObjectID client) const {
    std::lock_guard lock(mutex_);
    return testClients_.contains(client);
}

bool SimulatedMachineControl::testClientIsPlaying(TestClientID client) const {
    if (!isTestClient(AudioObjectID(client)))
        return false;
    // The shared pointer keeps the client alive after the server's mutex is released, so its own
    // lock is taken outside that mutex even if the client is removed meanwhile.
    std::shared_ptr<SimulatedClient> simulated;
    {
        std::lock_guard lock(server_.impl_->mutex);
        const auto* object = server_.impl_->objectLocked(AudioObjectID(client));
        if (object == nullptr || !object->client)
            return false;
        simulated = object->client;
    }
    // Reaching the end of a buffer does not clear the playing flag, so both have to be asked.
    return simulated->isPlaying() && !simulated->hasEnded();
}

AudioObjectID SimulatedMachineControl::testClientProcessObject(TestClientID client) const {
    if (!isTestClient(AudioObjectID(client)))
        return kUnknownObject;
    // Being in the set does not prove that the server still has the object, so its current list is
    // checked as well.
    const auto clients = server_.clientIDs();
    return std::find(clients.begin(), clients.end(), AudioObjectID(client)) != clients.end()
               ? AudioObjectID(client)
               : kUnknownObject;
}

std::vector<std::uint64_t> SimulatedMachineControl::pausePlayingClients() {
    std::vector<std::uint64_t> paused;
    for (const AudioObjectID client : server_.clientIDs()) {
        // Test clients keep playing while the others are paused.
        if (isTestClient(client))
            continue;
        PropertyValue playing;
        // The order matters: a client is recorded only if its state could be read, it was running,
        // and the server accepted the pause. Clients that were already silent stay out of the
        // list, so resumeClients does not start them.
        if (server_.getProperty(client, globalAddress(kPropertyProcessIsRunningOutput), playing) ==
                kStatusOK &&
            playing.asU32().value_or(0) != 0 && server_.setClientPlaying(client, false))
            paused.push_back(client);
    }
    return paused;
}

void SimulatedMachineControl::resumeClients(const std::vector<std::uint64_t>& paused) {
    // Results are ignored, so one client that cannot be resumed does not keep the rest from being
    // tried.
    for (const std::uint64_t client : paused)
        server_.setClientPlaying(AudioObjectID(client), true);
}

// Starts nothing; it only tells whether the device qualifies, and an unknown id gives false.
bool SimulatedMachineControl::monitorOutput(AudioObjectID device) {
    std::lock_guard lock(server_.impl_->mutex);
    const auto d = server_.impl_->simDeviceLocked(device);
    return d && !d->aggregate && hasSpeakers(d->description);
}

std::optional<AcousticPath> SimulatedMachineControl::acousticPath(AudioObjectID input) const {
    std::lock_guard lock(server_.impl_->mutex);
    const auto d = server_.impl_->simDeviceLocked(input);
    // An unknown device and one whose description hears nothing give the same empty answer.
    return d ? d->description.hears : std::nullopt;
}

std::vector<float> SimulatedMachineControl::takeMonitoredFrames(AudioObjectID device,
                                                                std::size_t maxFrames) {
    return server_.takeMonitoredFrames(device, maxFrames);
}

std::uint64_t SimulatedMachineControl::monitoredFrameCount(AudioObjectID device) const {
    return server_.monitoredFrameCount(device);
}

std::uint32_t SimulatedMachineControl::monitoredChannels(AudioObjectID device) const {
    std::lock_guard lock(server_.impl_->mutex);
    const auto d = server_.impl_->simDeviceLocked(device);
    // The same test as in monitorOutput, so a device refused there has 0 channels here.
    if (!d || d->aggregate || !hasSpeakers(d->description))
        return 0;
    const std::uint32_t kept = d->monitor.channels();
    // The monitor's own width wins once it has one; until then the described width stands in. With
    // 0 kept and 2 output channels described, the answer is 2.
    return kept != 0 ? kept : d->description.outputChannels;
}

std::vector<AudioObjectID> SimulatedMachineControl::clientVisibleDeviceIDs() const {
    return server_.clientVisibleDeviceIDs();
}

bool SimulatedMachineControl::endOwnAudioObjects() {
    // The process object comes from the server, so the caller needs no id of its own.
    return server_.endProcess(server_.selfProcessObject());
}

} // namespace tavrin::platform::audio
