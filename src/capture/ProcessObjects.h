#pragma once

#include "platform/audio/AudioServer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

/// Stateless readers of the audio server's process objects and process taps, and the
/// resolution of a process to the application its audio is listed under.
///
/// Threading: the readers run on any thread but a real-time one; they hold no state,
/// log nothing and retry nothing. The identity fill and the parent walk run on the
/// main thread.
namespace tavrin {

using platform::audio::AudioObjectID;

/// Every process object the server knows, in its order; empty on any failure.
std::vector<AudioObjectID> processObjectIDs();
/// The process object of a pid; nothing when the process has none.
std::optional<AudioObjectID> processObject(pid_t pid);
bool processIsRunningOutput(AudioObjectID object);
std::optional<pid_t> processPID(AudioObjectID object);
/// Nothing when the server reports none or an empty one.
std::optional<std::string> processBundleID(AudioObjectID object);
/// The tap's UID as the server reports it (possibly empty).
std::optional<std::string> tapUID(AudioObjectID tap);
/// The samples a tap delivers.
struct TapStreamFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t formatFlags = 0;

    bool operator==(const TapStreamFormat&) const = default;
};
/// Nothing where the server cannot tell it, or tells a rate or channel count of none.
std::optional<TapStreamFormat> tapStreamFormat(AudioObjectID tap);

/// An entry of the running-application registry.
struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    /// The icon's name; empty when it has none.
    std::string iconName;

    bool operator==(const RunningApplication&) const = default;
};

/// The registry: the application whose process is `pid`, if any.
using RunningApplicationLookup = std::function<std::optional<RunningApplication>(pid_t)>;
/// The parent of a process; nothing when unknown.
using ParentLookup = std::function<std::optional<pid_t>(pid_t)>;

/// The machine's running processes, the one list every caller reads: the audio server's
/// own (`AudioServer::runningProcesses()`) when it knows its processes, else the
/// kernel's process table (/proc: pid, parent and command name; none of them listed in
/// a registry of applications). Main thread or any other but a real-time one.
std::vector<platform::audio::RunningProcess> runningProcesses();

/// The registry: the application whose process is `pid` (the machine's processes that
/// are applications, not helpers); a registered application without a bundle
/// identifier has none.
std::optional<RunningApplication> runningApplication(pid_t pid);
/// The registry's applications with this bundle identifier, in launch order.
std::vector<RunningApplication> runningApplications(const std::string& bundleID);
/// The parent of a process: the running processes' answer for a process among them, else
/// the kernel's (/proc).
std::optional<pid_t> parentProcess(pid_t pid);

/// The nearest ancestor (at most 8 up) that is a registered application with a bundle
/// identifier; nothing at the init process, a self-parented process or `selfPID`.
std::optional<RunningApplication>
responsibleApplication(pid_t pid, pid_t selfPID,
                       const RunningApplicationLookup& lookup = runningApplication,
                       const ParentLookup& parent = parentProcess);

/// Who a process's audio belongs to.
struct AudioProcessIdentity {
    std::optional<std::string> coreAudioBundleID;
    std::optional<std::string> appBundleID;
    std::optional<std::string> appName;
    bool hasApplicationIdentity = false;
    std::optional<std::string> responsibleBundleID;
    std::optional<std::string> responsibleName;

    bool operator==(const AudioProcessIdentity&) const = default;

    /// [main thread]
    static AudioProcessIdentity make(AudioObjectID processObject, pid_t pid, pid_t selfPID,
                                     const RunningApplicationLookup& lookup = runningApplication,
                                     const ParentLookup& parent = parentProcess);
    /// The application key (a bundle id) and display name, or nothing.
    std::optional<std::pair<std::string, std::string>> resolvedApplication() const;
};

} // namespace tavrin
