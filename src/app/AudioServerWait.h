#pragma once

#include <QString>
#include <chrono>
#include <string>

namespace tavrin::app {

/// How long Tavrin waits for the session's PipeWire before it plays on the simulated
/// machine: a login starts the daemon within seconds, and the wait ends at once when it
/// answers, so a generous bound costs nothing where PipeWire comes.
inline constexpr std::chrono::seconds kAudioServerWait{30};

/// How a wait for the session's audio server ended.
enum class AudioServerWaitOutcome { answered, gaveUp, quit };

/// Waits for PipeWire to answer on `socket` (AudioServer::pipeWireSocketToAwait()),
/// saying so in the log and in a small window with two buttons: "Use Simulated Machine"
/// (ends the wait now) and "Quit". Returns when the socket answers, the limit passes or
/// the user chose; on gaveUp the simulated machine is to be chosen
/// (AudioServer::stopWaitingForPipeWire() was called). [main thread, QApplication]
AudioServerWaitOutcome waitForSessionAudioServer(const std::string& socket,
                                                 std::chrono::milliseconds limit);

/// The window's sentence while it waits. [main thread: localized]
QString audioServerWaitText(const std::string& socket, std::chrono::milliseconds limit);

} // namespace tavrin::app
