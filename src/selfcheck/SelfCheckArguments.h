#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <set>

namespace tavrin::selfcheck {

/// What a suite reads from the process arguments (program path first).
///
/// Report path: the argument after the first "--tavrin-selftest-out"; when that switch
/// is absent or the last argument, the private temporary folder (see SelfCheckSandbox)
/// followed by the suite's default file name.
///
/// Step filter: "--tavrin-selftest-only" followed by one argument of comma-separated
/// step numbers. Only the first occurrence counts; its following argument is taken
/// whatever it holds; empty pieces and pieces that are not an optional sign and
/// decimal digits fitting 64 bits are dropped without a word. The empty set means
/// every step runs.
///
/// Threading: any thread (pure functions of their arguments).
struct SelfCheckArguments {
    static constexpr const char* kReportSwitch = "--tavrin-selftest-out";
    static constexpr const char* kOnlySwitch = "--tavrin-selftest-only";

    /// `temporaryFolder` ends in a separator (or is empty: the name alone).
    static QString reportPath(const QStringList& arguments, const QString& defaultFileName,
                              const QString& temporaryFolder);
    static std::set<std::int64_t> onlySteps(const QStringList& arguments);
};

/// A suite's view of the step filter, read once from the arguments.
class StepFilter {
public:
    StepFilter() = default;
    explicit StepFilter(std::set<std::int64_t> steps)
        : steps_(std::move(steps)) {}
    static StepFilter fromArguments(const QStringList& arguments) {
        return StepFilter(SelfCheckArguments::onlySteps(arguments));
    }
    /// True when no filter was given or it names `step`.
    bool shouldRunStep(std::int64_t step) const {
        return steps_.empty() || steps_.count(step) != 0;
    }
    bool isEmpty() const { return steps_.empty(); }
    const std::set<std::int64_t>& steps() const { return steps_; }

private:
    std::set<std::int64_t> steps_;
};

} // namespace tavrin::selfcheck
