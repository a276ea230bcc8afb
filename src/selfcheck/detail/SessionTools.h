#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

/// The PipeWire session's own command-line tools (pw-cli, pw-dump, wpctl, pw-record), for
/// the suites' steps that judge Tavrin by what the audio server itself shows, apart from
/// Tavrin's own code. [main thread]
namespace tavrin::selfcheck::sessiontools {

/// The program the process talks to is a PipeWire daemon.
bool onPipeWire();
/// The tool's path, or empty where it is not installed.
QString find(const char* name);
/// Waits, the main queue running meanwhile, until `process` has started; false when it did
/// not within a generous limit.
bool started(QProcess& process);
/// Waits, the main queue running meanwhile, until `process` has written what it was given.
bool written(QProcess& process);
/// Waits, the main queue running meanwhile, until `process` has ended; past a generous
/// limit it is killed. True when it ended of itself.
bool finished(QProcess& process);
/// The standard output of a tool that ran to a clean end within a generous limit, or
/// nothing.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments);

/// About `seconds` of what a sink plays, recorded by `pw-record` from its monitor into
/// `file` (removed after), as interleaved stereo whose channels are the sink's FL and FR
/// by position: Tavrin's own streams decide nothing of it. Nothing when the tool is
/// missing or recorded too little.
std::optional<std::vector<float>> recordSinkMonitor(const std::string& nodeName, double rate,
                                                    double seconds, const QString& file);

} // namespace tavrin::selfcheck::sessiontools
