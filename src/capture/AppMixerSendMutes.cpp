/*
 * Works on copies of the mixer state: a send records the key's earlier mute before setting it, and
 * the return uses up that record to put the mute back.
 */
#include "capture/AppMixerSendMutes.h"

#include <QString>

namespace tavrin {

namespace {

AppMixerState withMute(AppMixerState state, const std::string& key, bool muted) {
    const QString k = QString::fromStdString(key);
    const auto it = state.levels.find(k);
    // Without this exit, operator[] below would add an entry for a key that has none.
    if (it == state.levels.end() && !muted)
        return state; // the default level is unmuted already
    state.levels[k].isMuted = muted;
    return state;
}

} // namespace

AppMixerState AppMixerSendMutes::muteForSend(const AppMixerState& state, const std::string& key) {
    if (!remembers(key)) {
        const auto it = state.levels.find(QString::fromStdString(key));
        mutedBeforeSend_[key] = it != state.levels.end() && it->second.isMuted;
    }
    return withMute(state, key, true);
}

AppMixerState AppMixerSendMutes::restoreAfterSend(const AppMixerState& state,
                                                  const std::string& key, bool wasSent) {
    const auto it = mutedBeforeSend_.find(key);
    if (it == mutedBeforeSend_.end())
        return wasSent ? withMute(state, key, false) : state;
    const bool muted = it->second;
    // Forgotten on return, so the next send records the mute as it stands then.
    mutedBeforeSend_.erase(it);
    return withMute(state, key, muted);
}

} // namespace tavrin
