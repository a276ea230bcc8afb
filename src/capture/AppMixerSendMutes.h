#pragma once

#include "state/AppMixerState.h"

#include <map>
#include <string>

namespace tavrin {

/// The app mixer's side of sending an application to an output of its own: the send
/// mutes it in the main mix so it is not heard twice, and going back to the main mix
/// gives it back the mute it had before, so an application the user had muted stays
/// muted. Choosing the main mix for an application that was never sent changes nothing.
///
/// The memory lasts while the application runs. A send that outlived a relaunch is
/// known only to routing; going back from it unmutes, as the send is what muted it.
///
/// Threading: main thread (a value holder with no locks).
class AppMixerSendMutes {
public:
    /// `state` with `key` muted; remembers the mute it had unless a send is already
    /// remembered for it (a second send to another output keeps the first answer).
    AppMixerState muteForSend(const AppMixerState& state, const std::string& key);
    /// `state` with `key`'s mute as before its send. `wasSent` says whether routing had a
    /// send for it; without one, and without a remembered send, nothing changes.
    AppMixerState restoreAfterSend(const AppMixerState& state, const std::string& key,
                                   bool wasSent);
    bool remembers(const std::string& key) const { return mutedBeforeSend_.count(key) != 0; }

private:
    std::map<std::string, bool> mutedBeforeSend_;
};

} // namespace tavrin
