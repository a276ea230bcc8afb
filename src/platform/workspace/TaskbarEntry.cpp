/*
 * Shows or hides a window's taskbar and pager entries by changing two skip states in its
 * _NET_WM_STATE, and reads the taskbar one back. Both functions go through the shared X connection
 * and give false without one or for window 0. For a mapped window the change is a message to the
 * root window; for an unmapped one the property is read, edited and written back. Builds without
 * XCB always answer false.
 */
#include "platform/workspace/TaskbarEntry.h"

#include "platform/x11/XcbConnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tavrin::platform::workspace {

#ifdef TAVRIN_HAVE_XCB

namespace {

// Reads a property that is a list of atoms, up to 1024 of them. The type and format are checked
// before the bytes are treated as atoms, and anything else, a missing property included, gives an
// empty list.
std::vector<xcb_atom_t> states(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::vector<xcb_atom_t> out;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        out.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

} // namespace

bool setTaskbarEntry(std::uint64_t window, bool shown, bool mapped) {
    x11::XcbConnection* connection = x11::XcbConnection::shared();
    if (!connection || window == 0)
        return false;
    xcb_connection_t* c = connection->get();
    const auto target = xcb_window_t(window);
    const xcb_atom_t netWmState = connection->atom("_NET_WM_STATE");
    const xcb_atom_t skips[] = {connection->atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                connection->atom("_NET_WM_STATE_SKIP_PAGER")};
    if (mapped) {
        // A mapped window's state belongs to the window manager: ask it.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = target;
        event.type = netWmState;
        // Both skip states travel in one message, so taskbar and pager change together.
        event.data.data32[0] = shown ? 0 : 1; // _NET_WM_STATE_REMOVE / _ADD
        event.data.data32[1] = skips[0];
        event.data.data32[2] = skips[1];
        event.data.data32[3] = 1; // a normal application asks
        xcb_send_event(c, 0, connection->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        std::vector<xcb_atom_t> atoms = states(c, target, netWmState);
        // Only the two skip atoms are touched, so other states survive the rewrite. Hiding a
        // window that holds one unrelated state writes three atoms; showing it again writes back
        // just the first. The presence check keeps a repeated call from adding duplicates.
        for (const xcb_atom_t skip : skips) {
            const bool present = std::find(atoms.begin(), atoms.end(), skip) != atoms.end();
            if (!shown && !present)
                atoms.push_back(skip);
            else if (shown && present)
                atoms.erase(std::remove(atoms.begin(), atoms.end(), skip), atoms.end());
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, netWmState, XCB_ATOM_ATOM, 32,
                            std::uint32_t(atoms.size()), atoms.data());
    }
    // The toolkit maps the window on a connection of its own: the server must have the
    // state before that happens.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // True means the round trip is over, not that the window manager has acted on a request for a
    // mapped window.
    return true;
}

bool skipsTaskbar(std::uint64_t window) {
    x11::XcbConnection* connection = x11::XcbConnection::shared();
    if (!connection || window == 0)
        return false;
    xcb_connection_t* c = connection->get();
    const std::vector<xcb_atom_t> atoms =
        states(c, xcb_window_t(window), connection->atom("_NET_WM_STATE"));
    // Looks at the taskbar state alone; the pager state does not affect the answer.
    return std::find(atoms.begin(), atoms.end(), connection->atom("_NET_WM_STATE_SKIP_TASKBAR")) !=
           atoms.end();
}

#else

bool setTaskbarEntry(std::uint64_t, bool, bool) {
    return false;
}

bool skipsTaskbar(std::uint64_t) {
    return false;
}

#endif

} // namespace tavrin::platform::workspace
