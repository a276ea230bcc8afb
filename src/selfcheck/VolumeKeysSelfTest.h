#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace tavrin::selfcheck {

/// The volume-keys self-check ("--tavrin-volumekeys-selftest"): the rule that decides
/// when the keys are taken, the decoding of media-key events, the size of a step, the
/// persistence of the opt-in, what the key source grants, a tap of its own that
/// receives and swallows injected keys, and the volume actions a press drives.
///
/// Lines go to standard output; checks are "  [PASS] name" with an optional
/// "  (detail)". "--tavrin-selftest-only N" runs step N alone.
///
/// Threading: main thread.
class VolumeKeysSelfTest : public SelfCheckSuite<VolumeKeysSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-volumekeys-selftest";
    static constexpr const char* kReportFileName = "tavrin-volumekeys-selftest.txt";
    static constexpr int kRuleLength = 43;

    static int run(const QStringList& arguments);
    static void runSteps(SelfCheckReport& report);

    static void checkPredicate(SelfCheckReport& report);
    static void checkDecode(SelfCheckReport& report);
    static void checkSteps(SelfCheckReport& report);
    static void checkPersist(SelfCheckReport& report);
    static void checkPermission(SelfCheckReport& report);
    static void checkLiveTap(SelfCheckReport& report);
    static void checkActions(SelfCheckReport& report);

    /// The one step number after the first "--tavrin-selftest-only": an optional sign
    /// and decimal digits that fit 64 bits; nothing otherwise (a list is not a number).
    static std::optional<std::int64_t> onlyStep(const QStringList& arguments);
};

} // namespace tavrin::selfcheck
