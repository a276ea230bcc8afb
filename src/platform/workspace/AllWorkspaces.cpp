/*
 * Marks an X11 window as shown on all desktops, and reads that mark back, through two window
 * properties: the desktop number and the sticky state. For a mapped window the setter sends
 * requests to the window manager; for an unmapped one it writes the properties itself and waits
 * for a server round trip before returning. The query reads both properties and needs both to
 * agree. Without XCB at build time, both functions simply answer false.
 */
#include "platform/workspace/AllWorkspaces.h"

#include "platform/x11/XcbConnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tavrin::platform::workspace {

#ifdef TAVRIN_HAVE_XCB

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

// Reads at most 1024 32-bit items of a property. A missing property, another type or format, or a
// failed request gives an empty vector, so callers can't tell these apart.
std::vector<std::uint32_t> values(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                  xcb_atom_t type) {
    std::vector<std::uint32_t> out;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
    if (reply && reply->type == type && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes: a reply of 8 bytes gives 2 values.
        out.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

// The message names the window but goes to the root with the substructure masks, because that is
// where a window manager listens for such requests.
void askWindowManager(x11::XcbConnection& connection, xcb_window_t window, xcb_atom_t type,
                      std::uint32_t first, std::uint32_t second) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = first;
    event.data.data32[1] = second;
    event.data.data32[2] = 0;
    event.data.data32[3] = 1; // a normal application asks
    xcb_send_event(connection.get(), 0, connection.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

bool setOnAllWorkspaces(std::uint64_t window, bool mapped) {
    x11::XcbConnection* connection = x11::XcbConnection::shared();
    if (!connection || window == 0)
        return false;
    xcb_connection_t* c = connection->get();
    const auto target = xcb_window_t(window);
    const xcb_atom_t desktop = connection->atom("_NET_WM_DESKTOP");
    const xcb_atom_t netWmState = connection->atom("_NET_WM_STATE");
    const xcb_atom_t sticky = connection->atom("_NET_WM_STATE_STICKY");
    if (mapped) {
        // A mapped window's desktop and state belong to the window manager: ask it.
        askWindowManager(*connection, target, desktop, kAllDesktops, 1);
        askWindowManager(*connection, target, netWmState, 1 /* _NET_WM_STATE_ADD */, sticky);
    } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, desktop, XCB_ATOM_CARDINAL, 32, 1,
                            &kAllDesktops);
        // Replacing the property discards what it held, so the present states are read first and
        // written back with the sticky one. The search keeps a repeated call from adding it twice.
        std::vector<std::uint32_t> atoms = values(c, target, netWmState, XCB_ATOM_ATOM);
        if (std::find(atoms.begin(), atoms.end(), sticky) == atoms.end())
            atoms.push_back(sticky);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, netWmState, XCB_ATOM_ATOM, 32,
                            std::uint32_t(atoms.size()), atoms.data());
    }
    // The toolkit maps the window on a connection of its own: the server must have the
    // properties before that happens.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // True means the requests were issued; whether the window manager honoured them isn't checked.
    return true;
}

bool isOnAllWorkspaces(std::uint64_t window) {
    x11::XcbConnection* connection = x11::XcbConnection::shared();
    if (!connection || window == 0)
        return false;
    xcb_connection_t* c = connection->get();
    const auto target = xcb_window_t(window);
    const auto desktop = values(c, target, connection->atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
    const auto states = values(c, target, connection->atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    const xcb_atom_t sticky = connection->atom("_NET_WM_STATE_STICKY");
    // A property that is absent came back empty, so the size test also guards the index.
    return desktop.size() == 1 && desktop[0] == kAllDesktops &&
           std::find(states.begin(), states.end(), sticky) != states.end();
}

#else

bool setOnAllWorkspaces(std::uint64_t, bool) {
    return false;
}

bool isOnAllWorkspaces(std::uint64_t) {
    return false;
}

#endif

} // namespace tavrin::platform::workspace
