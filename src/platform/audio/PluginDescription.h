#pragma once

namespace tavrin::platform::audio {

/// How the simulated plug-in behaves once installed. A plain value: any thread.
struct PluginDescription {
    bool installed = false;
    /// Its virtual device offers 'sflt' (older plug-ins don't).
    bool systemSoundsProperty = true;
    /// Its virtual device offers the 'tshm' shared-memory export.
    bool sharedMemoryExport = true;
    double sampleRate = 48000;

    bool operator==(const PluginDescription&) const = default;
};

} // namespace tavrin::platform::audio
