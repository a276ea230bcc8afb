// The application in front on a real X server: another client creates windows, names
// their applications and makes them active through the root window's properties.
#include "PrivateDisplay.h"
#include "platform/workspace/SystemWorkspace.h"

#include <cstring>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::waitUntil;
using platform::workspace::RunningApplication;
using test::PrivateDisplay;

/// A client that plays the window manager's part: windows and _NET_ACTIVE_WINDOW.
class WindowClient {
public:
    explicit WindowClient(const QString& display)
        : c_(xcb_connect(display.toLatin1().constData(), nullptr)) {
        // The first screen's root is both the parent of the test windows and the window that
        // carries _NET_ACTIVE_WINDOW.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~WindowClient() { xcb_disconnect(c_); }

    // Creates a window that is never mapped; it serves only to carry the properties that identify
    // an application. They are set before the window is made active, so an observer that reacts to
    // the activation finds them already there.
    xcb_window_t window(const QByteArray& wmClass, const QByteArray& gtkID, std::uint32_t pid) {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        set(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass);
        // An empty ID leaves the property off altogether, which is how the test gets a window
        // known only by its WM_CLASS.
        if (!gtkID.isEmpty())
            set(w, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), 8, gtkID);
        set(w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
            QByteArray(reinterpret_cast<const char*>(&pid), 4));
        return w;
    }
    void activate(xcb_window_t w) {
        set(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
            QByteArray(reinterpret_cast<const char*>(&w), 4));
        // Sends the buffered change now; otherwise the test could wait for an activation the
        // server has not yet heard of. Passing XCB_NONE as the window says that none is active.
        xcb_flush(c_);
    }

private:
    // Costs a round trip per call. The 0 argument asks the server to create the atom if it does
    // not exist yet, so a name nobody has used still gets one.
    xcb_atom_t atom(const char* name) {
        auto* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }
    void set(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
             const QByteArray& data) {
        // The length counts elements, not bytes: 4 bytes in format 32 are one element, 20 bytes in
        // format 8 are twenty.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, type, format,
                            data.size() / (format / 8), data.constData());
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

TEST(X11WorkspaceLiveTest, ActiveWindowNamesTheApplicationInFront) {
    PrivateDisplay display;
    if (display.name().isEmpty())
        FAIL() << "Xvfb is not available (scripts/install-deps installs it)";
    const auto workspace = platform::workspace::makeSystemWorkspace(display.name());
    ASSERT_TRUE(workspace->isAvailable());
    // No window has been made active on the fresh server, so there is no application in front.
    EXPECT_FALSE(workspace->frontmostApplication());
    std::vector<std::optional<RunningApplication>> seen;
    QObject::connect(workspace.get(), &platform::workspace::Workspace::applicationActivated,
                     [&](const std::optional<RunningApplication>& app) { seen.push_back(app); });

    WindowClient client(display.name());
    // WM_CLASS holds two strings, instance and class, each ended by a zero byte. The length is
    // given because the QByteArray would otherwise stop at the first zero: 9 + 1 + 9 + 1 = 20.
    const auto player = client.window(QByteArray("quodlibet\0Quodlibet\0", 20), {}, 4242);
    const auto gtk =
        client.window(QByteArray("gnome-player\0Gnome-player\0", 26), "org.example.Player", 7);
    // Without a GTK ID the class serves as both identifier and name. With one, the GTK ID becomes
    // the identifier and the class stays the name. The last step clears the active window and
    // expects an empty value.
    const std::vector<std::pair<xcb_window_t, std::optional<RunningApplication>>> steps = {
        {player, RunningApplication{"Quodlibet", "Quodlibet", 4242}},
        {gtk, RunningApplication{"org.example.Player", "Gnome-player", 7}},
        {XCB_NONE, std::nullopt},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        client.activate(steps[i].first);
        // Step i expects signal number i, so each activation must arrive before the next is sent;
        // a surplus signal would shift the later comparisons.
        ASSERT_TRUE(waitUntil([&] { return seen.size() > i; }, Seconds(20))) << i;
        EXPECT_EQ(seen[i], steps[i].second) << i;
        // The getter must agree with the value the signal has just carried.
        EXPECT_EQ(workspace->frontmostApplication(), steps[i].second);
    }
}

} // namespace
} // namespace tavrin
