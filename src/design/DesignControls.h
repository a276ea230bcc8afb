#pragma once

namespace tavrin::design {

/// Registers the value controls, canvases and view models under `uri`.
void registerDesignControls(const char* uri);

} // namespace tavrin::design
