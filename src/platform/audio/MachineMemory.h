#pragma once

#include <QString>

namespace tavrin::platform::audio {

/// What a desktop's audio server remembers between sessions on its own: the default
/// output, system-sounds output and input, and each output's hardware volume and mute.
/// The simulated machine starts from its description every time, so the program keeps
/// this memory for it in the data folder (when its MachineControl says it does not
/// remember the machine itself); a real server needs none of it. It works on
/// AudioServer::current().
///
/// Threading: [main thread], before the engine starts and after it stopped.
namespace machine_memory {

/// Puts the remembered choices back onto the current machine. Devices that are gone and
/// values that do not parse are skipped; a missing or unreadable file changes nothing.
void restore(const QString& path);

/// Writes the current choices atomically; whether the file was written. A default that
/// points at the plug-in's own devices is not a choice the user made and is left out.
bool save(const QString& path);

/// "audio-machine-state.json" in the application support folder.
QString defaultPath();

} // namespace machine_memory
} // namespace tavrin::platform::audio
