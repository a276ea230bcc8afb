#pragma once

namespace tavrin {

/// Where the engine's default capture leg takes the system's audio from: the plug-in's
/// loopback device, a system tap, or the plug-in's shared-memory export.
enum class CapturePosture { driverLoopback, systemTap, driverSharedMemory };

} // namespace tavrin
