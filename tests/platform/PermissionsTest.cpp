/*
 * Drives the simulated permissions as an application would: set the answer the machine will give,
 * ask, and let the main queue deliver it. The simulated answers and decisions outlive a single
 * test, so the fixture resets them before and after each one.
 */
#include "platform/permissions/Permissions.h"

#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>
#include <optional>

using namespace tavrin::platform;
using permissions::PermissionKind;
using permissions::PermissionState;

namespace {

class PermissionsTest : public ::testing::Test {
protected:
    void SetUp() override { permissions::resetSimulated(); }
    void TearDown() override { permissions::resetSimulated(); }

    /// The answer of one request, once the main queue has delivered it.
    static std::optional<PermissionState> answerOf(PermissionKind kind) {
        std::optional<PermissionState> answer;
        permissions::request(kind, [&](PermissionState s) { answer = s; });
        EXPECT_FALSE(answer) << "the answer comes later, on the main queue";
        // The wait lets the main queue run the callback. If 30 seconds pass without an answer, the
        // empty optional goes back, which equals no state, so the caller's comparison fails too.
        EXPECT_TRUE(dispatch::waitUntil([&] { return answer.has_value(); }, dispatch::Seconds(30)));
        return answer;
    }
};

} // namespace

TEST_F(PermissionsTest, AnUndecidedRequestTakesTheMachinesAnswerAndKeepsIt) {
    for (const auto answer :
         {PermissionState::authorized, PermissionState::denied, PermissionState::restricted}) {
        // Without this reset the decision of the round before would stand, and the second round
        // would read authorized where it expects denied.
        permissions::resetSimulated();
        permissions::setRequestAnswer(PermissionKind::systemAudioRecording, answer);
        EXPECT_EQ(answerOf(PermissionKind::systemAudioRecording), answer);
        EXPECT_EQ(permissions::state(PermissionKind::systemAudioRecording), answer);
        // Asked again: the decision stands, whatever the machine would answer now.
        permissions::setRequestAnswer(PermissionKind::systemAudioRecording,
                                      PermissionState::authorized);
        EXPECT_EQ(answerOf(PermissionKind::systemAudioRecording), answer);
    }
}

TEST_F(PermissionsTest, KindsAreDecidedApart) {
    permissions::setRequestAnswer(PermissionKind::microphone, PermissionState::denied);
    EXPECT_EQ(answerOf(PermissionKind::microphone), PermissionState::denied);
    EXPECT_EQ(permissions::state(PermissionKind::systemAudioRecording),
              PermissionState::notDetermined);
    // No answer was set for this kind, so this also pins the default after a reset: the request is
    // granted.
    EXPECT_EQ(answerOf(PermissionKind::systemAudioRecording), PermissionState::authorized);
    EXPECT_EQ(permissions::state(PermissionKind::microphone), PermissionState::denied);
}
