#pragma once

#include <cstddef>
#include <string>

/// A program the user picks from disk, named as the audio server names the processes
/// that run it.
///
/// On PipeWire an application is keyed by what the user started (PipeWireProcesses'
/// programKey()): the program's real path, and "//" with the name it was started under
/// when that is another (a link to a program, a script run by its interpreter). A file
/// picked from disk gives the key its processes will have when they play:
/// - an executable: its real path, and its own name where it is a link to another one;
/// - a script: its interpreter's real path and the script's name ("#!/usr/bin/env prog"
///   runs `prog`, started under that name; an empty "#!" runs /bin/sh);
/// - a desktop entry (".desktop", type Application): the program of its Exec line, as the
///   desktop starts it (field codes and a leading `env` with its assignments left out,
///   found on the search path).
/// A wrapper script that starts another program is keyed as the script: the program it
/// starts plays under a key of its own. A Flatpak's entry names no program here: its
/// application runs in a sandbox, out of sight of the path.
///
/// Threading: any thread.
namespace tavrin::platform::workspace {

/// The most of a desktop entry that is read: a larger file is refused.
inline constexpr std::size_t kMaxDesktopEntryBytes = 256 * 1024;
/// The most of a script's first line that is read: what the kernel reads of it.
inline constexpr std::size_t kMaxInterpreterLineBytes = 256;

/// The key, or empty when the file names no program that can be run. `searchPath` is
/// where a bare command is looked for (the environment's PATH when null). Every name is
/// looked at (stat) before anything opens it, and only a regular file is opened, never
/// blocking (a FIFO or a device, however named, is refused unopened), a desktop entry
/// read up to kMaxDesktopEntryBytes and a script's first line up to
/// kMaxInterpreterLineBytes; the file it runs is never read further. `problem`, when
/// given, says why a file was refused for what it is (not a regular file, too large);
/// it is left alone when the file simply names no program.
///
/// Blocks on the file system: off the main thread.
std::string programKeyOfFile(const std::string& path, const char* searchPath = nullptr,
                             std::string* problem = nullptr);

} // namespace tavrin::platform::workspace
