/*
 * Sets up devices and clients on a simulated audio server for the routing tests. An output is just
 * a stereo device, while a microphone is a device plus a client whose tone arrives at its input,
 * so capturing it yields a signal.
 */
#pragma once

#include "platform/audio/SimulatedAudioServer.h"
#include "support/TestValues.h"

#include <string>

/// Pieces of the simulated machines the routing tests build.
namespace tavrin::test::routing {

inline platform::audio::AudioObjectID addOutput(platform::audio::SimulatedAudioServer& server,
                                                const std::string& uid) {
    platform::audio::DeviceDescription d;
    d.uid = uid;
    d.name = uid;
    d.outputChannels = 2;
    return server.addDevice(d);
}

/// A microphone with a tone source in front of it.
inline void addMicrophone(platform::audio::SimulatedAudioServer& server, const std::string& uid,
                          std::uint32_t channels, double frequency, float amplitude = 0.25f) {
    platform::audio::DeviceDescription mic;
    mic.uid = uid;
    mic.name = uid;
    mic.inputChannels = channels;
    mic.outputVolumeElements = {};
    server.addDevice(mic);
    platform::audio::ClientDescription voice;
    // The tests number their own helper clients differently, for example 902 and 903, which keeps
    // the processes distinct.
    voice.pid = test::simulatedPID(901);
    voice.bundleID = "org.example.voice";
    voice.deviceUID = uid;
    voice.feedsInput = true;
    voice.frequency = frequency;
    voice.amplitude = amplitude;
    server.addClient(voice);
}

} // namespace tavrin::test::routing
