#pragma once

#include "platform/input/HotkeyBackend.h"
#include "platform/input/VolumeKeySource.h"

#include <memory>

/// The process-wide keyboard services: the hot-key backend and the volume-key source
/// that the application's hotkey centre and volume-key tap are built over.
///
/// Until something is installed each is a simulated one that no key ever reaches, so
/// that tests and headless runs never grab the real keyboard; the application installs
/// the X11 backends at start-up where a display exists.
///
/// Threading: main thread only.
namespace tavrin::platform::input {

/// The installed backend (made on first use when none was installed).
std::shared_ptr<HotkeyBackend> currentHotkeyBackend();
/// Replaces the backend that later users get; returns the previous one. Those already
/// built over the previous one keep it.
std::shared_ptr<HotkeyBackend> installHotkeyBackend(std::shared_ptr<HotkeyBackend> backend);

std::shared_ptr<VolumeKeySource> currentVolumeKeySource();
std::shared_ptr<VolumeKeySource> installVolumeKeySource(std::shared_ptr<VolumeKeySource> source);

} // namespace tavrin::platform::input
