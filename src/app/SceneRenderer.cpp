#include "app/SceneRenderer.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tavrin::app {

namespace {

/// The OpenGL renderer's name, empty when no context can be made.
QString openGLRenderer() {
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    QString renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
    context.doneCurrent();
    return renderer;
}

} // namespace

bool SceneRenderer::isSoftwareRasterizer(QStringView glRenderer) {
    // Mesa names its rasterizers "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe" and
    // "Software Rasterizer"; a GPU's driver string may carry "LLVM" too.
    for (const char* name : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
        if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

QString SceneRenderer::choose() {
    static const QString chosen = [] {
        for (const char* variable : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"})
            if (qEnvironmentVariableIsSet(variable))
                return QStringLiteral("%1=%2").arg(QLatin1String(variable),
                                                   qEnvironmentVariable(variable));
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")))
            return QStringLiteral("Qt's default for the %1 platform").arg(platform);
        const QString renderer = openGLRenderer();
        if (renderer.isEmpty() || isSoftwareRasterizer(renderer)) {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            return renderer.isEmpty()
                       ? QStringLiteral("software (no OpenGL)")
                       : QStringLiteral("software (OpenGL is only %1)").arg(renderer);
        }
        return QStringLiteral("OpenGL (%1)").arg(renderer);
    }();
    return chosen;
}

} // namespace tavrin::app
