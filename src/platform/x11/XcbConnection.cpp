/*
 * Opens an X display, finds the root window of its chosen screen and closes the connection on
 * destruction. A connection comes either from open(), owned by the caller, or from shared(), which
 * keeps one for the whole process.
 */
#include "platform/x11/XcbConnection.h"

#ifdef TAVRIN_HAVE_XCB

#include <cstdlib>
#include <cstring>

namespace tavrin::platform::x11 {

std::unique_ptr<XcbConnection> XcbConnection::open(const QString& displayName) {
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (!c)
        return nullptr;
    // xcb_connect reports failure through an object in an error state, which still has to be
    // disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // For display ":0.1" the screen number is 1, so the iterator advances once. Running out of
    // screens is treated as a failed open.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(c, it.data->root));
}

XcbConnection* XcbConnection::shared() {
    // A failed first attempt is kept too: later calls return nullptr without trying again.
    static const std::unique_ptr<XcbConnection> connection = open({});
    return connection.get();
}

xcb_atom_t XcbConnection::atom(const char* name) const {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

XcbConnection::~XcbConnection() {
    xcb_disconnect(connection_);
}

} // namespace tavrin::platform::x11

#endif
