#pragma once

#include "capture/ProcessObjects.h"
#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace tavrin::selfcheck {

/// The process-tap probe ("--tavrin-catap-selftest"): whether the whole system's output
/// can be captured with a process tap in place of the plug-in, straight on the audio
/// server (no engine): a global tap excluding this process is created and its format
/// read; an outside producer's tone arrives through a private aggregate device at the
/// expected rate; whether the tap goes quiet at silence and how fast it wakes; a tap
/// that mutes what it taps still hears it while this process replays it on the default
/// output without hearing itself; and every object goes away cleanly.
///
/// Steps 2 to 4 are one chain and 5 to 6 another: a failure ends its chain after its
/// cleanup, the next chain still runs. Ends with the listener's by-ear checklist.
///
/// Threading: main thread, waiting in nested event loops while the callbacks run on
/// the devices' IO threads.
/// Step 2's line on the tap's format; a note where the server cannot tell it.
std::string tapFormatLine(const std::optional<TapStreamFormat>& format);

class CATapSpike : public SelfCheckSuite<CATapSpike> {
public:
    static constexpr const char* kSwitch = "--tavrin-catap-selftest";
    static constexpr const char* kReportFileName = "tavrin-catap-spike.txt";
    static constexpr int kRuleLength = 48;

    static int run(const QStringList& arguments) {
        SelfCheckReport report(SelfCheckReport::Kind::linesFirst);
        return SelfCheckSuite::run(arguments, report);
    }
    static void runSteps(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
