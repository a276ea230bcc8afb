#pragma once

#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSandbox.h"

#include <QString>
#include <QStringList>

namespace tavrin::selfcheck {

/// The frame every suite shares: lines go to standard error as they are logged, the
/// suite's steps run in order (a failing check never stops the run), and the report is
/// written once, after the verdict, to the path the arguments name or to the suite's
/// file in the private temporary folder. `Suite` gives kReportFileName and runSteps().
template <class Suite>
class SelfCheckSuite {
public:
    static int run(const QStringList& arguments) {
        SelfCheckReport report(SelfCheckReport::Kind::standardError);
        return run(arguments, report);
    }
    static int run(const QStringList& arguments, SelfCheckReport& report) {
        Suite::runSteps(report);
        report.finish(reportPath(arguments));
        return report.exitStatus();
    }
    static QString reportPath(const QStringList& arguments) {
        return SelfCheckArguments::reportPath(arguments,
                                              QString::fromLatin1(Suite::kReportFileName),
                                              SelfCheckSandbox::temporaryFolder());
    }
};

} // namespace tavrin::selfcheck
