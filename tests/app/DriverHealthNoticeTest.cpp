/*
 * Tests driverHealthNotice, which turns two leading flags, an installer status and an outdated
 * flag into an optional notice. The first test walks a table of states that must give a notice and
 * compares its texts, reason, tint and settings button. The second passes combinations that must
 * give none.
 */
#include "app/DriverHealthNotice.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

using Kind = DriverInstaller::Status::Kind;
using Reason = DriverHealthNotice::InstallReason;
using Tint = DriverHealthNotice::Tint;

TEST(DriverHealthNotice, eachPlugInStateHasItsNoticeAndReason) {
    const struct {
        DriverInstaller::Status status;
        bool outdated;
        const char* title;
        const char* action;
        Reason reason;
        Tint tint;
        bool systemSettings;
    } cases[] = {
        {{Kind::notInstalled, {}},
         false,
         "The audio driver is missing",
         "Reinstall…",
         Reason::repair,
         Tint::orange,
         false},
        {{Kind::needsApproval, {}},
         false,
         "Tavrin still needs your approval",
         "Repair…",
         Reason::repair,
         Tint::orange,
         true},
        {{Kind::reloadPending, {}},
         false,
         "The audio driver isn't loaded",
         "Repair…",
         Reason::repair,
         Tint::orange,
         false},
        {{Kind::installed, {}},
         true,
         "Driver update available",
         "Update Driver…",
         Reason::update,
         Tint::orange,
         false},
        {DriverInstaller::Status::failed("The helper refused the bundle."), false, "Driver problem",
         "Repair…", Reason::repair, Tint::red, false},
    };
    for (const auto& c : cases) {
        // Both leading flags are true, so the status and the outdated flag alone decide. The
        // installed row needs outdated set: installed and current gives no notice.
        const auto notice = driverHealthNotice(true, true, c.status, c.outdated);
        // Stops the test on an empty optional, because the lines below dereference it.
        ASSERT_TRUE(notice) << c.title;
        EXPECT_EQ(notice->title, QString::fromUtf8(c.title));
        EXPECT_EQ(notice->actionLabel, QString::fromUtf8(c.action)) << c.title;
        EXPECT_EQ(notice->installReason, c.reason) << c.title;
        EXPECT_EQ(notice->tint, c.tint) << c.title;
        EXPECT_EQ(notice->showsSystemSettings, c.systemSettings) << c.title;
        EXPECT_FALSE(notice->detail.isEmpty()) << c.title;
    }
    // A failure shows the installer's message verbatim.
    EXPECT_EQ(
        driverHealthNotice(true, true, DriverInstaller::Status::failed("Disk <b>full</b>"), false)
            ->detail,
        "Disk <b>full</b>");
    // The expected text is built with the same path function, so it holds whatever path that
    // function returns.
    EXPECT_EQ(driverHealthNotice(true, true, {Kind::needsApproval, {}}, false)->detail,
              "Allow Tavrin in " + loginItemsSettingsPath() + ", then run repair.");
}

TEST(DriverHealthNotice, nothingShowsWhenTheDriverDoesNotMatterOrIsFine) {
    // notInstalled would give a notice if both leading flags were true, so each of the next two
    // calls proves that one flag alone silences it.
    const DriverInstaller::Status missing{Kind::notInstalled, {}};
    EXPECT_FALSE(driverHealthNotice(false, true, missing, false)) << "before first-run setup";
    EXPECT_FALSE(driverHealthNotice(true, false, missing, false))
        << "capture not through the plug-in";
    EXPECT_FALSE(driverHealthNotice(true, true, {Kind::installed, {}}, false))
        << "installed and current";
    // An available update is silenced by the first flag as well.
    EXPECT_FALSE(driverHealthNotice(false, true, {Kind::installed, {}}, true));
}

} // namespace
} // namespace tavrin::app
