#pragma once

#include <QString>
#include <optional>

namespace tavrin::app {

/// Which renderer draws the windows. Where OpenGL would be only a software rasterizer
/// (no GPU, a virtual display), Qt Quick's own software renderer draws instead: it
/// repaints only what changed and loads no GL stack, where the rasterizer redraws the
/// whole window on every frame of a live meter or spectrum (several times the CPU, and
/// about 100 MB more). A renderer named in the environment (QT_QUICK_BACKEND,
/// QSG_RHI_BACKEND) is left as it is. [main thread]
class SceneRenderer {
public:
    /// What the machine offers OpenGL, read without loading it (a probe would leave
    /// the GL stack in memory).
    struct Machine {
        bool gpuRenderNode = false;           ///< a /dev/dri/renderD* this user may open
        std::optional<bool> xDirectRendering; ///< on X11: the server offers DRI3 or DRI2
        QString libglAlwaysSoftware;          ///< LIBGL_ALWAYS_SOFTWARE
        QString galliumDriver;                ///< GALLIUM_DRIVER
    };
    /// Whether OpenGL there would be Mesa's software rasterizer.
    static bool openGLIsSoftware(const Machine& machine);
    /// Chooses before the first window is made, once; later calls do nothing. Returns
    /// what draws, for the log.
    static QString choose();
};

} // namespace tavrin::app
