// The stream side of PipeWireAudioServer (see the top of PipeWireAudioServer.h): IO procs
// as pw_streams, Tavrin's own nodes and machine control. Until it is written, IO procs
// are refused and machine control says it cannot.
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"

namespace tavrin::platform::audio::pipewire {

struct PipeWireAudioServer::IO {};

void PipeWireAudioServer::IODeleter::operator()(IO* io) const {
    delete io;
}

void PipeWireAudioServer::startIO() {
    io_.reset(new IO());
    machine_ = std::make_unique<PipeWireMachineControl>(*this);
}

void PipeWireAudioServer::stopIO() {
    machine_.reset();
    io_.reset();
}

OSStatus PipeWireAudioServer::createIOProc(AudioObjectID, AudioDeviceIOProc, void*,
                                           IOProcID& procID) {
    procID = 0;
    return kStatusUnsupportedOperation;
}

OSStatus PipeWireAudioServer::destroyIOProc(AudioObjectID, IOProcID) {
    return kStatusUnsupportedOperation;
}

OSStatus PipeWireAudioServer::startIOProc(AudioObjectID, IOProcID) {
    return kStatusUnsupportedOperation;
}

OSStatus PipeWireAudioServer::stopIOProc(AudioObjectID, IOProcID) {
    return kStatusUnsupportedOperation;
}

MachineControl& PipeWireAudioServer::machineControl() {
    return *machine_;
}

} // namespace tavrin::platform::audio::pipewire
