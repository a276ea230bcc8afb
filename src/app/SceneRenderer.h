#pragma once

#include <QString>
#include <QStringView>

namespace tavrin::app {

/// Which renderer draws the windows. Where OpenGL would be only a software rasterizer
/// (no GPU, a virtual display), Qt Quick's own software renderer draws instead: it
/// repaints only what changed and keeps no GL stack in memory, where the rasterizer
/// redraws the whole window on every frame of a live meter or spectrum (several times
/// the CPU, and about 100 MB more). A renderer named in the environment
/// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left as it is. [main thread]
class SceneRenderer {
public:
    /// Whether an OpenGL renderer string names a software rasterizer (Mesa's llvmpipe,
    /// softpipe, swrast), not a GPU whose driver merely mentions LLVM.
    static bool isSoftwareRasterizer(QStringView glRenderer);
    /// Chooses before the first window is made, once; later calls do nothing. Returns
    /// what draws, for the log: "software", "OpenGL (<renderer>)", or what the
    /// environment named.
    static QString choose();
};

} // namespace tavrin::app
