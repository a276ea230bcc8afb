/*
 * Passes a mixer state through muteForSend and restoreAfterSend and checks which mute comes out.
 * Both return the state to go on with, while the AppMixerSendMutes object remembers between the
 * calls how the mute was before the send.
 */
#include "capture/AppMixerSendMutes.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// An application without an entry counts as unmuted, and find() keeps the check from adding one.
bool isMuted(const AppMixerState& state, const char* key) {
    const auto it = state.levels.find(QString(key));
    return it != state.levels.end() && it->second.isMuted;
}

} // namespace

TEST(AppMixerSendMutesTest, GoingBackToTheMainMixRestoresTheMuteAsItWas) {
    const struct {
        const char* what;
        bool mutedByUser;
        bool sent;
        bool wasSentForRouting;
        bool mutedAfter;
    } cases[] = {
        {"unmuted, sent, back", false, true, true, false},
        {"muted by the user, sent, back", true, true, true, true},
        {"muted by the user, never sent, main mix chosen", true, false, false, true},
        {"unmuted, never sent, main mix chosen", false, false, false, false},
        {"a send from before a relaunch", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppMixerSendMutes sends;
        AppMixerState state;
        state.levels[QString("org.example.player")].volume = 0.6;
        state.levels[QString("org.example.player")].isMuted = c.mutedByUser;
        if (c.sent) {
            state = sends.muteForSend(state, "org.example.player");
            EXPECT_TRUE(isMuted(state, "org.example.player"));
        }
        // In the last case this object never saw the send, so it remembers nothing. The flag then
        // says that the mute came from a send, and the application is unmuted.
        state = sends.restoreAfterSend(state, "org.example.player", c.wasSentForRouting);
        EXPECT_EQ(isMuted(state, "org.example.player"), c.mutedAfter);
        EXPECT_EQ(state.levels[QString("org.example.player")].volume, 0.6) << "only the mute moves";
        EXPECT_FALSE(sends.remembers("org.example.player"));
    }
}

TEST(AppMixerSendMutesTest, ASecondSendKeepsTheFirstAnswerAndOtherAppsAreUntouched) {
    AppMixerSendMutes sends;
    AppMixerState state;
    state = sends.muteForSend(state, "org.example.a"); // no entry: unmuted by default
    // The state is already muted by the first send here; remembering that would leave the
    // application muted after the restore.
    state = sends.muteForSend(state, "org.example.a"); // moved to another output
    state.levels[QString("org.example.b")].isMuted = true;
    state = sends.restoreAfterSend(state, "org.example.a", true);
    EXPECT_FALSE(isMuted(state, "org.example.a"));
    EXPECT_TRUE(isMuted(state, "org.example.b"));
}
