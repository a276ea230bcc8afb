#pragma once

#ifdef TAVRIN_HAVE_XCB

#include <QString>
#include <memory>
#include <xcb/xcb.h>

/// One client connection to an X display and its screen's root window, shared by the
/// X11 stand-ins (key grabs, the active window). Closed on destruction. Main thread.
namespace tavrin::platform::x11 {

class XcbConnection {
public:
    /// `displayName` empty: $DISPLAY. nullptr when the display cannot be reached.
    static std::unique_ptr<XcbConnection> open(const QString& displayName);
    /// The connection to $DISPLAY that window hints go through, opened on first use and
    /// kept; nullptr when the display cannot be reached.
    static XcbConnection* shared();
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    int fileDescriptor() const { return xcb_get_file_descriptor(connection_); }
    /// The atom of `name` (made when missing); XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t atom(const char* name) const;

private:
    XcbConnection(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection)
        , root_(root) {}

    xcb_connection_t* connection_;
    xcb_window_t root_;
};

} // namespace tavrin::platform::x11

#endif
