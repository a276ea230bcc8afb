/*
 * Decides once per process whether Qt Quick should draw in software, by checking the environment,
 * the platform and then the machine, and returns a sentence naming the outcome. The checks only
 * list device nodes, query X extensions and read variables, so no GL library is loaded. Their
 * results go into a Machine, which openGLIsSoftware() judges without touching the system itself.
 */
#include "app/SceneRenderer.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tavrin::app {

namespace {

// Device nodes are listed only with the QDir::System filter. Being present is not enough: this
// user needs both read and write access to one of them.
bool gpuRenderNode() {
    const QDir dri(QStringLiteral("/dev/dri"));
    for (const QString& node : dri.entryList({QStringLiteral("renderD*")}, QDir::System))
        if (::access(dri.filePath(node).toLocal8Bit().constData(), R_OK | W_OK) == 0)
            return true;
    return false;
}

/// Whether the X server lets clients render directly (Mesa's way to a GPU); none off X11.
std::optional<bool> xDirectRendering() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    for (const char* name : {"DRI3", "DRI2"}) {
        const auto cookie =
            xcb_query_extension(connection, static_cast<uint16_t>(qstrlen(name)), name);
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
        const bool present = reply && reply->present;
        // The reply is heap memory that the caller frees; on an error it is null, which counts as
        // absent and is harmless to free.
        std::free(reply);
        if (present)
            return true;
    }
    return false;
}

} // namespace

bool SceneRenderer::openGLIsSoftware(const Machine& machine) {
    const QString forced = machine.libglAlwaysSoftware.trimmed();
    // Empty, "0" and "false" in any case do not force software; another value, such as "1", does.
    if (!forced.isEmpty() && forced != QLatin1String("0") &&
        forced.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
        return true;
    const QString driver = machine.galliumDriver.trimmed().toLower();
    if (driver == QLatin1String("llvmpipe") || driver == QLatin1String("softpipe") ||
        driver == QLatin1String("swrast"))
        return true;
    // An empty optional does not equal false, so off X11 only the render node decides.
    return !machine.gpuRenderNode || machine.xDirectRendering == false;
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
        Machine machine;
        machine.gpuRenderNode = gpuRenderNode();
        machine.xDirectRendering = xDirectRendering();
        machine.libglAlwaysSoftware = qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE");
        machine.galliumDriver = qEnvironmentVariable("GALLIUM_DRIVER");
        if (!openGLIsSoftware(machine))
            return QStringLiteral("Qt's default (a GPU answers)");
        // This has to come before the first window sets up its scene graph, since the API cannot
        // be changed afterwards.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return QStringLiteral("Qt Quick's software renderer (OpenGL would be a software "
                              "rasterizer here)");
    }();
    return chosen;
}

} // namespace tavrin::app
