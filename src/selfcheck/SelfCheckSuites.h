#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin::selfcheck {

/// The suites this build carries, by switch.
///
/// Threading: main thread.
struct SelfCheckSuites {
    /// Whether a suite answers to the switch.
    static bool has(const QString& selfCheckSwitch);
    /// Runs the suite of the switch on the audio server's machine (started live when it
    /// is not yet) and returns its exit status; nothing when the build has no such suite.
    static std::optional<int> run(const QString& selfCheckSwitch, const QStringList& arguments);
};

} // namespace tavrin::selfcheck
