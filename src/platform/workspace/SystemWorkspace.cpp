/*
 * Picks a workspace for the running session and, on X11, follows the active window through the
 * root window's properties. The X11 class selects property changes on the root, reads the front
 * application once, then waits on the connection's socket. Each wake-up empties the event queue
 * and, if the active window property was touched, reads the front application again and emits only
 * when the result differs from front_. Where no X connection is used or can be opened, callers get
 * an object that reports itself unavailable.
 */
#include "platform/workspace/SystemWorkspace.h"

#include <QFile>
#include <QStandardPaths>

#ifdef TAVRIN_HAVE_XCB
#include "platform/x11/XcbConnection.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>
#endif

namespace tavrin::platform::workspace {
namespace {

class UnavailableWorkspace final : public Workspace {
public:
    using Workspace::Workspace;
    bool isAvailable() const override { return false; }
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
};

#ifdef TAVRIN_HAVE_XCB

class X11Workspace final : public Workspace {
public:
    static std::unique_ptr<X11Workspace> open(const QString& displayName, QObject* parent) {
        // Failure to connect gives nullptr, which lets makeSystemWorkspace() fall back to the
        // unavailable workspace.
        auto connection = x11::XcbConnection::open(displayName);
        if (!connection)
            return nullptr;
        return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(connection), parent));
    }

    bool isAvailable() const override { return true; }
    std::optional<RunningApplication> frontmostApplication() const override { return front_; }

private:
    X11Workspace(std::unique_ptr<x11::XcbConnection> connection, QObject* parent)
        : Workspace(parent)
        , owner_(std::move(connection))
        , c_(owner_->get())
        , root_(owner_->root())
        , notifier_(owner_->fileDescriptor(), QSocketNotifier::Read) {
        activeWindow_ = atom("_NET_ACTIVE_WINDOW");
        pid_ = atom("_NET_WM_PID");
        gtkID_ = atom("_GTK_APPLICATION_ID");
        utf8_ = atom("UTF8_STRING");
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // The mask is selected before front_ is first read: a change after that read then produces
        // an event.
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        front_ = readFront();
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    }

    xcb_atom_t atom(const char* name) const {
        // Blocks for one round trip to the server, which is why the constructor looks up the four
        // atoms once and keeps them.
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        // The length counts 32-bit units, so at most 4096 bytes are read. A property that is
        // absent or of another type than asked for comes back as an empty array, so callers only
        // check the size.
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, name, type, 0, 1024), nullptr);
        QByteArray out;
        if (reply && reply->type != XCB_ATOM_NONE)
            out = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                             xcb_get_property_value_length(reply));
        std::free(reply);
        return out;
    }

    static QString desktopFileID(const QString& wmClass) {
        // The class is tried as written, then in lower case: for "Firefox" with only
        // firefox.desktop installed the result is "firefox". Without a matching file the class
        // itself is the identifier.
        for (const QString& candidate : {wmClass, wmClass.toLower()}) {
            const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                        candidate + ".desktop");
            if (!path.isEmpty())
                return candidate;
        }
        return wmClass;
    }

    std::optional<RunningApplication> readFront() const {
        const QByteArray active = property(root_, activeWindow_, XCB_ATOM_WINDOW);
        if (active.size() < 4)
            return std::nullopt;
        // The property holds the window id as four bytes in native order; memcpy reads them
        // without relying on the array's alignment.
        xcb_window_t window = 0;
        std::memcpy(&window, active.constData(), 4);
        if (window == XCB_NONE)
            return std::nullopt;

        RunningApplication app;
        // WM_CLASS is "instance\0class\0"; outside data, bounded by the property length.
        const QList<QByteArray> wmClass =
            property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
        // Splitting "navigator\0Firefox\0" gives "navigator", "Firefox" and an empty tail, so
        // index 1 is the class. A missing property gives fewer than two parts and an empty class.
        const QString className = wmClass.size() > 1 ? QString::fromUtf8(wmClass[1]) : QString();
        const QByteArray gtk = property(window, gtkID_, utf8_);
        if (!gtk.isEmpty())
            app.bundleID = QString::fromUtf8(gtk);
        else if (!className.isEmpty())
            app.bundleID = desktopFileID(className);
        app.name = className.isEmpty() ? app.bundleID : className;
        const QByteArray pid = property(window, pid_, XCB_ATOM_CARDINAL);
        if (pid.size() >= 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, pid.constData(), 4);
            app.pid = value;
        }
        // A window with neither a GTK id nor a class cannot be named, so it counts as no front
        // application even when its pid is known.
        if (app.bundleID.isEmpty())
            return std::nullopt;
        return app;
    }

    void drain() {
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            // The top bit of response_type marks events sent by another client and is masked off
            // before the type is compared.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                changed |= notify->window == root_ && notify->atom == activeWindow_;
            }
            std::free(event);
        }
        // The queue is emptied first, so a burst of changes costs one read of the front
        // application and at most one signal.
        if (!changed)
            return;
        const auto front = readFront();
        if (front == front_)
            return;
        // front_ is updated before the signal, so a slot that calls frontmostApplication() gets
        // the application just announced.
        front_ = front;
        Q_EMIT applicationActivated(front_);
    }

    // Declared before notifier_, and so destroyed after it: the notifier must stop watching the
    // descriptor before the connection closes it. c_ and root_ are borrowed from this object.
    std::unique_ptr<x11::XcbConnection> owner_;
    xcb_connection_t* c_;
    xcb_window_t root_;
    QSocketNotifier notifier_;
    xcb_atom_t activeWindow_ = 0, pid_ = 0, gtkID_ = 0, utf8_ = 0;
    std::optional<RunningApplication> front_;
};

#endif

} // namespace

std::unique_ptr<Workspace> makeSystemWorkspace(const QString& displayName, QObject* parent) {
    const bool wayland =
        qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#ifdef TAVRIN_HAVE_XCB
    // An explicit display name is tried even in a Wayland session; only the default display is
    // skipped there.
    if (!wayland || !displayName.isEmpty())
        if (auto x11 = X11Workspace::open(displayName, parent))
            return x11;
#else
    (void)displayName;
    (void)wayland;
#endif
    return std::make_unique<UnavailableWorkspace>(parent);
}

} // namespace tavrin::platform::workspace
