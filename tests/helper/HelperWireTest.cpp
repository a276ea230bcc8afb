// The wire contract's edges: what a request may not be, and that every reply fits a frame.
#include "helper/HelperWire.h"

#include "helper/ConnectionLimits.h"

#include <gtest/gtest.h>

namespace tavrin::helper {
namespace {

// Checks the helper's message coding and its connection accounting as plain function calls, with
// no socket or process. Decoding must turn a doubtful request into no request at all, and encoding
// must always yield a reply that decodes again. The accounting tests use 16 places with 4 per user
// and follow how places are granted, kept for root and given back.
TEST(HelperWire, RequestsNamingAKeyTwiceAreRefused) {
    const std::string path = "/opt/Tavrin/TavrinDriver.driver";
    // The same shape with each key given once is accepted, so the refusals below are due to the
    // repetition.
    EXPECT_EQ(decodeRequest(R"({"op":"installDriver","bundlePath":")" + path + "\"}"),
              (HelperRequest{InstallDriverRequest{path}}));
    // Many JSON parsers silently keep one of two equal keys. Refusal does not depend on the values
    // differing: the second text repeats the same operation.
    for (
        const std::string json : {
            R"({"op":"installDriver","bundlePath":"/a/TavrinDriver.driver","bundlePath":"/b/TavrinDriver.driver"})",
            R"({"op":"uninstallDriver","op":"uninstallDriver"})",
            R"({"op":"installDriver","op":"uninstallDriver"})",
        })
        EXPECT_EQ(decodeRequest(json), std::nullopt) << json;
}

TEST(HelperWire, AnOverlongReplyIsCutToAFrameNotDropped) {
    struct Case {
        std::string message;
    };
    // A control character is escaped as six bytes, so 100 KiB of them grow to about 600 KiB. The
    // limit therefore has to be applied to the encoded text, not to the message length.
    const std::vector<Case> cases = {
        {std::string(200 * 1024, 'x')},
        {std::string(100 * 1024, '\x01')},                        // escaped six-fold
        {std::string(50 * 1024, 'a') + "\xC3\xA9"},               // a character at the cut
        {"Source is not a .driver bundle: /tmp/\xFF\xFE.driver"}, // not UTF-8
    };
    for (const auto& c : cases) {
        std::string encoded;
        ASSERT_NO_THROW(encoded = encodeReply({false, c.message}));
        EXPECT_LE(encoded.size(), kMaxFrameBytes);
        const auto decoded = decodeReply(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(decoded->success);
        EXPECT_FALSE(decoded->message.empty());
        // Cutting or repairing may change the end of a message, but its first eight bytes must
        // survive.
        EXPECT_EQ(decoded->message.rfind(c.message.substr(0, 8), 0), 0u);
    }
}

TEST(ConnectionLimits, OneUsersIdleConnectionsLeaveRoomForOthers) {
    ConnectionLimits limits(16, 4);
    int admitted = 0;
    for (int i = 0; i < 16; ++i)
        admitted += limits.tryAcquire(1000);
    // Sixteen attempts by one user fill only that user's share of 4, leaving 12 places.
    EXPECT_EQ(admitted, 4);
    for (uid_t uid : {0u, 1001u, 1002u})
        EXPECT_TRUE(limits.tryAcquire(uid)) << uid;
    limits.release(1000);
    EXPECT_TRUE(limits.tryAcquire(1000));
    EXPECT_FALSE(limits.tryAcquire(1000));
}

// Four members of the group once filled all sixteen places and locked root out.
TEST(ConnectionLimits, AFewUsersCannotLockRootOut) {
    ConnectionLimits limits(16, 4);
    int admitted = 0;
    for (uid_t uid = 1000; uid < 1004; ++uid)
        for (int i = 0; i < 4; ++i)
            admitted += limits.tryAcquire(uid);
    // Sixteen attempts, but users other than root share 16 - 4 = 12 places. The first three users
    // take four each and the fourth gets none.
    EXPECT_EQ(admitted, 12);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(limits.tryAcquire(0)) << i;
    EXPECT_FALSE(limits.tryAcquire(0)); // root's own share holds too
    EXPECT_FALSE(limits.tryAcquire(1004));
    // This brings the places held by ordinary users from 12 to 11, so a newcomer fits again.
    limits.release(1001);
    EXPECT_TRUE(limits.tryAcquire(1004));
}

TEST(ConnectionLimits, TheTotalStillHolds) {
    ConnectionLimits limits(16, 4);
    for (uid_t uid = 0; uid < 4; ++uid)
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(limits.tryAcquire(uid));
    // This user holds nothing yet, so its own share cannot be the reason; all 16 places are taken.
    EXPECT_FALSE(limits.tryAcquire(99));
    limits.release(2);
    EXPECT_TRUE(limits.tryAcquire(99));
}

} // namespace
} // namespace tavrin::helper
