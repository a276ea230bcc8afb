#include "platform/x11/XcbConnection.h"

#ifdef TAVRIN_HAVE_XCB

namespace tavrin::platform::x11 {

std::unique_ptr<XcbConnection> XcbConnection::open(const QString& displayName) {
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (!c)
        return nullptr;
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(c, it.data->root));
}

XcbConnection::~XcbConnection() {
    xcb_disconnect(connection_);
}

} // namespace tavrin::platform::x11

#endif
