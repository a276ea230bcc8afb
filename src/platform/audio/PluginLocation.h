#pragma once

#include <string_view>

/// Where the audio-server plug-in lives once installed, shared by the helper that
/// installs it, the application that probes for it and the simulated servers that load
/// it. Plain constants (no library needed): any thread.
///
/// Every path is relative to an install root, "/" on a real system and a private folder
/// in tests, so the same layout serves both.
namespace tavrin::platform::audio {

/// The system's plug-in folder, below the install root.
inline constexpr std::string_view kPluginFolder = "var/lib/tavrin/plug-ins";
/// The installed bundle's name inside the plug-in folder.
inline constexpr std::string_view kPluginBundleName = "TavrinDriver.driver";
/// A decimal counter inside the plug-in folder, replaced by rename after every install
/// or removal: audio servers watch the folder and reload their plug-ins when it moves.
inline constexpr std::string_view kPluginGenerationFileName = "generation";
/// The signed manifest and its detached signature, inside a bundle.
inline constexpr std::string_view kBundleManifestPath = "Contents/Manifest.json";
inline constexpr std::string_view kBundleSignaturePath = "Contents/Manifest.sig";
/// The plug-in's identifier, which its signed manifest must carry.
inline constexpr std::string_view kPluginIdentifier = "com.quarrowhill.tavrin.driver";

} // namespace tavrin::platform::audio
