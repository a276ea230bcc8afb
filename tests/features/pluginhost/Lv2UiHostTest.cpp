/*
 * Creates real plug-in instances from the test bundle and checks them from two sides: the X11
 * window facts each one carries, then the refusal Lv2UiHost::open gives. Both tests take their
 * instances from the fixture's make(), which draws on a context built anew for each test. Their
 * case tables use a null pointer for what is absent, so one loop covers plug-ins with and without
 * a window.
 */
#include "features/pluginhost/Lv2UiHost.h"

#include "Lv2TestPlugins.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrin;
using tavrin::test::testBundle;
using tavrin::test::testContext;
using tavrin::test::testPluginUri;

namespace {

// What the host reads of a plug-in's own X11 window, and why one is not shown. Showing
// one needs a display: the plug-in chain page's window tests do that.
class Lv2UiHostTest : public ::testing::Test {
protected:
    std::shared_ptr<Lv2PluginInstance> make(const char* name) {
        QString why;
        std::shared_ptr<Lv2PluginInstance> instance =
            Lv2PluginInstance::create(context, testPluginUri(name), 48000.0, &why);
        // EXPECT, not ASSERT: a fatal assertion needs a void function. A failed creation therefore
        // still returns null, which callers must check before dereferencing.
        EXPECT_TRUE(instance) << why.toStdString();
        return instance;
    }

    // Must stay declared before context, whose initializer takes this directory's path; members
    // are initialized in declaration order.
    QTemporaryDir files;
    Lv2PluginInstance::Context context = testContext(files.path());
};

TEST_F(Lv2UiHostTest, theX11WindowIsReadFromTheTurtleData) {
    struct Case {
        const char* plugin;
        const char* ui; // none: no X11 window
        const char* binary;
    } cases[] = {{"window", "window-ui", "tavrin_test_x11_ui.so"},
                 {"gain", "gain-ui", "test_gain_ui.so"},
                 {"controls", nullptr, nullptr}};
    for (const Case& c : cases) {
        const auto instance = make(c.plugin);
        ASSERT_TRUE(instance);
        const auto& ui = instance->facts().x11UI;
        EXPECT_EQ(ui.has_value(), c.ui != nullptr) << c.plugin;
        EXPECT_EQ(instance->facts().hasX11UI, c.ui != nullptr) << c.plugin;
        // A mismatch has already been reported above; this keeps an empty optional or a null name
        // from being used below.
        if (!ui || c.ui == nullptr)
            continue;
        EXPECT_EQ(ui->uri, testPluginUri(c.ui));
        EXPECT_EQ(ui->binaryPath, testBundle() + "/" + c.binary);
        EXPECT_EQ(ui->bundlePath, testBundle() + "/");
        EXPECT_TRUE(ui->missingFeatures.isEmpty())
            << c.plugin << ": " << ui->missingFeatures.join(", ").toStdString();
    }
    const auto window = make("window");
    ASSERT_TRUE(window);
    ASSERT_EQ(window->controlPorts().size(), 1u);
    // The only control port sits at position 0 in the list yet has port index 4, so the two
    // numbers are not interchangeable.
    EXPECT_EQ(window->controlPorts()[0].index, 4u) << "the index the UI addresses the gain by";
}

TEST_F(Lv2UiHostTest, aWindowThatCannotBeLoadedSaysWhy) {
    struct Case {
        const char* plugin; // none: no instance
        const char* reasonPart;
    } cases[] = {{"gain", "does not load"},
                 {"controls", "has no X11 window"},
                 {nullptr, "no live instance"}};
    for (const Case& c : cases) {
        const auto instance = c.plugin ? make(c.plugin) : nullptr;
        QString why;
        int resized = 0;
        const auto ui = Lv2UiHost::open(instance, 1, [&](int, int) { ++resized; }, &why);
        EXPECT_EQ(ui, nullptr);
        EXPECT_TRUE(why.contains(c.reasonPart)) << why.toStdString();
        // The callback counts its calls, so a refused open must not have asked for a resize
        // either.
        EXPECT_EQ(resized, 0);
    }
}

} // namespace
