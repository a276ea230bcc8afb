#include "app/SceneRenderer.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

using Machine = SceneRenderer::Machine;

// Mesa falls back to its rasterizer without a render node, on an X server that refuses
// direct rendering (Xvfb) or when told to; a GPU it can reach draws with OpenGL.
TEST(SceneRenderer, softwareWhereMesaWouldRasterizeAndOpenGLWhereAGPUAnswers) {
    struct Case {
        const char* what;
        Machine machine;
        bool software;
    };
    const Case cases[] = {
        {"a GPU under X11 with DRI3", {true, true, {}, {}}, false},
        {"a GPU under Wayland", {true, std::nullopt, {}, {}}, false},
        {"no render node", {false, std::nullopt, {}, {}}, true},
        {"Xvfb on a machine with a GPU", {true, false, {}, {}}, true},
        {"LIBGL_ALWAYS_SOFTWARE=1", {true, true, "1", {}}, true},
        {"LIBGL_ALWAYS_SOFTWARE=0", {true, true, "0", {}}, false},
        {"GALLIUM_DRIVER=llvmpipe", {true, true, {}, "llvmpipe"}, true},
        {"GALLIUM_DRIVER=radeonsi", {true, true, {}, "radeonsi"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SceneRenderer::openGLIsSoftware(c.machine), c.software) << c.what;
}

} // namespace
} // namespace tavrin::app
