#pragma once

#include <cstdint>
#include <pipewire/keys.h>
#include <pipewire/properties.h>
#include <pipewire/version.h>

namespace tavrin::platform::audio::pipewire {

/// What Tavrin's own nodes tell the session manager (WirePlumber 0.4), so that they never
/// stand in for the user's choices on the desktop.

/// The media class of an internal sink (a muted tap's silent sink). WirePlumber takes a
/// class naming "Input" for a sink it may link a stream to when asked by target, but no
/// desktop list (wpctl's "*/Sink*", the PulseAudio server's "Audio/Sink") offers it and the
/// default-node choice never looks at it.
inline constexpr const char* kInternalSinkClass = "Audio/Input/Internal";

/// The session priority of every sink Tavrin makes: below any node that names none (read as
/// -1), so a default is never Tavrin's by priority, neither the default output nor, through
/// a sink's monitor, the default input.
inline constexpr const char* kOwnSessionPriority = "-1000";

/// An internal stream keeps no volume, mute or target in the session manager's saved
/// state and is never moved to a fallback. WirePlumber 0.4.13 compares these keys as
/// strings against a boolean and so ignores them; its saved entries are keyed by the
/// first of media.role, application.id, application.name, so an internal stream carries
/// no media.role: it never shares an entry with the players of one role.
inline void setInternalStreamProperties(pw_properties* props) {
    pw_properties_set(props, "state.restore-props", "false");
    pw_properties_set(props, "state.restore-target", "false");
    pw_properties_set(props, "node.dont-fallback", "true");
}

/// A sink of Tavrin's own (the virtual device, a mix device) keeps nothing in the session
/// manager's saved state: it exists only while Tavrin runs, and an entry for it would
/// outlive it and be restored onto the next one. WirePlumber 0.4.13's restore-stream saves
/// every sink that has no card routes, and reads state.restore-props only as a string
/// compared with a boolean (ignored, as for streams); it leaves alone a node that says
/// `device.routes`, whose volume belongs to something else (a card's routes there,
/// Tavrin here), and nothing else in the session reads that key on a node. The keys a
/// later session manager honours are set too.
inline void setOwnSinkProperties(pw_properties* props) {
    pw_properties_set(props, "state.restore-props", "false");
    pw_properties_set(props, "state.restore-target", "false");
    pw_properties_set(props, "device.routes", "1");
}

/// A sink of Tavrin's that holds applications (the virtual device, a mix device, the
/// silent sink) asks for the graph's quantum, which Tavrin's own streams ask for unless a
/// low-latency request asks less (never more, so the sink never lowers Tavrin's cycle). While no
/// node of Tavrin's reads it (a reader being made again, a tap let go) it runs on its own driver
/// with the players in it, at the quantum they ask for; PipeWire 0.3.65 stops a player with two
/// buffers (pw-play) for good when its driver changes and the quantum with it, and moving
/// back into Tavrin's cycle is such a change. At one quantum the move is a change of driver
/// alone, which it survives. PipeWire 1.4 keeps such a player playing through both changes
/// at once, and the request changes none of the switches' gaps there (measured:
/// releases.md), so there the sink asks for nothing and its players run at the quantum they
/// ask for. `frames` 0: no request.
inline void setOwnSinkQuantum(pw_properties* props, std::uint32_t frames, std::uint32_t rate) {
#if PW_CHECK_VERSION(1, 4, 0)
    (void)props;
    (void)frames;
    (void)rate;
#else
    if (frames > 0 && rate > 0)
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", frames, rate);
#endif
}

} // namespace tavrin::platform::audio::pipewire
